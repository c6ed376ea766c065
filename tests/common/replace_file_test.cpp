// Saving a file whole or not at all, on real files, links, devices, FIFOs and small file systems.
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::FileExists;
using testing_support::MakeFolder;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

const std::string kOld = "[S]\r\nold=1\r\n";
const std::string kNew = "[S]\r\nnew=2\r\nlonger=than the old contents\r\n";

// The names in a folder.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat info{};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

std::string LinkText(const std::string& path) {
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

// Sets the umask and puts the old one back when the object goes.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(umask(mask)) {}
  ~Umask() { umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

TEST(ReplaceFile, NewFileHoldsTheBytesWithTheModeOfAPlainCreate) {
  std::string large(100000, 'x');
  large[7] = '\0';
  large.back() = '\n';
  struct Case {
    mode_t mask;
    mode_t mode;
  };
  for (const Case& c : {Case{022, 0644}, Case{027, 0640}, Case{0, 0666}}) {
    TempFolder folder;
    const std::string path = folder / "new.ini";
    {
      Umask mask(c.mask);
      errno = 0;
      ASSERT_TRUE(ReplaceFileContents(path, large)) << std::strerror(errno);
    }
    EXPECT_EQ(ReadFile(path), large);
    EXPECT_TRUE(S_ISREG(ModeOf(path)));
    EXPECT_EQ(ModeOf(path) & 07777, c.mode) << std::oct << c.mask;
    EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"new.ini"});
  }
}

TEST(ReplaceFile, ExistingFileIsReplacedWholeAndKeepsItsModeAndOwner) {
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  WriteFile(path, kOld);
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }

  ASSERT_TRUE(ReplaceFileContents(path, kNew));
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(ModeOf(path) & 07777, 0604u);
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"dev.ini"});
  if (root) {
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }
  // An empty text leaves an empty file.
  ASSERT_TRUE(ReplaceFileContents(path, ""));
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_TRUE(FileExists(path));
}

// Each case saves through the link "dir/link" of a folder of its own, with the current folder
// elsewhere: the links stay as they were and the file where they end gets the bytes.
TEST(ReplaceFile, SymbolicLinksStayAndTheFileWhereTheyEndIsReplaced) {
  struct Link {
    std::string name;
    std::string text;  // "@" stands for the case's folder
  };
  struct Case {
    const char* what;
    std::vector<Link> links;
    std::string target;  // the file that must receive the bytes
    bool exists;         // whether it exists before the save
  };
  const std::vector<Case> cases{
      {"absolute", {{"dir/link", "@/other/real.ini"}}, "other/real.ini", true},
      {"relative, read from the link's folder", {{"dir/link", "../other/real.ini"}}, "other/real.ini", true},
      {"a chain of links", {{"dir/link", "hop"}, {"dir/hop", "@/other/next"}, {"other/next", "real.ini"}},
       "other/real.ini", true},
      {"a link to nothing makes the file it names", {{"dir/link", "../other/new.ini"}}, "other/new.ini", false},
      {"a chain to nothing", {{"dir/link", "hop"}, {"dir/hop", "../other/new.ini"}}, "other/new.ini", false},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    MakeFolder(folder / "dir");
    MakeFolder(folder / "other");
    MakeFolder(folder / "elsewhere");
    if (c.exists) WriteFile(folder / c.target, kOld);
    const auto textOf = [&](const Link& link) {
      return link.text[0] == '@' ? folder.path() + link.text.substr(1) : link.text;
    };
    for (const Link& link : c.links) {
      ASSERT_EQ(symlink(textOf(link).c_str(), (folder / link.name).c_str()), 0) << c.what;
    }
    testing_support::CurrentFolder away(folder / "elsewhere");
    ASSERT_TRUE(ReplaceFileContents(folder / "dir/link", kNew)) << c.what << ": " << std::strerror(errno);
    EXPECT_EQ(ReadFile(folder / c.target), kNew) << c.what;
    EXPECT_TRUE(S_ISREG(ModeOf(folder / c.target))) << c.what;
    for (const Link& link : c.links) {
      EXPECT_TRUE(S_ISLNK(ModeOf(folder / link.name))) << c.what << ": " << link.name;
      EXPECT_EQ(LinkText(folder / link.name), textOf(link)) << c.what;
    }
    EXPECT_TRUE(Entries(folder / "elsewhere").empty()) << c.what;
  }
}

