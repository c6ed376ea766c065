// The private-profile reader and writer behind "quillpadconfig.txt", on real files.
#include "dialogkit/private_profile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/replace_file.h"
#include "test_support.h"

using dialogkit::GetPrivateProfileInt;
using dialogkit::GetPrivateProfileString;
using dialogkit::ProfileEntry;
using dialogkit::WritePrivateProfileInt;
using dialogkit::WritePrivateProfileString;
using dialogkit::WritePrivateProfileStrings;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

namespace {

const char kSample[] =
    "; settings\n"
    "[Product]\n"
    "ProductName = RX4070 \n"
    "IP=\"10.0.0.5\"\n"
    "Label='a b'\n"
    "Half=\"open\n"
    "Empty=\n"
    "Twice=first\n"
    "twice=second\n"
    "\n"
    "[infoDlg]\n"
    "left=12abc\n"
    "top= -40\n"
    "plus=+7\n"
    "word=abc\n"
    "huge=4294967295\n"
    "[ product ]\n"
    "Extra=late\n";

struct ReadCase {
  const char* section;
  const char* key;
  const char* expected;
};

TEST(PrivateProfileTest, ReadsTextsByCaseInsensitiveNamesWithoutBlanksAndQuotes) {
  TempFolder folder;
  const std::string path = folder / "quillpadconfig.txt";
  WriteFile(path, kSample);
  const ReadCase cases[] = {
      {"Product", "ProductName", "RX4070"},
      {"PRODUCT", "productname", "RX4070"},
      {"Product", "IP", "10.0.0.5"},
      {"Product", "Label", "a b"},
      {"Product", "Half", "\"open"},
      {"Product", "Empty", ""},
      {"Product", "Twice", "first"},     // the first of two spellings of one key
      {"Product", "Extra", "fallback"},  // a later section of the same name is not searched
      {"Product", "left", "fallback"},   // another section's key
      {"Missing", "IP", "fallback"},
      {"Product", "; settings", "fallback"},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "fallback", path), c.expected)
        << c.section << "/" << c.key;
  }
  EXPECT_EQ(GetPrivateProfileString("Product", "IP", "fallback", folder / "none.txt"),
            "fallback");
}

TEST(PrivateProfileTest, ReadsIntegersAsTheSystemDoes) {
  TempFolder folder;
  const std::string path = folder / "quillpadconfig.txt";
  WriteFile(path, kSample);
  const struct {
    const char* key;
    int expected;
  } cases[] = {{"left", 12}, {"top", -40}, {"plus", 7}, {"word", 0}, {"huge", -1}, {"gone", 99}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetPrivateProfileInt("infoDlg", c.key, 99, path), c.expected) << c.key;
  }
  EXPECT_EQ(GetPrivateProfileInt("Product", "Empty", 99, path), 99);
  EXPECT_EQ(GetPrivateProfileInt("Product", "ProductName", 99, path), 0);
}

TEST(PrivateProfileTest, ValuesAreCutTo254Bytes) {
  TempFolder folder;
  const std::string path = folder / "quillpadconfig.txt";
  const std::string longValue(300, 'x');
  // 253 ASCII bytes and then a three-byte character that would be cut in half.
  const std::string wide = std::string(253, 'y') + "\xE4\xB8\xB2" + "z";
  WriteFile(path, "[Product]\nIP=" + longValue + "\nName=" + wide + "\n");
  EXPECT_EQ(GetPrivateProfileString("Product", "IP", "", path), std::string(254, 'x'));
  EXPECT_EQ(GetPrivateProfileString("Product", "Name", "", path), std::string(253, 'y'));
  EXPECT_EQ(GetPrivateProfileString("Product", "None", longValue, path), std::string(254, 'x'));
}

TEST(PrivateProfileTest, FirstWritesStandInTheOrderOfWriting) {
  TempFolder folder;
  const std::string path = folder / "quillpadconfig.txt";
  WritePrivateProfileInt("infoDlg", "top", 30, path);
  WritePrivateProfileInt("infoDlg", "left", -4, path);
  WritePrivateProfileString("Product", "ProductName", "RX4070", path);
  WritePrivateProfileString("Product", "IP", "127.0.0.1", path);
  EXPECT_EQ(ReadFile(path),
            "[infoDlg]\r\ntop=30\r\nleft=-4\r\n[Product]\r\nProductName=RX4070\r\nIP=127.0.0.1\r\n");
}

