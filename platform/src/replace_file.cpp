#include "platform/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

namespace platform {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;
// Keeps the new file's name within the 255 bytes a folder entry may have.
constexpr size_t kMaxNameStem = 200;
// How long an in-place save waits for another one on the same file, and a reader for an
// in-place save: 2000 pauses of 1 ms.
constexpr int kLockAttempts = 2000;
constexpr auto kLockPause = std::chrono::milliseconds(1);
// The extended attribute that holds a file's access ACL.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// Keeps errno across the clean-up after a failure.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

// An open descriptor, closed when the object goes. Close() closes it earlier and tells whether
// the close succeeded, which for a written file is the last word on its data.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ErrnoKeeper keep;
      close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// Removes the new file from its folder when the object goes, unless the file took its place.
class NewFileRemover {
 public:
  NewFileRemover(int folder, const std::string& name) : folder_(folder), name_(name) {}
  ~NewFileRemover() {
    if (armed_) {
      ErrnoKeeper keep;
      unlinkat(folder_, name_.c_str(), 0);
    }
  }
  NewFileRemover(const NewFileRemover&) = delete;
  NewFileRemover& operator=(const NewFileRemover&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  int folder_;
  const std::string& name_;
  bool armed_ = true;
};

bool WriteAll(int fd, const std::string& contents) {
  const char* data = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Flushes a file or a folder to the disk. A file system that cannot flush (EINVAL) has nothing
// to flush to. Some file systems report a full disk or a write error only here.
bool Flush(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

// The folder part of path with its trailing "/", or "" for a name in the current folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ReadLink(int folder, const char* name, std::string& text) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlinkat(folder, name, &buffer[0], buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      text.assign(buffer, 0, static_cast<size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Whether the kernel keeps links in sticky folders that everyone may write to their owners
// (fs.protected_symlinks). When that cannot be read it is taken as on, the distributions'
// default, which never follows a link the kernel would refuse.
bool LinksProtected() {
  const int fd = open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char setting = '1';
  const ssize_t n = read(fd, &setting, 1);
  close(fd);
  return n != 1 || setting != '0';
}

// The text of the link at path, when the kernel would follow it for this caller. The link and
// the folder that holds it are looked at through one descriptor of the folder, so that both
// belong to the same place. A link that has gone meanwhile fails as a missing one would.
bool ReadFollowedLink(const std::string& path, bool linksProtected, std::string& text) {
  const std::string folderPath = FolderOf(path);
  const std::string name = path.substr(folderPath.size());
  const Descriptor folder(open(folderPath.empty() ? "." : folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat folderInfo;
  struct stat link;
  if (folder.get() < 0 || fstat(folder.get(), &folderInfo) != 0 ||
      fstatat(folder.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  // A link in a sticky folder that everyone may write is followed by its owner, or when it is
  // the folder owner's; others may have planted it there.
  constexpr mode_t kOpenToAll = S_ISVTX | S_IWOTH;
  if (linksProtected && link.st_uid != geteuid() &&
      (folderInfo.st_mode & kOpenToAll) == kOpenToAll && folderInfo.st_uid != link.st_uid) {
    errno = EACCES;
    return false;
  }
  return ReadLink(folder.get(), name.c_str(), text);
}

// Follows path through its symbolic links to the name that is no link: the one to replace or
// create. A relative link is read from the folder that holds the link. found tells whether
// something is there, and info then describes it.
bool FollowLinks(const std::string& path, std::string& target, bool& found, struct stat& info) {
  int linksProtected = -1;  // asked at the first link
  target = path;
  for (int links = 0;; ++links) {
    if (lstat(target.c_str(), &info) != 0) {
      if (errno != ENOENT) return false;
      found = false;
      return true;
    }
    if (!S_ISLNK(info.st_mode)) {
      found = true;
      return true;
    }
    if (links == kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    if (linksProtected < 0) linksProtected = LinksProtected() ? 1 : 0;
    std::string link;
    if (!ReadFollowedLink(target, linksProtected == 1, link)) return false;
    target = !link.empty() && link[0] == '/' ? link : FolderOf(target) + link;
  }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 8;

// The part of the new file's name that comes from the file's own name.
std::string NewFilePrefix(const std::string& name) { return "." + name.substr(0, kMaxNameStem) + "."; }

// A name for the new file beside the one named name: hidden, and different on every call.
std::string NewFileName(const std::string& name) {
  static std::atomic<uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t bits = Mix(static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<uint64_t>(getpid()) << 44) ^ Mix(counter.fetch_add(1)));
  std::string suffix;
  for (size_t i = 0; i < kSuffixLength; ++i) {
    suffix += kLetters[bits % (sizeof kLetters - 1)];
    bits /= sizeof kLetters - 1;
  }
  return NewFilePrefix(name) + suffix;
}

// Whether entry is a name that NewFileName gives for the file named name.
bool IsNewFileName(const std::string& entry, const std::string& name) {
  const std::string prefix = NewFilePrefix(name);
  if (entry.size() != prefix.size() + kSuffixLength || entry.compare(0, prefix.size(), prefix) != 0) return false;
  return entry.find_first_not_of(kLetters, prefix.size()) == std::string::npos;
}

// Marks the new file fd, named temp in folder, as the file of a running save for as long as the
// descriptor is open: clean-ups take only a file whose lock they can have for a leftover. One
// that looked at the file between its creation and this lock may hold it, or have removed it
// already; the file is then given up (false). A file system without such locks marks nothing,
// and its clean-ups can take nothing either.
bool MarkRunning(int folder, const std::string& temp, int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  struct stat mine;
  struct stat named;
  return fstat(fd, &mine) == 0 && fstatat(folder, temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(mine, named);
}

// Removes the new files that earlier saves of name left behind in folder when they ended
// before their rename: regular files of such a name whose lock can be had. A running save's
// file is held and stays. Nothing here fails the save: what cannot be removed stays.
void RemoveLeftovers(int folder, const std::string& name) {
  ErrnoKeeper keep;
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(entries)) {
    if (IsNewFileName(entry->d_name, name)) leftovers.emplace_back(entry->d_name);
  }
  closedir(entries);
  for (const std::string& leftover : leftovers) {
    struct stat info;
    if (fstatat(folder, leftover.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    const Descriptor file(openat(folder, leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() >= 0 && flock(file.get(), LOCK_EX | LOCK_NB) == 0) unlinkat(folder, leftover.c_str(), 0);
  }
}

// Whether the folder takes new names only: in an append-only folder no name can be removed or
// renamed away, so that a new file could neither take the old one's name nor go again.
bool AppendOnly(int folder) {
  int flags = 0;
  return ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// A file's extended attributes, by name.
using Attributes = std::map<std::string, std::string>;

// Reads the extended attributes of an open file (fd) or of a name that is no link (path). A
// file system without them gives none. The list and the values are read again when they grow
// between asking their size and reading them.
bool ReadAttributes(int fd, const char* path, Attributes& attributes) {
  const auto list = [&](char* names, size_t size) {
    return fd >= 0 ? flistxattr(fd, names, size) : llistxattr(path, names, size);
  };
  const auto get = [&](const char* name, char* value, size_t size) {
    return fd >= 0 ? fgetxattr(fd, name, value, size) : lgetxattr(path, name, value, size);
  };
  // Fills text with what read gives, sized by asking it first.
  const auto readSized = [](std::string& text, const auto& read) {
    for (int round = 0; round < 8; ++round) {
      const ssize_t size = read(nullptr, 0);
      if (size < 0) return false;
      text.assign(static_cast<size_t>(size), '\0');
      const ssize_t got = read(&text[0], text.size());
      if (got >= 0) {
        text.resize(static_cast<size_t>(got));
        return true;
      }
      if (errno != ERANGE) return false;
    }
    return false;
  };
  attributes.clear();
  std::string names;
  if (!readSized(names, list)) return errno == ENOTSUP;
  for (size_t at = 0; at < names.size();) {
    size_t end = names.find('\0', at);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    std::string value;
    const auto read = [&](char* data, size_t size) { return get(name.c_str(), data, size); };
    if (!readSized(value, read)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    attributes.emplace(name, std::move(value));
  }
  return true;
}

// Makes the new file's attribute name what it is on the old file: set, or removed when the old
// file has none of that name.
bool MatchAttribute(int fd, const std::string& name, const Attributes& wanted, const Attributes& present) {
  const auto want = wanted.find(name);
  const auto have = present.find(name);
  if (want == wanted.end()) return have == present.end() || fremovexattr(fd, name.c_str()) == 0 || errno == ENODATA;
  if (have != present.end() && have->second == want->second) return true;
  return fsetxattr(fd, name.c_str(), want->second.data(), want->second.size(), 0) == 0;
}

// Gives the new file everything of the old one that decides who may use it: owner and group,
// the access ACL, the permission bits and every other extended attribute. An ACL that the new
// file got from the folder's default ACL is removed when the old file has none. False when any
// of it does not take, since the new file would then change who may use the file.
bool CarryOver(int fd, const struct stat& old, const std::string& oldPath) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return false;
  if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
      fchown(fd, mine.st_uid == old.st_uid ? static_cast<uid_t>(-1) : old.st_uid, old.st_gid) != 0) {
    return false;
  }
  Attributes wanted;
  Attributes present;
  if (!ReadAttributes(-1, oldPath.c_str(), wanted) || !ReadAttributes(fd, nullptr, present)) return false;
  // The ACL before the permission bits: setting it sets them too, and the mode then adds the
  // set-id bits. The other attributes after them, since a user attribute may be set only by one
  // who may write the file.
  if (!MatchAttribute(fd, kAccessAcl, wanted, present) || fchmod(fd, old.st_mode & 07777) != 0) return false;
  for (const auto& entry : wanted) {
    if (entry.first != kAccessAcl && !MatchAttribute(fd, entry.first, wanted, present)) return false;
  }
  return true;
}

enum class Outcome {
  kReplaced,
  kFailed,
  kInPlace,  // no replacement can be made here, but the file may still be written in place
};

// Errors that keep a replacement from being made while the file itself may still be written:
// a folder that takes no new file, a new name too long, a file that is a mount point.
bool CannotReplaceHere(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG || error == EBUSY ||
         error == EXDEV;
}

// Writes a new file beside target and renames it over target. old describes the file it
// replaces, or is null when there is none.
Outcome ReplaceByRename(const std::string& target, const std::string& contents, const struct stat* old) {
  const std::string folderPath = FolderOf(target);
  const std::string name = target.substr(folderPath.size());
  // Every name below is taken inside the folder, however long its own path is, and the folder
  // is flushed after the rename: it is opened for reading.
  const Descriptor folder(open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return CannotReplaceHere(errno) ? Outcome::kInPlace : Outcome::kFailed;
  if (AppendOnly(folder.get())) {
    errno = EPERM;
    return old != nullptr ? Outcome::kInPlace : Outcome::kFailed;
  }
  RemoveLeftovers(folder.get(), name);

  // The replacement of a file starts with no access for anyone, so that nobody can open it
  // before it has the old file's owner and mode. A new file has its final mode at once.
  std::string temp;
  Descriptor file;
  bool made = false;
  for (int attempt = 0; attempt < kNameAttempts && !made; ++attempt) {
    temp = NewFileName(name);
    Descriptor created(openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              old != nullptr ? 0 : 0666));
    if (created.get() < 0) {
      if (errno == EEXIST) continue;
      return CannotReplaceHere(errno) ? Outcome::kInPlace : Outcome::kFailed;
    }
    made = MarkRunning(folder.get(), temp, created.get());
    if (made) file = std::move(created);
  }
  if (!made) {
    errno = EEXIST;
    return Outcome::kFailed;
  }
  NewFileRemover remover(folder.get(), temp);

  if (old != nullptr && !CarryOver(file.get(), *old, target)) return Outcome::kInPlace;
  if (!WriteAll(file.get(), contents) || !Flush(file.get())) return Outcome::kFailed;
  // The mark stays on the file through the rename, on a second descriptor of it, while the
  // close of the first one reports what became of the data.
  const Descriptor mark(fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  if (mark.get() < 0 || !file.Close()) return Outcome::kFailed;
  if (renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
    return old != nullptr && CannotReplaceHere(errno) ? Outcome::kInPlace : Outcome::kFailed;
  }
  remover.Dismiss();
  return Flush(folder.get()) ? Outcome::kReplaced : Outcome::kFailed;
}

// Waits, a bounded time, for a lock of the given type (F_WRLCK for an in-place save, F_RDLCK
// for a reader) on the whole file. The lock belongs to the open file, so threads of one
// process exclude each other as processes do. A file system without such locks is used
// without.
bool LockFile(int fd, short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  for (int attempt = 0;; ++attempt) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return true;
    if (attempt == kLockAttempts) {
      errno = EAGAIN;
      return false;
    }
    std::this_thread::sleep_for(kLockPause);
  }
}

// Takes the disk space of size bytes before a byte of the file changes, so that a full disk
// fails here; the file's length stays as it is. A file system that cannot reserve space is
// written without.
bool Reserve(int fd, size_t size) {
  return size == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0 || errno == EOPNOTSUPP;
}

// Writes the regular file target where it is: for a file that cannot be replaced whole.
bool WriteInPlace(const std::string& target, const std::string& contents) {
  // Opened without waiting: should a FIFO have taken the name meanwhile, the open does not wait
  // for a reader, and the reservation then fails before anything is written.
  Descriptor file(open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return false;
  if (!LockFile(file.get(), F_WRLCK) || !Reserve(file.get(), contents.size()) || !WriteAll(file.get(), contents) ||
      ftruncate(file.get(), static_cast<off_t>(contents.size())) != 0 || !Flush(file.get())) {
    return false;
  }
  return file.Close();
}

// A character device or a FIFO, written where it is. It is opened without waiting (a FIFO
// without a reader fails with ENXIO, a terminal never waits for its line) and then written in
// blocking mode. seen is what the path named before: anything else found there now is left
// alone.
bool WriteDevice(const std::string& path, const struct stat& seen, const std::string& contents) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool written = fstat(fd, &info) == 0;
  if (written && !SameFile(info, seen)) {
    errno = EAGAIN;  // replaced meanwhile
    written = false;
  }
  if (written) {
    const int flags = fcntl(fd, F_GETFL);
    written = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && WriteAll(fd, contents);
  }
  if (!written) {
    ErrnoKeeper keep;
    close(fd);
    return false;
  }
  return close(fd) == 0;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& contents) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string target;
  bool found = false;
  struct stat info;
  if (!FollowLinks(path, target, found, info)) return false;
  // Nothing there, or a link to nothing: the file is made where the links end. Should another
  // save make it meanwhile, this one replaces it.
  if (!found) return ReplaceByRename(target, contents, nullptr) == Outcome::kReplaced;
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return WriteDevice(target, info, contents);
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  // Replacing needs only the folder's permission; the old file's own protection still holds.
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  // A file of several names is written where it is, so that every name sees the new contents.
  // One that another save replaced a moment ago has no name left.
  if (info.st_nlink <= 1) {
    const Outcome outcome = ReplaceByRename(target, contents, &info);
    if (outcome != Outcome::kInPlace) return outcome == Outcome::kReplaced;
  }
  return WriteInPlace(target, contents);
}

bool ReadFileContents(const std::string& path, std::string& contents) {
  // Opened without waiting: a FIFO's open would wait for a writer. It is no regular file and
  // is refused below; on a regular file the flag changes nothing.
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return false;
  struct stat info;
  if (fstat(file.get(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  if (!LockFile(file.get(), F_RDLCK)) return false;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxFileContents) {
      errno = EFBIG;
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  contents = std::move(text);
  return true;
}

}  // namespace platform
