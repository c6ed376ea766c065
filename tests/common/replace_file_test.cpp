// Saving a file whole or not at all, on real files, links, devices, FIFOs and small file systems.
#include "platform/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::FileExists;
using testing_support::MakeFolder;
using testing_support::Entries;
using testing_support::InodeOf;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

const std::string kOld = "[S]\r\nold=1\r\n";
const std::string kNew = "[S]\r\nnew=2\r\nlonger=than the old contents\r\n";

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

// A read-only file system keeps the old file: it can be neither replaced nor written in place.
TEST(ReplaceFile, ReadOnlyFileSystemLeavesTheOldFile) {
  testing_support::ScratchFileSystem disk(16 * 1024);
  if (!disk.Ok()) GTEST_SKIP() << "a read-only file system needs a mount: " << disk.Error();
  const std::string path = disk / "dev.ini";
  WriteFile(path, kOld);
  ASSERT_TRUE(disk.MakeReadOnly());
  for (const std::string& target : {path, disk / "new.ini"}) {
    errno = 0;
    EXPECT_FALSE(ReplaceFileContents(target, kNew)) << target;
    EXPECT_EQ(errno, EROFS) << target << ": " << std::strerror(errno);
  }
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_EQ(Entries(disk.path()), std::set<std::string>{"dev.ini"});
}

// Replacing needs only the folder's permission, yet a file the caller may not write stays as it
// is, as it would for an open for writing: one of another user's, and one of the caller's own
// that it has made read-only.
TEST(ReplaceFile, FileTheCallerMayNotWriteIsLeftAlone) {
  for (const bool own : {false, true}) {
    TempFolder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
    const std::string path = folder / "dev.ini";
    WriteFile(path, kOld);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    if (own && geteuid() == 0) {
      ASSERT_EQ(chown(path.c_str(), testing_support::kNobody, testing_support::kNobody), 0);
    }
    const testing_support::ChildReport report = testing_support::RunUnprivileged([&] {
      errno = 0;
      const bool result = ReplaceFileContents(path, kNew);
      return std::string(result ? "replaced" : "refused") + " " + std::strerror(errno);
    });
    if (!report.ran) GTEST_SKIP() << report.text;
    EXPECT_EQ(report.text, std::string("refused ") + std::strerror(EACCES)) << "own " << own;
    EXPECT_EQ(ReadFile(path), kOld) << "own " << own;
    EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"dev.ini"}) << "own " << own;
  }
}

// Only a process that is root can show what other users may do: without root every case that
// needs them is skipped.
bool Root() { return geteuid() == 0; }

// Whether the file may be opened, with flags, by a child running as uid and gid.
std::string OpenAs(unsigned uid, unsigned gid, const std::string& path, int flags) {
  const testing_support::ChildReport report = testing_support::RunAs(uid, gid, [&] {
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string("refused: ") + std::strerror(errno);
    close(fd);
    return std::string("opened");
  });
  return report.ran ? report.text : "not run: " + report.text;
}

// An access ACL as the kernel keeps it in the attribute "system.posix_acl_access": owner rw,
// the named user rw, owning group r, mask rw, others nothing.
std::string AclGivingUserReadWrite(unsigned user) {
  struct Entry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
  };
  constexpr uint32_t kNoId = 0xFFFFFFFF;
  const Entry entries[] = {{0x01, 6, kNoId}, {0x02, 6, user}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}};
  const uint32_t version = 2;
  std::string blob(reinterpret_cast<const char*>(&version), sizeof version);
  for (const Entry& e : entries) blob.append(reinterpret_cast<const char*>(&e), sizeof e);
  return blob;
}

// The value of an extended attribute, or "" with errno set when there is none.
std::string Attribute(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string() : std::string(value, static_cast<size_t>(n));
}

