// The private-profile reader and writer behind "quillpadconfig.txt", on real files.
#include "dialogkit/private_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "test_support.h"

using dialogkit::GetPrivateProfileInt;
using dialogkit::GetPrivateProfileString;
using dialogkit::WritePrivateProfileInt;
using dialogkit::WritePrivateProfileString;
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

}  // namespace