TEST(PrivateProfileTest, WritesKeepEveryOtherLine) {
  TempFolder folder;
  const std::string path = folder / "quillpadconfig.txt";
  WriteFile(path,
            "; kept\n"
            "[product]\n"
            "ip = 1.2.3.4\n"
            "Other=kept\n"
            "\n"
            "[infoDlg]\n"
            "left=5\n");
  WritePrivateProfileString("Product", "IP", "127.0.0.1", path);  // in place, old spelling
  WritePrivateProfileString("Product", "CmdPort", "1502", path);  // end of its section
  WritePrivateProfileString("INFODLG", "top", "6", path);         // end of the last section
  WritePrivateProfileString("_LumoDlg", "left", "7", path);       // new section at the end
  EXPECT_EQ(ReadFile(path),
            "; kept\n"
            "[product]\n"
            "ip=127.0.0.1\n"
            "Other=kept\n"
            "CmdPort=1502\n"
            "\n"
            "[infoDlg]\n"
            "left=5\n"
            "top=6\n"
            "[_LumoDlg]\n"
            "left=7\n");
}

// A file keeps the line ends it has; one that has none yet gets CR LF.
TEST(PrivateProfileTest, WritesKeepTheFilesLineEnds) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"[Product]\r\nIP=1.2.3.4\r\nCmdPort=502", "[Product]\r\nIP=127.0.0.1\r\nCmdPort=502\r\n"},
      {"[Product]\nIP=1.2.3.4\nCmdPort=502\n", "[Product]\nIP=127.0.0.1\nCmdPort=502\n"},
      {"[Product]", "[Product]\r\nIP=127.0.0.1\r\n"},
      {"", "[Product]\r\nIP=127.0.0.1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    TempFolder folder;
    const std::string path = folder / "quillpadconfig.txt";
    WriteFile(path, c.before);
    WritePrivateProfileString("Product", "IP", "127.0.0.1", path);
    EXPECT_EQ(ReadFile(path), c.after);
    EXPECT_EQ(GetPrivateProfileString("Product", "IP", "", path), "127.0.0.1");
  }
}

// A write that does not fit on the disk leaves the file as it was, not cut short or empty.
TEST(PrivateProfileTest, AWriteThatDoesNotFitLeavesTheOldFile) {
  testing_support::ScratchFileSystem disk(16 * 1024);
  if (!disk.Ok()) GTEST_SKIP() << "a small file system needs root: " << disk.Error();
  const std::string path = disk / "quillpadconfig.txt";
  WriteFile(path, kSample);
  ASSERT_TRUE(disk.Fill());
  EXPECT_FALSE(WritePrivateProfileString("Product", "IP", std::string(8192, '1'), path));
  EXPECT_EQ(ReadFile(path), kSample);
}

// A file that is there but cannot be read is not replaced by a file of the one key written.
TEST(PrivateProfileTest, AFileThatCannotBeReadIsLeftAlone) {
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  const std::string path = folder / "quillpadconfig.txt";
  WriteFile(path, kSample);
  ASSERT_EQ(chmod(path.c_str(), 0622), 0);  // others may write it but not read it
  const testing_support::ChildReport report = testing_support::RunUnprivileged([&] {
    const bool written = WritePrivateProfileString("Product", "IP", "127.0.0.1", path);
    return std::string(written ? "written" : "refused");
  });
  if (!report.ran) GTEST_SKIP() << report.text;
  EXPECT_EQ(report.text, "refused");
  EXPECT_EQ(ReadFile(path), kSample);
}

TEST(PrivateProfileTest, AWriteIntoAFolderThatDoesNotExistFails) {
  TempFolder folder;
  EXPECT_FALSE(WritePrivateProfileString("Product", "IP", "1", folder / "no/such/file.txt"));
}

// What stands at the settings path in place of a file that can be read, and how to tell that it
// is still there as it was.
struct Unreadable {
  const char* what;
  std::function<void(const std::string& path)> make;
  std::function<bool(const std::string& path)> unchanged;
};

