#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace platform {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;
// Keeps the new file's name within the 255 bytes a folder entry may have.
constexpr size_t kMaxNameStem = 200;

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

// The folder part of path with its trailing "/", or "" for a name in the current folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ReadLink(const std::string& path, std::string& text) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), &buffer[0], buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      text.assign(buffer, 0, static_cast<size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Follows path through its symbolic links to the name that is no link: the one to replace or
// create. A relative link is read from the folder that holds the link. found tells whether
// something is there, and info then describes it.
bool FollowLinks(const std::string& path, std::string& target, bool& found, struct stat& info) {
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
    std::string link;
    if (!ReadLink(target, link)) return false;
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

// A name beside target for the new file: hidden, and different on every call.
std::string NewFileName(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t bits = Mix(static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<uint64_t>(getpid()) << 44) ^ Mix(counter.fetch_add(1)));
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 8; ++i) {
    suffix += kLetters[bits % (sizeof kLetters - 1)];
    bits /= sizeof kLetters - 1;
  }
  const std::string folder = FolderOf(target);
  const std::string name = target.substr(folder.size(), kMaxNameStem);
  return folder + "." + name + "." + suffix;
}

// Tries the old file's owner and group, then its group alone; false when neither could be set.
bool KeepOwner(int fd, const struct stat& mine, const struct stat& old) {
  if (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid) return true;
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return true;
  return mine.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
}

// Gives the new file the owner, group and permission bits of the file it replaces. A caller who
// may not set the owner saves a file of its own, as any replacing save does; the permission
// bits must take. They are set last, since a change of owner clears the set-id bits.
bool TakeOver(int fd, const struct stat& old) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return false;
  KeepOwner(fd, mine, old);
  return fchmod(fd, old.st_mode & 07777) == 0;
}

// Writes a new file beside target and renames it over target. old describes the file it
// replaces, or is null when there is none.
bool WriteAndRename(const std::string& target, const std::string& contents, const struct stat* old) {
  std::string name;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    name = NewFileName(target);
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  // A file system that cannot flush (EINVAL) has nothing to flush to.
  const bool written = (old == nullptr || TakeOver(fd, *old)) && WriteAll(fd, contents) &&
                       (fsync(fd) == 0 || errno == EINVAL);
  if (!written) {
    ErrnoKeeper keep;
    close(fd);
    unlink(name.c_str());
    return false;
  }
  if (close(fd) != 0 || rename(name.c_str(), target.c_str()) != 0) {
    ErrnoKeeper keep;
    unlink(name.c_str());
    return false;
  }
  return true;
}

// A character device or a FIFO, written where it is. It is opened without waiting (a FIFO
// without a reader fails with ENXIO, a terminal never waits for its line) and then written in
// blocking mode. seen is what the path named before: anything else found there now is left
// alone.
bool WriteInPlace(const std::string& path, const struct stat& seen, const std::string& contents) {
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
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    // Nothing there, or a link to nothing: the file is made where the links end.
    std::string target;
    bool found = false;
    struct stat seen;
    if (!FollowLinks(path, target, found, seen)) return false;
    if (found) {
      errno = EAGAIN;  // it appeared meanwhile
      return false;
    }
    return WriteAndRename(target, contents, nullptr);
  }
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return WriteInPlace(path, info, contents);
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  std::string target;
  bool found = false;
  struct stat seen;
  if (!FollowLinks(path, target, found, seen)) return false;
  if (!found || !SameFile(seen, info)) {
    errno = EAGAIN;  // replaced meanwhile
    return false;
  }
  // Replacing needs only the folder's permission; the old file's own protection still holds.
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  return WriteAndRename(target, contents, &info);
}

}  // namespace platform