// The replacement of a root file of mode 0600 is watched by a user who opens each new file of
// the folder the moment it appears: at no umask does the user get a descriptor.
TEST(ReplaceFile, NobodyElseOpensTheNewFileBeforeItIsWhatTheOldOneWas) {
  if (!Root()) GTEST_SKIP() << "another user's view needs root";
  constexpr int kSaves = 300;
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  const std::string path = folder / "dev.ini";
  WriteFile(path, kOld);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  int ready[2];
  int stop[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  testing_support::ChildAs watcher(testing_support::kNobody, testing_support::kNobody, [&] {
    const int events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (events < 0 || inotify_add_watch(events, folder.path().c_str(), IN_CREATE) < 0) {
      return std::string("no watch: ") + std::strerror(errno);
    }
    if (write(ready[1], "r", 1) != 1) return std::string("cannot report");
    int seen = 0;
    int opened = 0;
    const auto drain = [&] {
      alignas(inotify_event) char buffer[64 * 1024];
      for (;;) {
        const ssize_t n = read(events, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if (event->len == 0 || event->name[0] != '.') continue;
          ++seen;
          const std::string name = folder / event->name;
          for (int flags : {O_RDONLY, O_WRONLY}) {
            const int fd = open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
              ++opened;
              close(fd);
            }
          }
        }
      }
    };
    // Ends at the word of the parent, at the latest after 30 s without a new file.
    for (;;) {
      pollfd fds[2] = {{events, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (poll(fds, 2, 30000) <= 0) break;
      drain();
      if (fds[1].revents != 0) break;
    }
    drain();
    return "saw " + std::to_string(seen) + ", opened " + std::to_string(opened);
  });
  pollfd started{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&started, 1, 30000), 1) << "the watcher did not start";
  int failures = 0;
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    Umask set(mask);
    for (int i = 0; i < kSaves; ++i) failures += ReplaceFileContents(path, i % 2 ? kNew : kOld) ? 0 : 1;
  }
  ASSERT_EQ(write(stop[1], "s", 1), 1);
  const testing_support::ChildReport report = watcher.Finish();
  for (int fd : {ready[0], ready[1], stop[0], stop[1]}) close(fd);
  EXPECT_EQ(failures, 0);
  ASSERT_TRUE(report.ran) << report.text;
  EXPECT_EQ(report.text, "saw " + std::to_string(2 * kSaves) + ", opened 0");
  EXPECT_EQ(ModeOf(path) & 07777, 0600u);
}

// A member of the file's group saves it: the file stays its owner's, who can still read it.
TEST(ReplaceFile, GroupMembersSaveKeepsTheOwner) {
  if (!Root()) GTEST_SKIP() << "a file of another owner needs root";
  constexpr unsigned kOwner = 1;  // another user than the member, who is nobody
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  const std::string path = folder / "dev.ini";
  WriteFile(path, kOld);
  ASSERT_EQ(chown(path.c_str(), kOwner, testing_support::kNobody), 0);
  ASSERT_EQ(chmod(path.c_str(), 0660), 0);
  const testing_support::ChildReport report = testing_support::RunUnprivileged([&] {
    return std::string(ReplaceFileContents(path, kNew) ? "saved" : std::strerror(errno));
  });
  ASSERT_TRUE(report.ran) << report.text;
  EXPECT_EQ(report.text, "saved");
  struct stat info{};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOwner);
  EXPECT_EQ(info.st_gid, testing_support::kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(OpenAs(kOwner, kOwner, path, O_RDWR), "opened");
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"dev.ini"});
}

