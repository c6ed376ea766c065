// The replacing save when the system calls under it fail. This program links the platform layer
// statically with stand-ins in place of those calls (the linker's --wrap): each passes the call
// on, unless the test has asked it to fail calls of its kind, and it notes the calls it sees.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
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
  // At the flush of its new file the save dies (kill -9), or waits for a byte on resume after
  // it has written one to paused.
  bool dieAtFlush = false;
  int paused = -1;
  int resume = -1;
  // What a clean-up of another save does with the new file the moment before the save locks
  // it: "hold" (it has the lock, and removes the file at the save's flush), or "remove" (it
  // took the file for a leftover and removed it already); or "rename": another save of the
  // file runs, clean-up and all, the moment before the rename.
  std::string cleanUp;
  int cleanUpHolds = -1;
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
int __real_flock(int fd, int operation);

// The lock by which a save marks its new file (on the descriptor it writes by) meets the
// clean-up asked for, once.
int __wrap_flock(int fd, int operation) {
  if (!injection.busy && (injection.cleanUp == "hold" || injection.cleanUp == "remove") &&
      (fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
    const std::string path = PathOf(fd);
    if (injection.cleanUp == "hold") {
      injection.cleanUpHolds = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (injection.cleanUpHolds >= 0) __real_flock(injection.cleanUpHolds, LOCK_EX | LOCK_NB);
    } else {
      unlink(path.c_str());
    }
    injection.cleanUp.clear();
  }
  return __real_flock(fd, operation);
}

int __wrap_fsync(int fd) {
  if (!injection.busy && KindOf(fd) == Kind::kFile) {
    if (injection.dieAtFlush) kill(getpid(), SIGKILL);
    if (injection.paused >= 0) {
      char byte = 'p';
      if (write(injection.paused, &byte, 1) == 1) {
        while (read(injection.resume, &byte, 1) < 0 && errno == EINTR) {
        }
      }
    }
    if (injection.cleanUpHolds >= 0) {
      unlink(PathOf(injection.cleanUpHolds).c_str());
      __real_close(injection.cleanUpHolds);
      injection.cleanUpHolds = -1;
    }
  }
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
  if (!injection.busy && injection.cleanUp == "rename") {
    injection.cleanUp.clear();
    injection.busy = true;
    ReplaceFileContents(PathOf(to) + "/" + newName, "[S]\r\nother=3\r\n");
    injection.busy = false;
  }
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
  // The last close is that of the second descriptor that held the new file's lock through the
  // rename.
  EXPECT_EQ(flushes, (std::vector<std::string>{"fsync file", "close file", "renameat", "fsync folder", "close file"}));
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

// A save of contents to path in a child process of the same user, which the injection that
// prepare sets up stops on the way; Finish() tells how the save ended.
std::unique_ptr<testing_support::ChildAs> SaveInAChild(const std::string& path, const std::string& contents,
                                                       const std::function<void()>& prepare) {
  return std::make_unique<testing_support::ChildAs>(geteuid(), getegid(), [&] {
    injection = Injection{};
    prepare();
    return std::string(ReplaceFileContents(path, contents) ? "saved" : std::strerror(errno));
  });
}

// A save killed before its rename leaves its new file; the next save of the file removes it,
// and every other such file, while a save that is still running keeps its own, and then
// replaces the file with it. What only looks like such a file stays: a FIFO, a link and a
// folder of such a name, the new file of a save of another file, and files named almost so.
TEST(ReplaceFileFaults, TheNextSaveRemovesWhatKilledSavesLeftAndNothingOfARunningOne) {
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  WriteFile(path, kOld);
  const testing_support::ChildReport killed = SaveInAChild(path, kNew, [] { injection.dieAtFlush = true; })->Finish();
  ASSERT_TRUE(killed.ran) << killed.text;
  EXPECT_NE(killed.text.find("status 9"), std::string::npos) << killed.text;
  ASSERT_EQ(Entries(folder.path()).size(), 2u) << "no file left by the killed save";
  // One more, as an earlier save that was killed would have left it.
  WriteFile(folder / ".dev.ini.LeftOver", kNew);
  ASSERT_EQ(mkfifo((folder / ".dev.ini.fifoFIFO").c_str(), 0600), 0);
  ASSERT_EQ(symlink("dev.ini", (folder / ".dev.ini.linkLINK").c_str()), 0);
  testing_support::MakeFolder(folder / ".dev.ini.foldFOLD");
  WriteFile(folder / ".dev.cfg.OtherOne", kOld);
  // A user's copies, named alike.
  WriteFile(folder / ".dev.ini.old-copy", kOld);
  WriteFile(folder / ".dev.ini.backup", kOld);
  const std::set<std::string> others{".dev.ini.fifoFIFO", ".dev.ini.linkLINK", ".dev.ini.foldFOLD",
                                     ".dev.cfg.OtherOne",  ".dev.ini.old-copy", ".dev.ini.backup"};

  // The running save stops at the flush of its new file until it is told to go on.
  int paused[2];
  int resume[2];
  ASSERT_EQ(pipe2(paused, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(resume, O_CLOEXEC), 0);
  const std::string running = "[S]\r\nrunning=1\r\n";
  const auto child = SaveInAChild(path, running, [&] {
    injection.paused = paused[1];
    injection.resume = resume[0];
  });
  pollfd ready{paused[0], POLLIN, 0};
  const bool stopped = poll(&ready, 1, 30000) == 1;
  bool saved = false;
  std::set<std::string> during;
  if (stopped) {
    saved = ReplaceFileContents(path, kNew);
    during = Entries(folder.path());
  }
  ASSERT_EQ(write(resume[1], "r", 1), 1);
  const testing_support::ChildReport report = child->Finish();
  for (int fd : {paused[0], paused[1], resume[0], resume[1]}) close(fd);
  ASSERT_TRUE(stopped) << "the running save did not come to its flush";
  EXPECT_TRUE(saved);
  std::set<std::string> expected = others;
  expected.insert("dev.ini");
  EXPECT_EQ(during.size(), expected.size() + 1) << "the running save's new file is gone";
  for (const std::string& name : expected) EXPECT_EQ(during.count(name), 1u) << name;
  ASSERT_TRUE(report.ran) << report.text;
  EXPECT_EQ(report.text, "saved");
  EXPECT_EQ(ReadFile(path), running);
  EXPECT_EQ(Entries(folder.path()), expected);
}

// A clean-up of another save may look at the new file between its creation and its lock: it
// then holds the file and is about to remove it, or has removed it. The save gives that file up
// and makes another one. Once the file is marked, a clean-up leaves it alone up to the rename.
TEST(ReplaceFileFaults, ANewFileThatACleanUpTookIsGivenUp) {
  for (const char* cleanUp : {"hold", "remove", "rename"}) {
    TempFolder folder;
    const std::string path = folder / "dev.ini";
    WriteFile(path, kOld);
    bool saved = false;
    {
      Inject inject("", Kind::kOther, 0);
      injection.cleanUp = cleanUp;
      saved = ReplaceFileContents(path, kNew);
      if (injection.cleanUpHolds >= 0) close(injection.cleanUpHolds);
    }
    EXPECT_TRUE(saved) << cleanUp << ": " << std::strerror(errno);
    EXPECT_EQ(ReadFile(path), kNew) << cleanUp;
    EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"dev.ini"}) << cleanUp;
  }
}

}  // namespace