// Nothing that cannot be a settings file is touched, and errno says why.
TEST(ReplaceFile, RefusesWhatItCannotReplaceAndChangesNothing) {
  TempFolder folder;
  MakeFolder(folder / "sub");
  WriteFile(folder / "file", kOld);
  ASSERT_EQ(symlink("loop2", (folder / "loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (folder / "loop2").c_str()), 0);
  ASSERT_EQ(symlink("sub", (folder / "sublink").c_str()), 0);
  const std::set<std::string> before = Entries(folder.path());
  struct Case {
    std::string path;
    int error;
  };
  for (const Case& c : {Case{folder / "sub", EISDIR}, Case{folder / "sub/", EISDIR}, Case{folder / "sublink", EISDIR},
                        Case{folder / "loop1", ELOOP}, Case{folder / "missing/dev.ini", ENOENT},
                        Case{folder / "file/dev.ini", ENOTDIR}, Case{"", ENOENT}}) {
    errno = 0;
    EXPECT_FALSE(ReplaceFileContents(c.path, kNew)) << c.path;
    EXPECT_EQ(errno, c.error) << c.path << ": " << std::strerror(errno);
  }
  EXPECT_EQ(Entries(folder.path()), before);
  EXPECT_TRUE(Entries(folder / "sub").empty());
  EXPECT_EQ(ReadFile(folder / "file"), kOld);
}

// A device is written where it is: /dev/full refuses the bytes and stays the device it was, and
// no file is left beside it.
TEST(ReplaceFile, DevicesAreWrittenInPlaceAndNeverReplaced) {
  struct Case {
    const char* path;
    bool result;
    int error;
  };
  const std::set<std::string> before = Entries("/dev");
  for (const Case& c : {Case{"/dev/full", false, ENOSPC}, Case{"/dev/null", true, 0}}) {
    struct stat was{};
    ASSERT_EQ(stat(c.path, &was), 0) << c.path;
    ASSERT_TRUE(S_ISCHR(was.st_mode)) << c.path;
    errno = 0;
    EXPECT_EQ(ReplaceFileContents(c.path, kNew), c.result) << c.path;
    if (!c.result) {
      EXPECT_EQ(errno, c.error) << c.path << ": " << std::strerror(errno);
    }
    struct stat is{};
    ASSERT_EQ(stat(c.path, &is), 0) << c.path;
    EXPECT_TRUE(S_ISCHR(is.st_mode)) << c.path;
    EXPECT_EQ(is.st_ino, was.st_ino) << c.path;
    EXPECT_EQ(is.st_rdev, was.st_rdev) << c.path;
  }
  EXPECT_EQ(Entries("/dev"), before);
}

// A FIFO without a reader fails at once rather than waiting; with one, the reader gets the bytes.
TEST(ReplaceFile, FifoIsWrittenInPlaceWhenSomeoneReads) {
  TempFolder folder;
  const std::string path = folder / "pipe.ini";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  errno = 0;
  EXPECT_FALSE(ReplaceFileContents(path, kNew));
  EXPECT_EQ(errno, ENXIO) << std::strerror(errno);

  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(ReplaceFileContents(path, kNew)) << std::strerror(errno);
  char buffer[256] = {};
  EXPECT_EQ(read(reader, buffer, sizeof buffer), static_cast<ssize_t>(kNew.size()));
  EXPECT_EQ(std::string(buffer), kNew);
  close(reader);
  EXPECT_TRUE(S_ISFIFO(ModeOf(path)));
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"pipe.ini"});
}

// The old file stays byte for byte when the new one does not fit, and the new one is removed.
TEST(ReplaceFile, FullFileSystemLeavesTheOldFileByteForByte) {
  testing_support::ScratchFileSystem disk(16 * 1024);
  if (!disk.Ok()) GTEST_SKIP() << "a small file system needs root: " << disk.Error();
  const std::string path = disk / "dev.ini";
  ASSERT_TRUE(ReplaceFileContents(path, kOld));
  ASSERT_TRUE(disk.Fill());
  errno = 0;
  EXPECT_FALSE(ReplaceFileContents(path, kNew));
  EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_EQ(Entries(disk.path()), (std::set<std::string>{"dev.ini", "filler"}));
}

// A folder that takes no new file keeps the old one, even where the old file could be written.
TEST(ReplaceFile, ReadOnlyFolderLeavesTheOldFile) {
  TempFolder folder;
  std::unique_ptr<testing_support::ScratchFileSystem> disk;
  std::string path = folder / "ro/dev.ini";
  if (geteuid() == 0) {
    // Permission bits do not hold for root: a file system mounted read-only does.
    disk = std::make_unique<testing_support::ScratchFileSystem>(16 * 1024);
    if (!disk->Ok()) GTEST_SKIP() << "a read-only folder for root needs a mount: " << disk->Error();
    path = *disk / "dev.ini";
    WriteFile(path, kOld);
    ASSERT_TRUE(disk->MakeReadOnly());
  } else {
    MakeFolder(folder / "ro");
    WriteFile(path, kOld);
    ASSERT_EQ(chmod((folder / "ro").c_str(), 0555), 0);
  }
  errno = 0;
  EXPECT_FALSE(ReplaceFileContents(path, kNew));
  EXPECT_TRUE(errno == EROFS || errno == EACCES) << std::strerror(errno);
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_EQ(Entries(path.substr(0, path.rfind('/'))), std::set<std::string>{"dev.ini"});
  if (!disk) chmod((folder / "ro").c_str(), 0755);
}

// Replacing needs only the folder's permission, yet a file the caller may not write stays as it
// is, as it would for an open for writing.
TEST(ReplaceFile, FileTheCallerMayNotWriteIsLeftAlone) {
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  const std::string path = folder / "dev.ini";
  WriteFile(path, kOld);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const testing_support::ChildReport report = testing_support::RunUnprivileged([&] {
    errno = 0;
    const bool result = ReplaceFileContents(path, kNew);
    return std::string(result ? "replaced" : "refused") + " " + std::strerror(errno);
  });
  if (!report.ran) GTEST_SKIP() << report.text;
  EXPECT_EQ(report.text, std::string("refused ") + std::strerror(EACCES));
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"dev.ini"});
}

}  // namespace