// An ACL entry and an extended attribute are the file's after a save as before it, and a new
// file gets no ACL from the folder that the old one did not have.
TEST(ReplaceFile, AclAndExtendedAttributesSurviveASave) {
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  const std::string plain = folder / "plain.ini";
  WriteFile(path, kOld);
  WriteFile(plain, kOld);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const std::string acl = AclGivingUserReadWrite(testing_support::kNobody);
  const std::string note = "bench 3";
  if (lsetxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
      lsetxattr(path.c_str(), "user.kvlab.note", note.data(), note.size(), 0) != 0) {
    GTEST_SKIP() << "the file system keeps no ACL or user attribute: " << std::strerror(errno);
  }
  // Files made in the folder from now on get an ACL of their own, for another user; plain.ini
  // has none.
  const std::string folderAcl = AclGivingUserReadWrite(1);
  ASSERT_EQ(lsetxattr(folder.path().c_str(), "system.posix_acl_default", folderAcl.data(), folderAcl.size(), 0), 0)
      << std::strerror(errno);
  const std::string aclBefore = Attribute(path, "system.posix_acl_access");
  const mode_t modeBefore = ModeOf(path) & 07777;

  ASSERT_TRUE(ReplaceFileContents(path, kNew)) << std::strerror(errno);
  ASSERT_TRUE(ReplaceFileContents(plain, kNew)) << std::strerror(errno);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(Attribute(path, "system.posix_acl_access"), aclBefore);
  EXPECT_EQ(Attribute(path, "user.kvlab.note"), note);
  EXPECT_EQ(ModeOf(path) & 07777, modeBefore);
  const std::string plainAcl = Attribute(plain, "system.posix_acl_access");
  const int plainError = errno;
  EXPECT_EQ(plainAcl, "");
  EXPECT_EQ(plainError, ENODATA) << std::strerror(plainError);
  EXPECT_EQ(Entries(folder.path()), (std::set<std::string>{"dev.ini", "plain.ini"}));
  if (Root()) {
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    EXPECT_EQ(OpenAs(testing_support::kNobody, testing_support::kNobody, path, O_WRONLY), "opened");
  }
}

// Every name of a file of several names sees the new contents.
TEST(ReplaceFile, HardLinksKeepSharingTheFile) {
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  WriteFile(path, kOld);
  ASSERT_EQ(link(path.c_str(), (folder / "other.ini").c_str()), 0);
  const ino_t inode = InodeOf(path);
  for (const std::string& contents : {kNew, kOld, std::string()}) {
    ASSERT_TRUE(ReplaceFileContents(path, contents)) << std::strerror(errno);
    EXPECT_EQ(ReadFile(folder / "other.ini"), contents);
    EXPECT_EQ(InodeOf(path), inode);
  }
  EXPECT_EQ(Entries(folder.path()), (std::set<std::string>{"dev.ini", "other.ini"}));
}

// A file the caller may write is saved, in place, in a folder the caller may not write (a
// settings file beside a program in a folder of root's), or may write but not read.
TEST(ReplaceFile, WritableFileInAFolderTheCallerMayNotWriteIsSaved) {
  struct Case {
    const char* what;
    mode_t mode;  // of the folder: root's for a child that is nobody, the caller's own otherwise
  };
  const bool root = Root();
  for (const Case& c : {Case{"no write permission", root ? 0755u : 0555u},
                        Case{"no read permission", root ? 0733u : 0333u}}) {
    TempFolder folder;
    MakeFolder(folder / "ro");
    const std::string path = folder / "ro/dev.ini";
    WriteFile(path, kOld);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((folder / "ro").c_str(), c.mode), 0);
    const testing_support::ChildReport report = testing_support::RunUnprivileged([&] {
      return std::string(ReplaceFileContents(path, kNew) ? "saved" : std::strerror(errno));
    });
    chmod((folder / "ro").c_str(), 0755);
    ASSERT_TRUE(report.ran) << report.text;
    EXPECT_EQ(report.text, "saved") << c.what;
    EXPECT_EQ(ReadFile(path), kNew) << c.what;
    EXPECT_EQ(Entries(folder / "ro"), std::set<std::string>{"dev.ini"}) << c.what;
  }
}

