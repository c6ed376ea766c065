// The replacing save when the system calls under it fail. This program links the platform layer
// statically with stand-ins in place of those calls (the linker's --wrap): each passes the call
// on, unless the test has asked it to fail calls of its kind, and it notes the calls it sees.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/replace_file.h"
#include "test_support.h"

namespace {

enum class Kind { kFile, kFolder, kOther };

Kind KindOf(int fd) {
  struct stat info{};
  if (fstat(fd, &info) != 0) return Kind::kOther;
  return S_ISREG(info.st_mode) ? Kind::kFile : S_ISDIR(info.st_mode) ? Kind::kFolder : Kind::kOther;
}

// What the stand-ins are asked to do. One test at a time sets it, on one thread.
struct Injection {
  std::string call;       // the call to fail: "fsync", "close", "renameat", "fsetxattr", ...
  Kind kind = Kind::kFile;  // for calls on a descriptor: only on one of this kind
  int error = 0;
  std::vector<std::string> seen;  // "fsync file", "renameat", ... in the order of the calls
  bool probing = false;           // another user tries to open each new file (see Probe)
  std::vector<std::string> probes;
  bool busy = false;  // inside a probe: the stand-ins pass everything on
  // A save of these contents overtakes the tested one right after it looked at its file, which
  // then has no name left.
  std::string overtaking;
  int overtaken = -1;  // open on the file the overtaking save made
};
Injection injection;

const char* Name(Kind kind) { return kind == Kind::kFile ? "file" : kind == Kind::kFolder ? "folder" : "other"; }

// Notes a call on a descriptor and tells whether it is to fail.
bool Fails(const char* call, int fd) {
  if (injection.busy) return false;
  const Kind kind = KindOf(fd);
  if (kind == Kind::kOther) return false;
  injection.seen.push_back(std::string(call) + " " + Name(kind));
  return injection.call == call && injection.kind == kind;
}

bool FailsByName(const char* call) {
  if (injection.busy) return false;
  injection.seen.push_back(call);
  return injection.call == call;
}

// The name of what the descriptor fd has open.
std::string PathOf(int fd) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

// Whether the user nobody can open path in any way at this moment, noted as "<when>: <answer>".
void Probe(const std::string& when, const std::string& path) {
  if (!injection.probing || injection.busy) return;
  const int saved = errno;
  injection.busy = true;
  const testing_support::ChildReport report = testing_support::RunUnprivileged([&] {
    std::string answer;
    for (int flags : {O_RDONLY, O_WRONLY}) {
      const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
      answer += fd >= 0 ? "opened " : "refused ";
      if (fd >= 0) close(fd);
    }
    return answer;
  });
  injection.probes.push_back(when + ": " + (report.ran ? report.text : "not run"));
  injection.busy = false;
  errno = saved;
}

}  // namespace

extern "C" {
int __real_fsync(int fd);
int __real_close(int fd);
int __real_renameat(int from, const char* oldName, int to, const char* newName);
int __real_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
ssize_t __real_llistxattr(const char* path, char* list, size_t size);
int __real_fallocate(int fd, int mode, off_t offset, off_t length);
int __real_openat(int folder, const char* name, int flags, ...);
int __real_fchmod(int fd, mode_t mode);
int __real_fcntl(int fd, int command, ...);
int __real_lstat(const char* path, struct stat* info);

int __wrap_fsync(int fd) {
  if (Fails("fsync", fd)) {
    errno = injection.error;
    return -1;
  }
  return __real_fsync(fd);
}

// A failed close has closed the descriptor all the same.
int __wrap_close(int fd) {
  if (Fails("close", fd)) {
    __real_close(fd);
    errno = injection.error;
    return -1;
  }
  return __real_close(fd);
}

int __wrap_renameat(int from, const char* oldName, int to, const char* newName) {
  if (FailsByName("renameat")) {
    errno = injection.error;
    return -1;
  }
  return __real_renameat(from, oldName, to, newName);
}

int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (Fails("fsetxattr", fd)) {
    errno = injection.error;
    return -1;
  }
  return __real_fsetxattr(fd, name, value, size, flags);
}

ssize_t __wrap_llistxattr(const char* path, char* list, size_t size) {
  if (FailsByName("llistxattr")) {
    errno = injection.error;
    return -1;
  }
  return __real_llistxattr(path, list, size);
}

int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
  if (Fails("fallocate", fd)) {
    errno = injection.error;
    return -1;
  }
  return __real_fallocate(fd, mode, offset, length);
}

int __wrap_openat(int folder, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
  }
  if ((flags & O_CREAT) != 0 && FailsByName("create")) {
    errno = injection.error;
    return -1;
  }
  const int fd = __real_openat(folder, name, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) != 0) Probe("created", PathOf(folder) + "/" + name);
  return fd;
}

