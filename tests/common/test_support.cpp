/*
 * Gives tests temporary folders and files, and scoped changes to process state: the current
 * folder, an environment variable, standard error, mount namespaces, a kernel setting, a user for
 * forked work, a held file lock and a disk that fails to read. Most objects undo in their
 * destructors what their constructors managed to do, and flags such as entered_ or mounted_ record
 * how far setup got. Plain helpers abort through Fail when they cannot do their job. The mount,
 * disk and setting fixtures instead keep an error string, so a test can check Ok or Error and skip
 * when it lacks root. InPlaceSave and ReadDuringAnInPlaceSave hold an open-file-description write
 * lock, so a reader on another thread of the same process can be tested against a half-written
 * save.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sched.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace testing_support {
namespace {

// Aborts instead of returning, so destructors do not run and a TempFolder made so far stays on
// disk.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "test support: %s\n", what.c_str());
  std::abort();
}

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/kvlab-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place in the string's own buffer and creates the folder with
  // mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Passing an error_code keeps the destructor from throwing; a failed removal is ignored.
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode writes "\r\n" exactly as given. A failed open leaves the stream bad, so the check
  // below also catches it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, the same as an empty file;
  // ProtectedSymlinks::Read takes empty to mean unreadable.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symlink still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

void MakeFolder(const std::string& path) {
  std::error_code error;
  // Missing parents are created too, and a folder that already exists is no error.
  std::filesystem::create_directories(path, error);
  if (error) Fail("cannot make " + path);
}

void CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) Fail("cannot copy " + from + " to " + to);
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  // Without an error_code the iterator throws if the folder cannot be read. The set holds bare
  // names, sorted, without "." and "..".
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

ino_t InodeOf(const std::string& path) {
  struct stat info{};
  // Returns 0 when stat fails, and follows symlinks to the inode they point at.
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool MakeSocketFile(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must both fit in sun_path, so a path exactly as long as the
  // field is refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Binding creates the socket file, and it stays on disk after the descriptor is closed.
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// The old folder is taken in the initializer, before chdir. Both changes apply to the whole
// process, every thread included.
CurrentFolder::CurrentFolder(const std::string& path) : saved_(std::filesystem::current_path().string()) {
  if (chdir(path.c_str()) != 0) Fail("cannot change to " + path);
}

CurrentFolder::~CurrentFolder() {
  if (chdir(saved_.c_str()) != 0) Fail("cannot change back to " + saved_);
}

EnvironmentVariable::EnvironmentVariable(const char* name, const char* value) : name_(name) {
  // The old value is copied at once, because the pointer from getenv need not stay valid after
  // setenv or unsetenv.
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

EnvironmentVariable::~EnvironmentVariable() {
  // A variable that did not exist before is removed again, rather than left set to an empty value.
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

StderrCapture::StderrCapture() {
  // Flushing first sends text still buffered for the old standard error there, not into the
  // capture.
  std::fflush(stderr);
  char name[] = "/tmp/kvlab-stderr-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) Fail("mkstemp failed");
  // Unlinking at once leaves the capture reachable only through file_, so nothing remains on disk
  // whatever happens.
  unlink(name);
  saved_ = dup(STDERR_FILENO);
  if (saved_ < 0 || dup2(file_, STDERR_FILENO) < 0) Fail("cannot redirect standard error");
}

// Ends the capture if the test never called Take; Take does nothing the second time.
StderrCapture::~StderrCapture() { Take(); }

std::string StderrCapture::Take() {
  // saved_ is -1 after the first Take, so a second call returns an empty string.
  if (saved_ < 0) return {};
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  saved_ = -1;
  std::string text;
  char buffer[4096];
  // The redirected descriptor shares its offset with file_, which sits at the end after writing;
  // reading starts from the beginning.
  lseek(file_, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = read(file_, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(file_);
  file_ = -1;
  return text;
}

std::string ProgramFolder() {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  // Keeps the trailing slash, so a name can be appended. A path with no slash gives npos + 1,
  // which is 0, and so an empty string.
  return program.substr(0, program.rfind('/') + 1);
}

PrivateMounts::PrivateMounts() {
  // Returns false, so it can sit on the right of || in the assignment to ok_ below.
  const auto fail = [this](const char* what) {
    error_ = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  // Opens the thread's current mount namespace, so the destructor can return to it with setns.
  original_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (original_ < 0) {
    fail("open the mount namespace");
  } else if (unshare(CLONE_NEWNS) != 0) {
    fail("unshare the mount namespace");
  } else {
    // Set before the private remount, so the destructor returns even when that remount fails and
    // ok_ stays false.
    entered_ = true;
    // Mounts made from here on must not reach the namespace the thread came from.
    ok_ = mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 || fail("make the mounts private");
  }
}

PrivateMounts::~PrivateMounts() {
  // Only a thread that entered a new namespace goes back. A failure is reported rather than
  // aborted, because this runs in a destructor.
  if (entered_ && setns(original_, CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "test support: cannot return to the mount namespace: %s\n", std::strerror(errno));
  }
  if (original_ >= 0) close(original_);
}

ScratchFileSystem::ScratchFileSystem(size_t bytes) : path_(folder_ / "fs"), bytes_(bytes) {
  // The mount point is made even when the namespace failed, and error_ then carries the
  // namespace's reason.
  MakeFolder(path_);
  if (!mounts_.Ok()) {
    error_ = mounts_.Error();
    return;
  }
  // For example, 65536 bytes gives "size=65536,mode=0755".
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!mounted_) error_ = std::string("mount a tmpfs: ") + std::strerror(errno);
}

ScratchFileSystem::~ScratchFileSystem() {
  // Falls back to a lazy detach when a descriptor still keeps the file system busy.
  if (mounted_ && umount(path_.c_str()) != 0) umount2(path_.c_str(), MNT_DETACH);
}

bool ScratchFileSystem::MakeReadOnly() {
  // Fails when nothing was mounted, since it remounts path_ in place.
  return mounted_ && mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool ScratchFileSystem::Fill(size_t leave) {
  // Appends to a "filler" file until the file system has no space left, then gives back the
  // requested amount.
  const int fd = open((*this / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, 'f');
  bool full = false;
  // Bounded by the size: every round but the last writes at least one byte.
  for (size_t round = 0; round <= bytes_ + 1 && !full; ++round) {
    // A write cut short by the limit still counts as progress; only -1 with ENOSPC marks the file
    // system full, and any other error stops with full false.
    if (write(fd, block.data(), block.size()) < 0) {
      full = errno == ENOSPC;
      if (!full) break;
    }
  }
  // Giving back whole pages of the filler leaves exactly that much free.
  const long page = sysconf(_SC_PAGESIZE);
  // Rounds leave down to whole pages: with 4096-byte pages a leave of 10000 gives back 8192.
  const off_t back = static_cast<off_t>(leave / static_cast<size_t>(page) * static_cast<size_t>(page));
  struct stat info{};
  if (full && back > 0) {
    // The size must be at least back, or the new length would be negative.
    full = fstat(fd, &info) == 0 && info.st_size >= back && ftruncate(fd, info.st_size - back) == 0;
  }
  close(fd);
  struct statvfs space{};
  // Free space must now be exactly back; with a leave under one page, back is 0 and the file
  // system must be completely full.
  return full && statvfs(path_.c_str(), &space) == 0 &&
         static_cast<off_t>(space.f_bavail * space.f_frsize) == back;
}

BindMount::BindMount(const std::string& source, const std::string& target) : target_(target) {
  // mounts_ puts the bind mount in a private namespace. The destructor unmounts before mounts_ is
  // destroyed and the thread goes back.
  if (!mounts_.Ok()) {
    error_ = mounts_.Error();
    return;
  }
  mounted_ = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (!mounted_) error_ = std::string("bind mount: ") + std::strerror(errno);
}

BindMount::~BindMount() {
  if (mounted_ && umount(target_.c_str()) != 0) umount2(target_.c_str(), MNT_DETACH);
}

namespace {
// A distinct exit code tells a failed user change apart from a failure of the work itself.
constexpr int kCannotChangeUser = 125;
}  // namespace

ChildAs::ChildAs(unsigned uid, unsigned gid, const std::function<std::string()>& work) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return;
  }
  // Flushing every stdio stream before fork keeps buffered output from being written twice, once
  // by each process.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    close(channel[0]);
    close(channel[1]);
    error_ = "no child";
    return;
  }
  if (pid_ == 0) {
    close(channel[0]);
    // Groups are dropped and the gid set before setuid, because without root the gid can no longer
    // change. A caller that is not root runs the work as itself.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(kCannotChangeUser);
    }
    // The work runs in the child, so its effects on memory never reach the parent; only the
    // returned text does.
    const std::string text = work();
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(channel[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    // _exit skips atexit handlers and stdio flushing, which belong to the parent's copy of the
    // process.
    _exit(0);
  }
  // Closing the parent's write end lets the read in Finish see end-of-file once the child exits.
  close(channel[1]);
  channel_ = channel[0];
}

ChildAs::~ChildAs() {
  // Reaps a child the caller never finished, so it does not stay a zombie.
  if (pid_ > 0) Finish();
}

ChildReport ChildAs::Finish() {
  ChildReport report;
  if (pid_ <= 0) {
    report.text = error_.empty() ? "finished already" : error_;
    return report;
  }
  std::string text;
  char buffer[4096];
  // The pipe is read to end-of-file before waitpid. Waiting first would hang if the child's text
  // filled the pipe.
  for (;;) {
    const ssize_t n = read(channel_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(channel_);
  channel_ = -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // ran stays false in this case, just as when no child was made, so a test can tell setup
  // failures from the work's own results.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotChangeUser) {
    report.text = "cannot change the user";
    return report;
  }
  report.ran = true;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    report.text = text;
  } else {
    // status is the raw wait status, not the exit code.
    report.text = "child ended with status " + std::to_string(status) + " after: " + text;
  }
  return report;
}

ChildReport RunAs(unsigned uid, unsigned gid, const std::function<std::string()>& work) {
  // Finish has reaped the child, so the temporary's destructor has nothing left to do.
  return ChildAs(uid, gid, work).Finish();
}

ChildReport RunUnprivileged(const std::function<std::string()>& work) { return RunAs(kNobody, kNobody, work); }

// Opens read-write without truncating, so the file keeps its contents until Write runs.
InPlaceSave::InPlaceSave(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An OFD lock belongs to the open file description, so it also conflicts with locks taken by
  // other threads of this process. A zeroed length covers the whole file, and F_OFD_SETLK fails at
  // once instead of waiting.
  locked_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

InPlaceSave::~InPlaceSave() { Finish(); }

bool InPlaceSave::Write(const std::string& text, size_t length) {
  // Writes text at offset 0 and then sets the length. A short text with the old length leaves a
  // new head over the old tail, which is the half of a save that a reader must never see.
  return pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
         ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

void InPlaceSave::Finish() {
  // Closing the descriptor releases the lock; a second call does nothing.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

ReadDuringSave ReadDuringAnInPlaceSave(const std::string& path, const std::string& whole, size_t part,
                                       const std::function<void()>& read) {
  ReadDuringSave result;
  struct stat info{};
  InPlaceSave save(path);
  if (!save.Locked() || stat(path.c_str(), &info) != 0 ||
      !save.Write(whole.substr(0, part), static_cast<size_t>(info.st_size))) {
    return result;
  }
  result.held = true;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    read();
    done = true;
  });
  // A reader that finishes within 200 ms read while the lock was held; one that waits on the lock
  // is still blocked when the time runs out.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  result.readWhileHeld = done;
  // held is cleared if the whole contents cannot be written, since the reader then never saw a
  // finished save.
  if (!save.Write(whole, whole.size())) result.held = false;
  save.Finish();
  // Joined only after Finish releases the lock, so a reader that waits for it can go on.
  reader.join();
  return result;
}

namespace {
constexpr char kProtectedSymlinks[] = "/proc/sys/fs/protected_symlinks";
// Held by the one object of all test programs that may change the setting, so that none finds
// another's value and puts that back as the machine's. Only root can make it.
constexpr char kProtectedSymlinksLock[] = "/run/kvlab-protected-symlinks.lock";

bool WriteProtectedSymlinks(int value) {
  const int fd = open(kProtectedSymlinks, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Any nonzero value is written as 1.
  const char text[] = {value == 0 ? '0' : '1', '\n'};
  const bool written = write(fd, text, sizeof text) == static_cast<ssize_t>(sizeof text);
  close(fd);
  return written;
}
}  // namespace

int ProtectedSymlinks::Read() {
  const std::string text = ReadFile(kProtectedSymlinks);
  // Returns -1 when the setting cannot be read, 0 when it starts with '0', and 1 for anything
  // else, a 2 included.
  return text.empty() ? -1 : text[0] == '0' ? 0 : 1;
}

ProtectedSymlinks::ProtectedSymlinks(int wanted) : wanted_(wanted == 0 ? 0 : 1) {
  // O_NOFOLLOW refuses a symlink planted at the lock's path. Creating it in /run needs root.
  lock_ = open(kProtectedSymlinksLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_ < 0) {
    error_ = std::string("no lock for fs.protected_symlinks (root is needed): ") + std::strerror(errno);
    return;
  }
  // Another test program holds the setting for a few seconds at most.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls a non-blocking flock every 10 ms instead of blocking, so the wait can end after 60
  // seconds.
  while (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = std::string("fs.protected_symlinks cannot be locked: ") + std::strerror(errno);
      return;
    }
    if (std::chrono::steady_clock::now() >= end) {
      error_ = "fs.protected_symlinks has been held by another test program for a minute";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  found_ = Read();
  if (found_ < 0) {
    error_ = "fs.protected_symlinks cannot be read";
    return;
  }
  ok_ = Set();
  if (!ok_) error_ = "fs.protected_symlinks cannot be set (root is needed)";
}

bool ProtectedSymlinks::Set() {
  const int now = Read();
  // Writes only when the value differs, so the destructor puts back only what this object changed.
  if (now >= 0 && now != wanted_) {
    if (!WriteProtectedSymlinks(wanted_)) return false;
    wrote_ = true;
  }
  return Read() == wanted_;
}

ProtectedSymlinks::~ProtectedSymlinks() {
  // Leaves the setting alone if someone else changed it since; closing lock_ then releases the
  // flock.
  if (wrote_ && Read() == wanted_ && !WriteProtectedSymlinks(found_)) {
    std::fprintf(stderr, "test support: cannot put back fs.protected_symlinks\n");
  }
  if (lock_ >= 0) close(lock_);
}

int OpenDescriptorsOn(const std::string& path) {
  char resolved[PATH_MAX] = {};
  // A path realpath cannot resolve, such as a removed file, is compared as given.
  const std::string target = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(folder)) {
    char link[PATH_MAX] = {};
    const std::string name = std::string("/proc/self/fd/") + entry->d_name;
    // readlink does not add a NUL, so the target is compared by its returned length. The count
    // covers descriptors of every thread in the process.
    const ssize_t length = readlink(name.c_str(), link, sizeof link - 1);
    if (length > 0 && target == std::string(link, static_cast<std::size_t>(length))) ++count;
  }
  closedir(folder);
  return count;
}

FifoRescuer::FifoRescuer(const std::string& path, std::chrono::milliseconds after)
    : thread_([this, path, after] {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::minutes(2);
        // Tries every 10 ms once after has passed, for at most two minutes or until stopped.
        while (!stop_ && std::chrono::steady_clock::now() < end) {
          if (std::chrono::steady_clock::now() >= start + after) {
            // A non-blocking write-only open of a FIFO succeeds only while some reader has it
            // open, and that open releases a reader stuck waiting for a writer.
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
              struct stat info;
              // An open that lands on a regular file succeeds but is not counted as a rescue.
              if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) rescued_ = true;
              close(fd);
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }) {}

FifoRescuer::~FifoRescuer() {
  // The thread sees stop_ after at most one more 10 ms sleep and open, so the join is short.
  stop_ = true;
  thread_.join();
}

namespace {

// Block size both for mkfs.ext2 and for the block numbers FIBMAP returns, so a block number times
// this gives a byte offset into the image.
constexpr off_t kDiskBlock = 4096;

// Runs mkfs.ext2 on the image without a shell; true when it succeeds.
bool MakeExt2(const std::string& image, std::string& why) {
  // posix_spawnp searches PATH for the bare name. A program that cannot be started moves on to the
  // next name, but one that runs and fails ends the search.
  for (const char* program : {"mkfs.ext2", "/usr/sbin/mkfs.ext2", "/sbin/mkfs.ext2"}) {
    const std::string block = std::to_string(kDiskBlock);
    std::vector<char*> argv = {const_cast<char*>(program), const_cast<char*>("-q"), const_cast<char*>("-F"),
                               const_cast<char*>("-b"), const_cast<char*>(block.c_str()),
                               const_cast<char*>(image.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // -F lets mkfs.ext2 format a regular file, and -q with output sent to /dev/null keeps the test
    // log quiet.
    const int failed = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) continue;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    why = "mkfs.ext2 failed";
    return false;
  }
  why = "mkfs.ext2 is missing";
  return false;
}

}  // namespace

bool FailingDisk::Fail(const std::string& what) {
  // Callers set errno to 0 first when the reason is not a system error, so no stale errno text is
  // added.
  error_ = what + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
  return false;
}

FailingDisk::FailingDisk() : image_(folder_ / "disk.img"), path_(folder_ / "fs") {
  MakeFolder(path_);
  errno = 0;
  imageFd_ = open(image_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // 64 blocks of 4096 bytes give a 262144-byte image.
  if (imageFd_ < 0 || ftruncate(imageFd_, 64 * kDiskBlock) != 0) {
    Fail("make the disk image");
    return;
  }
  std::string why;
  if (!MakeExt2(image_, why)) {
    errno = 0;
    Fail(why);
    return;
  }
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    Fail("open /dev/loop-control");
    return;
  }
  // Another test may take the free device first: try again with the next one.
  for (int attempt = 0; attempt < 20 && loopFd_ < 0; ++attempt) {
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    const int device = open(("/dev/loop" + std::to_string(number)).c_str(), O_RDWR | O_CLOEXEC);
    if (device < 0) continue;
    if (ioctl(device, LOOP_SET_FD, imageFd_) == 0) {
      loopFd_ = device;
    } else {
      close(device);
    }
  }
  close(control);
  if (loopFd_ < 0) {
    Fail("attach a loop device");
    return;
  }
  // Detached by the system once nothing holds it, also when this process dies.
  loop_info64 info{};
  info.lo_flags = LO_FLAGS_AUTOCLEAR;
  if (ioctl(loopFd_, LOOP_SET_STATUS64, &info) != 0) {
    Fail("set the loop device to clear itself");
    return;
  }
  char device[64];
  // The descriptor's link in /proc gives the device's name, such as /dev/loop7, which mount needs.
  std::snprintf(device, sizeof device, "/proc/self/fd/%d", loopFd_);
  char name[PATH_MAX] = {};
  if (readlink(device, name, sizeof name - 1) <= 0) {
    Fail("name the loop device");
    return;
  }
  original_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (original_ < 0) {
    Fail("open the mount namespace");
  } else if (unshare(CLONE_NEWNS) != 0) {
    Fail("unshare the mount namespace");
  } else {
    entered_ = true;
    // Returning to the original namespace also drops the mount if the unmount fails. mounted_ is
    // true only when both mounts succeed.
    mounted_ = (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 || Fail("make the mounts private")) &&
               (mount(name, path_.c_str(), "ext2", 0, nullptr) == 0 || Fail("mount the ext2 file system"));
  }
}

FailingDisk::~FailingDisk() {
  // Unmounted inside the private namespace before leaving it; the loop device is cleared after
  // that, and the image is closed last.
  if (mounted_ && umount(path_.c_str()) != 0) umount2(path_.c_str(), MNT_DETACH);
  if (entered_ && setns(original_, CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "test support: cannot return to the mount namespace: %s\n", std::strerror(errno));
  }
  if (original_ >= 0) close(original_);
  if (loopFd_ >= 0) {
    ioctl(loopFd_, LOOP_CLR_FD, 0);
    close(loopFd_);
  }
  if (imageFd_ >= 0) close(imageFd_);
}

bool FailingDisk::WriteAndCut(const std::string& name, const std::string& contents) {
  // Contents of more than one block make the file span at least two blocks.
  if (!mounted_ || static_cast<off_t>(contents.size()) <= kDiskBlock) return false;
  const int fd = open((*this / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("create " + name);
  // fsync puts the blocks on the image before the image is cut.
  bool done = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()) &&
              fsync(fd) == 0;
  // Where the file's first two blocks lie on the device: the cut goes between them.
  int first = 0;
  int second = 1;
  // FIBMAP replaces the logical block number in the int with its block on the device; 0 would mean
  // a hole.
  done = done && ioctl(fd, FIBMAP, &first) == 0 && ioctl(fd, FIBMAP, &second) == 0 && first > 0 && second > first;
  // Its data must come from the device again, not from memory.
  done = done && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  close(fd);
  if (!done) return Fail("write " + name + " in two blocks one after the other");
  // Cuts the image where the second block starts, then makes the loop device follow the new size.
  // For first 40 and second 41 the image ends at 167936 bytes: the first block still reads, the
  // second fails.
  if (ftruncate(imageFd_, static_cast<off_t>(second) * kDiskBlock) != 0 || ioctl(loopFd_, LOOP_SET_CAPACITY, 0) != 0) {
    return Fail("cut the device short");
  }
  return true;
}

}  // namespace testing_support