// A file bound onto another name cannot be renamed over; it is saved all the same, and the file
// it is bound from gets the contents. So is a file bound into a folder of a read-only file
// system.
TEST(ReplaceFile, BindMountedFileIsSaved) {
  for (bool readOnlyFolder : {false, true}) {
    TempFolder folder;
    MakeFolder(folder / "real");
    WriteFile(folder / "real/dev.ini", kOld);
    testing_support::ScratchFileSystem disk(16 * 1024);
    if (!disk.Ok()) GTEST_SKIP() << "a bind mount needs root: " << disk.Error();
    const std::string seen = disk / "dev.ini";
    WriteFile(seen, "");
    testing_support::BindMount bind(folder / "real/dev.ini", seen);
    ASSERT_TRUE(bind.Ok()) << bind.Error();
    if (readOnlyFolder) {
      ASSERT_TRUE(disk.MakeReadOnly());
    }
    ASSERT_EQ(ReadFile(seen), kOld);
    EXPECT_TRUE(ReplaceFileContents(seen, kNew)) << readOnlyFolder << ": " << std::strerror(errno);
    EXPECT_EQ(ReadFile(seen), kNew) << readOnlyFolder;
    EXPECT_EQ(ReadFile(folder / "real/dev.ini"), kNew) << readOnlyFolder;
    EXPECT_EQ(Entries(disk.path()), std::set<std::string>{"dev.ini"}) << readOnlyFolder;
  }
}

// A disk with too little space free fails the save and leaves the old file byte for byte,
// whether it is replaced whole or written in place (a file of two names): the disk full, or
// free for half of the new contents, which a write then takes only in part.
TEST(ReplaceFile, TooLittleSpaceLeavesTheOldFileByteForByte) {
  const std::string large(40000, 'n');
  struct Case {
    const char* what;
    bool twoNames;
    size_t free;
  };
  for (const Case& c : {Case{"replaced, disk full", false, 0}, Case{"replaced, part free", false, 20480},
                        Case{"in place, disk full", true, 0}, Case{"in place, part free", true, 20480}}) {
    testing_support::ScratchFileSystem disk(64 * 1024);
    if (!disk.Ok()) GTEST_SKIP() << "a small file system needs root: " << disk.Error();
    const std::string path = disk / "dev.ini";
    ASSERT_TRUE(ReplaceFileContents(path, kOld));
    std::set<std::string> names{"dev.ini", "filler"};
    if (c.twoNames) {
      ASSERT_EQ(link(path.c_str(), (disk / "other.ini").c_str()), 0);
      names.insert("other.ini");
    }
    ASSERT_TRUE(disk.Fill(c.free)) << c.what;
    errno = 0;
    EXPECT_FALSE(ReplaceFileContents(path, large)) << c.what;
    EXPECT_EQ(errno, ENOSPC) << c.what << ": " << std::strerror(errno);
    EXPECT_EQ(ReadFile(path), kOld) << c.what;
    EXPECT_EQ(Entries(disk.path()), names) << c.what;
  }
}

// Names near the limits are replaced whole, by a rename: a descriptor open on the old file
// still reads the old contents. A file name of 250 bytes, and a path 5 bytes short of the
// longest one.
TEST(ReplaceFile, LongNamesAreReplacedWhole) {
  TempFolder folder;
  constexpr size_t kLongestPath = PATH_MAX - 1;
  const std::string name = "dev.ini";
  // Folders of at most 200 bytes down to where the path of name is 5 bytes short of the longest.
  std::string deep = folder.path();
  for (size_t left = kLongestPath - 5 - deep.size() - 1 - name.size(); left > 0;) {
    const size_t part = left > 201 ? (left == 202 ? 199 : 200) : left - 1;
    deep += "/" + std::string(part, 'd');
    MakeFolder(deep);
    left -= part + 1;
  }
  struct Case {
    const char* what;
    std::string folder;
    std::string file;
  };
  for (const Case& c : {Case{"250-byte name", folder.path(), std::string(246, 'n') + ".ini"},
                        Case{"path 5 bytes short of the longest", deep, name}}) {
    const std::string path = c.folder + "/" + c.file;
    if (c.folder == deep) {
      ASSERT_EQ(path.size(), kLongestPath - 5);
    }
    WriteFile(path, kOld);
    const int old = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0) << c.what;
    errno = 0;
    EXPECT_TRUE(ReplaceFileContents(path, kNew)) << c.what << ": " << std::strerror(errno);
    EXPECT_EQ(ReadFile(path), kNew) << c.what;
    char buffer[256] = {};
    EXPECT_EQ(pread(old, buffer, sizeof buffer - 1, 0), static_cast<ssize_t>(kOld.size())) << c.what;
    EXPECT_EQ(std::string(buffer), kOld) << c.what;
    close(old);
    std::set<std::string> expected{c.file};
    if (c.folder == folder.path()) expected.insert(deep.substr(folder.path().size() + 1, 200));
    EXPECT_EQ(Entries(c.folder), expected) << c.what;
  }
}