int __wrap_lstat(const char* path, struct stat* info) {
  const int result = __real_lstat(path, info);
  if (result == 0 && S_ISREG(info->st_mode) && !injection.overtaking.empty() && !injection.busy) {
    injection.busy = true;
    if (ReplaceFileContents(path, injection.overtaking)) {
      injection.overtaken = open(path, O_RDONLY | O_CLOEXEC);
      info->st_nlink = 0;
    }
    injection.busy = false;
    injection.overtaking.clear();
  }
  return result;
}

// The argument is passed on as the pointer or number it is, as the C library itself reads it.
int __wrap_fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (command == F_OFD_SETLK && Fails("lock", fd)) {
    errno = injection.error;
    return -1;
  }
  return __real_fcntl(fd, command, argument);
}

int __wrap_fchmod(int fd, mode_t mode) {
  Probe("mode", PathOf(fd));
  return __real_fchmod(fd, mode);
}
}  // extern "C"

namespace {

using testing_support::Entries;
using testing_support::InodeOf;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

const std::string kOld = "[S]\r\nold=1\r\n";
const std::string kNew = "[S]\r\nnew=2\r\nlonger=than the old contents\r\n";

// Sets what the stand-ins do for one test and puts them back to passing everything on.
class Inject {
 public:
  Inject(const std::string& call, Kind kind, int error) {
    injection = Injection{};
    injection.call = call;
    injection.kind = kind;
    injection.error = error;
  }
  ~Inject() { injection = Injection{}; }
  Inject(const Inject&) = delete;
  Inject& operator=(const Inject&) = delete;
};

// A failure at any step of a save is the save's failure, with the step's errno. A save that
// replaces the file leaves the old one byte for byte and no new file; a save in place (a file
// of two names) has no old contents left to keep, but says that it failed.
TEST(ReplaceFileFaults, AFailedStepFailsTheSave) {
  struct Case {
    const char* what;
    const char* call;
    Kind kind;
    bool twoNames;
    bool keepsOld;
  };
  for (const Case& c : {Case{"flush of the new file", "fsync", Kind::kFile, false, true},
                        Case{"close of the new file", "close", Kind::kFile, false, true},
                        Case{"rename", "renameat", Kind::kOther, false, true},
                        Case{"flush of the folder", "fsync", Kind::kFolder, false, false},
                        Case{"flush in place", "fsync", Kind::kFile, true, false},
                        Case{"close in place", "close", Kind::kFile, true, false}}) {
    TempFolder folder;
    const std::string path = folder / "dev.ini";
    WriteFile(path, kOld);
    std::set<std::string> names{"dev.ini"};
    if (c.twoNames) {
      ASSERT_EQ(link(path.c_str(), (folder / "other.ini").c_str()), 0);
      names.insert("other.ini");
    }
    bool result = true;
    int error = 0;
    {
      Inject inject(c.call, c.kind, EIO);
      result = ReplaceFileContents(path, kNew);
      error = errno;
    }
    EXPECT_FALSE(result) << c.what;
    EXPECT_EQ(error, EIO) << c.what << ": " << std::strerror(error);
    if (c.keepsOld) {
      EXPECT_EQ(ReadFile(path), kOld) << c.what;
    }
    EXPECT_EQ(Entries(folder.path()), names) << c.what;
  }
}

// The data reaches the disk before the rename, and the rename before the save returns.
TEST(ReplaceFileFaults, TheNewFileIsFlushedBeforeTheRenameAndTheFolderAfterIt) {
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  WriteFile(path, kOld);
  std::vector<std::string> seen;
  {
    Inject inject("", Kind::kOther, 0);
    ASSERT_TRUE(ReplaceFileContents(path, kNew)) << std::strerror(errno);
    seen = injection.seen;
  }
  std::vector<std::string> flushes;
  for (const std::string& call : seen) {
    if (call.rfind("fsync", 0) == 0 || call == "renameat" || call == "close file") flushes.push_back(call);
  }
  EXPECT_EQ(flushes, (std::vector<std::string>{"fsync file", "close file", "renameat", "fsync folder"}));
  EXPECT_EQ(ReadFile(path), kNew);
}

// A save that cannot replace the file is made in place, and the file keeps its attributes: a
// new file that cannot carry an attribute of the old one (it would change who may use the
// file), a folder that takes no new file or no name as long as the new file's, a file whose
// rename crosses a mount.
TEST(ReplaceFileFaults, ASaveThatCannotReplaceTheFileIsMadeInPlace) {
  struct Case {
    const char* what;
    const char* call;
    Kind kind;
    int error;
  };
  for (const Case& c : {Case{"an attribute that cannot be set", "fsetxattr", Kind::kFile, EPERM},
                        Case{"attributes that cannot be listed", "llistxattr", Kind::kOther, EIO},
                        Case{"a folder that may not change", "create", Kind::kOther, EPERM},
                        Case{"a folder of shorter names", "create", Kind::kOther, ENAMETOOLONG},
                        Case{"a rename across mounts", "renameat", Kind::kOther, EXDEV}}) {
    TempFolder folder;
    const std::string path = folder / "dev.ini";
    WriteFile(path, kOld);
    const std::string note = "bench 3";
    if (setxattr(path.c_str(), "user.kvlab.note", note.data(), note.size(), 0) != 0) {
      GTEST_SKIP() << "the file system keeps no user attribute: " << std::strerror(errno);
    }
    const ino_t inode = InodeOf(path);
    {
      Inject inject(c.call, c.kind, c.error);
      EXPECT_TRUE(ReplaceFileContents(path, kNew)) << c.what << ": " << std::strerror(errno);
    }
    EXPECT_EQ(ReadFile(path), kNew) << c.what;
    EXPECT_EQ(InodeOf(path), inode) << c.what;
    char value[64] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.kvlab.note", value, sizeof value), static_cast<ssize_t>(note.size()));
    EXPECT_EQ(std::string(value), note) << c.what;
    EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"dev.ini"}) << c.what;
  }
}