bool IsFolder(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFifo(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

std::string LinkTarget(const std::string& path) {
  char target[256] = {};
  const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

const std::string kLargeStart = "[Product]\r\nIP=1.2.3.4\r\n";

const Unreadable kUnreadable[] = {
    {"a folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }, IsFolder},
    // Nobody writes into it: opening it to read would wait for ever.
    {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, IsFifo},
    // A read of it fails with an I/O error: no process has memory at address 0.
    {"a file whose read fails",
     [](const std::string& path) { ASSERT_EQ(symlink("/proc/self/mem", path.c_str()), 0); },
     [](const std::string& path) { return LinkTarget(path) == "/proc/self/mem"; }},
    // A device that never comes to an end.
    {"a character device",
     [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
     [](const std::string& path) { return LinkTarget(path) == "/dev/zero"; }},
    // Sparse, so that it takes no room on the disk.
    {"a file larger than any settings file",
     [](const std::string& path) {
       WriteFile(path, kLargeStart);
       ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(platform::kMaxFileContents) + 1), 0);
     },
     [](const std::string& path) {
       const std::string text = ReadFile(path);
       return text.size() == platform::kMaxFileContents + 1 && text.compare(0, kLargeStart.size(), kLargeStart) == 0;
     }},
};

// Whatever the reason a file cannot be read, every key takes its default, as for a missing
// file, nothing waits, and a write leaves the thing alone.
TEST(PrivateProfileTest, AFileThatCannotBeReadGivesTheDefaultsAndIsLeftAlone) {
  for (const Unreadable& c : kUnreadable) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = folder / "quillpadconfig.txt";
    c.make(path);
    const testing_support::FifoRescuer rescuer(path, std::chrono::seconds(5));
    EXPECT_EQ(GetPrivateProfileString("Product", "IP", "fallback", path), "fallback");
    EXPECT_EQ(GetPrivateProfileInt("infoDlg", "left", 77, path), 77);
    EXPECT_FALSE(WritePrivateProfileString("Product", "IP", "127.0.0.1", path));
    EXPECT_FALSE(WritePrivateProfileStrings({{"infoDlg", "top", "1"}, {"Product", "IP", "2"}}, path));
    EXPECT_TRUE(c.unchanged(path));
    EXPECT_FALSE(rescuer.Rescued()) << "a read waited on the FIFO";
  }
}

// A read that fails part-way, as on a disk with bad sectors, is no read: the keys of the part
// that was read are not taken, and the file is not replaced by that part and the keys written.
TEST(PrivateProfileTest, AFileWhoseReadFailsPartWayGivesTheDefaultsAndIsLeftAlone) {
  testing_support::FailingDisk disk;
  if (!disk.Ok()) GTEST_SKIP() << "a failing disk needs root, mkfs.ext2 and loop devices: " << disk.Error();
  const std::string path = disk / "quillpadconfig.txt";
  std::string contents = "[Product]\r\nIP=1.2.3.4\r\n";
  while (contents.size() < 3 * 4096) contents += "; a line of comment to fill the file's blocks\r\n";
  ASSERT_TRUE(disk.WriteAndCut("quillpadconfig.txt", contents)) << disk.Error();
  {
    // The first block reads, then the read fails.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char block[4096];
    ASSERT_EQ(read(fd, block, sizeof block), 4096);
    ssize_t got = 0;
    for (int round = 0; round < 4 && (got = read(fd, block, sizeof block)) > 0; ++round) {
    }
    EXPECT_EQ(got, -1);
    EXPECT_EQ(errno, EIO);
    close(fd);
  }
  EXPECT_EQ(GetPrivateProfileString("Product", "IP", "fallback", path), "fallback");
  EXPECT_FALSE(WritePrivateProfileString("Product", "IP", "127.0.0.1", path));
  EXPECT_FALSE(WritePrivateProfileStrings({{"infoDlg", "top", "1"}, {"Product", "IP", "2"}}, path));
}

// A read that finds an in-place save of the file (the file has a second name, or its folder
// takes no new file) under way waits for it and reads what it wrote, never the half of it that
// was written when the read began.
TEST(PrivateProfileTest, AReadWaitsForAnInPlaceSaveAndReadsWhatItWrote) {
  TempFolder folder;
  const std::string path = folder / "quillpadconfig.txt";
  WriteFile(path, "[Product]\r\nIP=192.168.1.126\r\nCmdPort=502\r\n");
  std::string ip;
  const testing_support::ReadDuringSave save = testing_support::ReadDuringAnInPlaceSave(
      path, "[Product]\r\nIP=127.0.0.1\r\nCmdPort=1502\r\n", 18,
      [&] { ip = GetPrivateProfileString("Product", "IP", "fallback", path); });
  ASSERT_TRUE(save.held) << std::strerror(errno);
  EXPECT_FALSE(save.readWhileHeld) << "the read went on while the save held the file";
  EXPECT_EQ(ip, "127.0.0.1");
}

// A value ends at its first line break, as a single-line field would hold it: what follows
// cannot add a key or a section.
TEST(PrivateProfileTest, AValueIsWrittenUpToItsFirstLineBreak) {
  const struct {
    const char* value;
    const char* written;
  } cases[] = {
      {"127.0.0.1\r\n[infoDlg]\r\nleft=-30000", "127.0.0.1"},
      {"127.0.0.1\n[infoDlg]\nleft=-30000", "127.0.0.1"},
      {"a\rb=c", "a"},
      {"\nIP=9.9.9.9", ""},
      {"a\tb", "a\tb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TempFolder folder;
    const std::string path = folder / "quillpadconfig.txt";
    WriteFile(path, "[infoDlg]\r\nleft=5\r\n[Product]\r\nCmdPort=502\r\n");
    ASSERT_TRUE(WritePrivateProfileString("Product", "IP", c.value, path));
    EXPECT_EQ(ReadFile(path), "[infoDlg]\r\nleft=5\r\n[Product]\r\nCmdPort=502\r\nIP=" + std::string(c.written) +
                                  "\r\n");
    EXPECT_EQ(GetPrivateProfileInt("infoDlg", "left", 0, path), 5);
  }
}

// Each line keeps the line end it has; a line that is added takes the file's first line end.
TEST(PrivateProfileTest, EachLineKeepsItsOwnLineEnd) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"[Product]\nIP=1.2.3.4\r\nCmdPort=502\n", "[Product]\nIP=127.0.0.1\r\nCmdPort=502\nX=1\n"},
      {"[Product]\r\nIP=1.2.3.4\nCmdPort=502\n", "[Product]\r\nIP=127.0.0.1\nCmdPort=502\nX=1\r\n"},
      {"; note\n[Product]\r\nIP=1.2.3.4\r\n", "; note\n[Product]\r\nIP=127.0.0.1\r\nX=1\n"},
      {"[Product]\nIP=1.2.3.4", "[Product]\nIP=127.0.0.1\nX=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    TempFolder folder;
    const std::string path = folder / "quillpadconfig.txt";
    WriteFile(path, c.before);
    ASSERT_TRUE(WritePrivateProfileString("Product", "IP", "127.0.0.1", path));
    ASSERT_TRUE(WritePrivateProfileString("Product", "X", "1", path));
    EXPECT_EQ(ReadFile(path), c.after);
  }
}

// A byte-order mark before the first section is kept, and the section is found behind it.
TEST(PrivateProfileTest, AByteOrderMarkIsKeptAndHidesNoSection) {
  TempFolder folder;
  const std::string path = folder / "quillpadconfig.txt";
  WriteFile(path, "\xEF\xBB\xBF[Product]\r\nIP=1.2.3.4\r\n");
  EXPECT_EQ(GetPrivateProfileString("Product", "IP", "", path), "1.2.3.4");
  ASSERT_TRUE(WritePrivateProfileString("Product", "IP", "127.0.0.1", path));
  ASSERT_TRUE(WritePrivateProfileString("infoDlg", "left", "3", path));
  EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBF[Product]\r\nIP=127.0.0.1\r\n[infoDlg]\r\nleft=3\r\n");
}

// Many values written at once make the bytes that writing them one after the other makes, in a
// single replacement of the file.
TEST(PrivateProfileTest, ValuesWrittenAtOnceMakeTheBytesOfWritesOneByOne) {
  const std::vector<ProfileEntry> values = {
      {"infoDlg", "top", "30"},       {"infoDlg", "left", "-4"},        {"_LumoDlg", "top", "0"},
      {"_LumoDlg", "left", "760"},    {"Product", "ProductName", "RX4070"}, {"Product", "IP", "127.0.0.1\r\nX=1"},
      {"Product", "CmdPort", "1502"}, {"PRODUCT", "parity", "E"},       {"Product", "LocalIP", ""},
  };
  const char* before[] = {
      nullptr,  // no file yet
      "",
      "[Product]\r\nIP=1.2.3.4\r\nParity=N\r\n\r\n[infoDlg]\r\nleft=5\r\n",
      "[product]\nip = 1.2.3.4\nOther=kept\n\n; note\n[infoDlg]\ntop=1",
      "\xEF\xBB\xBF[infoDlg]\r\ntop=2\n[Product]\r\nCmdPort=1\n",
      "[Product]\r\nIP=first\r\nip=second\r\n[Product]\r\nIP=third\r\n",
  };
  for (const char* file : before) {
    SCOPED_TRACE(file == nullptr ? "no file" : file);
    TempFolder folder;
    const std::string oneByOne = folder / "one-by-one.txt";
    const std::string atOnce = folder / "at-once.txt";
    if (file != nullptr) {
      WriteFile(oneByOne, file);
      WriteFile(atOnce, file);
    }
    for (const ProfileEntry& value : values) {
      ASSERT_TRUE(WritePrivateProfileString(value.section, value.key, value.value, oneByOne));
    }
    ASSERT_TRUE(WritePrivateProfileStrings(values, atOnce));
    EXPECT_EQ(ReadFile(atOnce), ReadFile(oneByOne));
  }
}

}  // namespace