// Saves of one file at the same time that cannot replace it (a file of two names) wait for each
// other: a reader that takes a shared lock always reads one whole contents.
TEST(ReplaceFile, InPlaceSavesOfOneFileWaitForEachOther) {
  constexpr int kSaves = 300;
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  const std::string first(3000, 'a');
  const std::string second = std::string(1000, 'b') + "\n";
  WriteFile(path, first);
  ASSERT_EQ(link(path.c_str(), (folder / "other.ini").c_str()), 0);
  std::atomic<int> failures{0};
  std::atomic<int> running{2};
  std::atomic<int> torn{0};
  std::vector<std::thread> savers;
  for (const std::string* contents : {&first, &second}) {
    savers.emplace_back([&, contents] {
      for (int i = 0; i < kSaves; ++i) failures += ReplaceFileContents(path, *contents) ? 0 : 1;
      --running;
    });
  }
  int reads = 0;
  while (running > 0 && reads < 100000) {
    ++reads;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock{};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLKW, &lock), 0) << std::strerror(errno);
    std::string text(4096, '\0');
    const ssize_t n = pread(fd, &text[0], text.size(), 0);
    close(fd);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    if (text != first && text != second) ++torn;
  }
  for (auto& saver : savers) saver.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << reads << " reads";
  const std::string last = ReadFile(path);
  EXPECT_TRUE(last == first || last == second);
  EXPECT_EQ(Entries(folder.path()), (std::set<std::string>{"dev.ini", "other.ini"}));
}

// An in-place save that another holds the file from gives up after a bounded wait and leaves it.
TEST(ReplaceFile, InPlaceSaveGivesUpOnAFileHeldByAnother) {
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  WriteFile(path, kOld);
  ASSERT_EQ(link(path.c_str(), (folder / "other.ini").c_str()), 0);
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock{};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
  errno = 0;
  EXPECT_FALSE(ReplaceFileContents(path, kNew));
  EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
  EXPECT_EQ(ReadFile(path), kOld);
  close(holder);
  EXPECT_TRUE(ReplaceFileContents(path, kNew)) << std::strerror(errno);
  EXPECT_EQ(ReadFile(path), kNew);
}