// A save that another overtakes between looking at the file and replacing it still replaces
// it whole, by a rename: a descriptor open on the file the other save made keeps its contents.
TEST(ReplaceFileFaults, AnOvertakenSaveStillReplacesTheFileWhole) {
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  WriteFile(path, kOld);
  const std::string other = "[S]\r\nother=3\r\n";
  int overtaken = -1;
  {
    Inject inject("", Kind::kOther, 0);
    injection.overtaking = other;
    EXPECT_TRUE(ReplaceFileContents(path, kNew)) << std::strerror(errno);
    overtaken = injection.overtaken;
  }
  ASSERT_GE(overtaken, 0) << "no save overtook";
  char buffer[256] = {};
  EXPECT_EQ(pread(overtaken, buffer, sizeof buffer - 1, 0), static_cast<ssize_t>(other.size()));
  close(overtaken);
  EXPECT_EQ(std::string(buffer), other);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"dev.ini"});
}

// A file system that cannot reserve space, or has no locks, still takes a save in place, and
// one without locks is read all the same.
TEST(ReplaceFileFaults, AFileSystemWithoutReservationOrLocksIsWrittenAllTheSame) {
  struct Case {
    const char* call;
    int error;
  };
  for (const Case& c : {Case{"fallocate", EOPNOTSUPP}, Case{"lock", ENOLCK}}) {
    TempFolder folder;
    const std::string path = folder / "dev.ini";
    WriteFile(path, kOld);
    ASSERT_EQ(link(path.c_str(), (folder / "other.ini").c_str()), 0);
    std::string read;
    {
      Inject inject(c.call, Kind::kFile, c.error);
      EXPECT_TRUE(ReplaceFileContents(path, kNew)) << c.call << ": " << std::strerror(errno);
      EXPECT_TRUE(platform::ReadFileContents(path, read)) << c.call << ": " << std::strerror(errno);
    }
    EXPECT_EQ(ReadFile(folder / "other.ini"), kNew) << c.call;
    EXPECT_EQ(read, kNew) << c.call;
  }
}

// At the moment the new file appears, and until it gets its mode, the user nobody can open it
// in no way: neither where the file is root's nor where it is nobody's own.
TEST(ReplaceFileFaults, NobodyCanOpenTheNewFileBeforeItHasItsMode) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's view needs root";
  struct Case {
    const char* what;
    unsigned owner;
    mode_t mode;
  };
  for (const Case& c : {Case{"root's file", 0, 0600}, Case{"nobody's read-only file", testing_support::kNobody, 0400}}) {
    TempFolder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    const std::string path = folder / "dev.ini";
    WriteFile(path, kOld);
    ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const mode_t mask = umask(0);
    std::vector<std::string> probes;
    {
      Inject inject("", Kind::kOther, 0);
      injection.probing = true;
      EXPECT_TRUE(ReplaceFileContents(path, kNew)) << c.what << ": " << std::strerror(errno);
      probes = injection.probes;
    }
    umask(mask);
    EXPECT_EQ(probes, (std::vector<std::string>{"created: refused refused ", "mode: refused refused "})) << c.what;
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.owner) << c.what;
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(ReadFile(path), kNew) << c.what;
  }
}

}  // namespace