// A link is followed only where the kernel follows it for an open of the path. Each case saves
// as root through shared/dev.ini; victim/app.conf is a file of root's that only root may use.
// With fs.protected_symlinks on, a link of another user's in a sticky folder that everyone may
// write is refused (the save fails with EACCES and nothing changes); every other link is kept
// and the file where it ends gets the contents. The kernel's own verdict (an open of the path)
// is asked before and after each save; a round in which it changed, because another process
// changed the setting meanwhile, is done again. Then the cases run once more with the setting
// off, whatever the machine has (put back after the round): the kernel and the save then follow
// every link.
TEST(ReplaceFile, LinksAreFollowedOnlyWhereTheKernelFollowsThem) {
  if (!Root()) GTEST_SKIP() << "another user's link needs root";
  auto setting = std::make_unique<testing_support::ProtectedSymlinks>();
  if (!setting->Ok()) GTEST_SKIP() << setting->Error();
  struct Link {
    std::string name;  // under the case's folder
    std::string text;  // "@" stands for the case's folder
    unsigned owner;
  };
  struct Case {
    const char* what;
    mode_t sharedMode;
    unsigned sharedOwner;
    std::vector<Link> links;
    std::string target;  // where the contents go when the links are followed
    bool refused;        // with the setting on
  };
  const unsigned nobody = testing_support::kNobody;
  const std::vector<Case> cases{
      {"another user's link in a sticky folder everyone may write", 01777, 0,
       {{"shared/dev.ini", "@/victim/app.conf", nobody}}, "victim/app.conf", true},
      {"another user's link there to a file that is not there yet", 01777, 0,
       {{"shared/dev.ini", "@/victim/new.conf", nobody}}, "victim/new.conf", true},
      {"the caller's own link there, on to another user's", 01777, 0,
       {{"shared/dev.ini", "hop", 0}, {"shared/hop", "@/victim/app.conf", nobody}}, "victim/app.conf", true},
      {"the caller's own link in another user's sticky folder everyone may write", 01777, nobody,
       {{"shared/dev.ini", "@/victim/app.conf", 0}}, "victim/app.conf", false},
      {"a link of the folder's owner", 01777, nobody, {{"shared/dev.ini", "@/victim/app.conf", nobody}},
       "victim/app.conf", false},
      {"another user's link in a folder everyone may write that is not sticky", 0777, 0,
       {{"shared/dev.ini", "@/victim/app.conf", nobody}}, "victim/app.conf", false},
      {"another user's link in a sticky folder only its owner may write", 01755, 0,
       {{"shared/dev.ini", "../victim/app.conf", nobody}}, "victim/app.conf", false},
  };
  // Whether the kernel refuses root's open of the path.
  const auto kernelRefuses = [](const std::string& path) {
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd < 0 && errno == EACCES;
  };
  const auto run = [&](bool on) {
    for (const Case& c : cases) {
      bool done = false;
      for (int round = 0; round < 5 && !done; ++round) {
        ASSERT_TRUE(setting->Set()) << c.what;
        TempFolder folder;
        ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
        MakeFolder(folder / "shared");
        MakeFolder(folder / "victim");
        ASSERT_EQ(chmod((folder / "victim").c_str(), 0700), 0);
        const std::string victim = folder / "victim/app.conf";
        WriteFile(victim, kOld);
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        const ino_t inode = InodeOf(victim);
        for (const Link& link : c.links) {
          const std::string text = link.text[0] == '@' ? folder.path() + link.text.substr(1) : link.text;
          ASSERT_EQ(symlink(text.c_str(), (folder / link.name).c_str()), 0) << c.what;
          ASSERT_EQ(lchown((folder / link.name).c_str(), link.owner, link.owner), 0) << c.what;
        }
        ASSERT_EQ(chown((folder / "shared").c_str(), c.sharedOwner, c.sharedOwner), 0);
        ASSERT_EQ(chmod((folder / "shared").c_str(), c.sharedMode), 0);
        const std::string path = folder / "shared/dev.ini";
        const std::set<std::string> sharedBefore = Entries(folder / "shared");

        const int settingBefore = testing_support::ProtectedSymlinks::Read();
        const bool before = kernelRefuses(path);
        errno = 0;
        const bool saved = ReplaceFileContents(path, kNew);
        const int error = errno;
        const bool after = kernelRefuses(path);
        if (before != after || testing_support::ProtectedSymlinks::Read() != settingBefore ||
            settingBefore != (on ? 1 : 0)) {
          continue;  // another process changed the setting meanwhile
        }
        done = true;
        EXPECT_EQ(before, on && c.refused) << c.what << " (setting " << on << "): the kernel's own verdict";
        EXPECT_EQ(saved, !before) << c.what << " (setting " << on << "): " << std::strerror(error);
        if (!saved) {
          EXPECT_EQ(error, EACCES) << c.what << ": " << std::strerror(error);
        }
        EXPECT_EQ(ReadFile(folder / c.target), before ? (c.target == "victim/app.conf" ? kOld : "") : kNew)
            << c.what << " (setting " << on << ")";
        if (before) {
          EXPECT_EQ(InodeOf(victim), inode) << c.what;
          EXPECT_EQ(ModeOf(victim) & 07777, 0600u) << c.what;
          EXPECT_EQ(Entries(folder / "victim"), std::set<std::string>{"app.conf"}) << c.what;
        }
        for (const Link& link : c.links) {
          EXPECT_TRUE(S_ISLNK(ModeOf(folder / link.name))) << c.what << ": " << link.name;
        }
        EXPECT_EQ(Entries(folder / "shared"), sharedBefore) << c.what;
        chmod((folder / "shared").c_str(), 0755);
      }
      EXPECT_TRUE(done) << c.what << ": fs.protected_symlinks kept changing";
    }
  };
  run(true);
  // The machine's setting is put back, then turned off for the second round.
  setting.reset();
  setting = std::make_unique<testing_support::ProtectedSymlinks>(0);
  ASSERT_TRUE(setting->Ok()) << setting->Error();
  run(false);
}

// A user's save of a file of its own with a user attribute replaces it whole, by a rename (a
// descriptor open on the old file still reads the old contents), and the new file has the
// attribute: the attributes are set once the new file has its mode, which lets its owner write
// them.
TEST(ReplaceFile, AUsersSaveOfItsFileWithAttributesReplacesItWhole) {
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  const std::string path = folder / "dev.ini";
  WriteFile(path, kOld);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const std::string note = "bench 3";
  if (lsetxattr(path.c_str(), "user.kvlab.note", note.data(), note.size(), 0) != 0) {
    GTEST_SKIP() << "the file system keeps no user attribute: " << std::strerror(errno);
  }
  if (Root()) {
    ASSERT_EQ(chown(path.c_str(), testing_support::kNobody, testing_support::kNobody), 0);
  }
  const int old = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old, 0);
  const ino_t inode = InodeOf(path);
  const testing_support::ChildReport report = testing_support::RunUnprivileged([&] {
    return std::string(ReplaceFileContents(path, kNew) ? "saved" : std::strerror(errno));
  });
  ASSERT_TRUE(report.ran) << report.text;
  EXPECT_EQ(report.text, "saved");
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_NE(InodeOf(path), inode) << "written in place";
  char buffer[256] = {};
  EXPECT_EQ(pread(old, buffer, sizeof buffer - 1, 0), static_cast<ssize_t>(kOld.size()));
  close(old);
  EXPECT_EQ(Attribute(path, "user.kvlab.note"), note);
  EXPECT_EQ(ModeOf(path) & 07777, 0644u);
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"dev.ini"});
}

// Sets or clears the append-only flag of a folder; false when the file system has none.
bool SetAppendOnly(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (set) {
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return set;
}

// A folder that takes new names only (append-only) lets no name be renamed over or removed: a
// save there is made in place and leaves no file behind; a new file cannot be made whole there
// and fails with EPERM, leaving nothing.
TEST(ReplaceFile, AnAppendOnlyFolderGetsNoNewFile) {
  if (!Root()) GTEST_SKIP() << "the append-only flag needs root";
  TempFolder folder;
  MakeFolder(folder / "log");
  const std::string path = folder / "log/dev.ini";
  WriteFile(path, kOld);
  const ino_t inode = InodeOf(path);
  if (!SetAppendOnly(folder / "log", true)) GTEST_SKIP() << "no append-only flag here: " << std::strerror(errno);
  int failures = 0;
  for (int i = 0; i < 3; ++i) failures += ReplaceFileContents(path, i % 2 ? kOld : kNew) ? 0 : 1;
  const std::set<std::string> afterSave = Entries(folder / "log");
  errno = 0;
  const bool created = ReplaceFileContents(folder / "log/new.ini", kNew);
  const int createError = errno;
  const std::set<std::string> afterCreate = Entries(folder / "log");
  ASSERT_TRUE(SetAppendOnly(folder / "log", false));
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(InodeOf(path), inode);
  EXPECT_EQ(afterSave, std::set<std::string>{"dev.ini"});
  EXPECT_FALSE(created);
  EXPECT_EQ(createError, EPERM) << std::strerror(createError);
  EXPECT_EQ(afterCreate, std::set<std::string>{"dev.ini"});
}

}  // namespace
