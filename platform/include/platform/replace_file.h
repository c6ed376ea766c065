#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Gives the file at path exactly contents, without changing who may read or write it. A path
// that is a symbolic link keeps the link and the file where it ends gets the contents. On
// failure errno tells why and the result is false.
//
// Links are followed only where the kernel would follow them for an open of the path: with
// fs.protected_symlinks on (the distributions' default, also taken when it cannot be read), a
// link that lies in a sticky folder that everyone may write is followed only by the link's
// owner or when the folder's owner owns the link. Any other link there fails the save with
// EACCES and nothing changes, so that a link another user planted in a shared folder never
// makes the caller's save replace a file of the caller's.
//
// Whole or nothing, by a rename: a new file beside the old one takes the contents and then the
// old file's name, so that a failure at any step (a full disk, a write error, a crash) leaves
// the old file byte for byte and removes the new one. This is how a save goes when
// - there is no file yet (the new one gets the mode of a plain create: 0666 less the umask, or
//   the folder's default ACL), or
// - the file has one name only, the caller may create a file in its folder, and the new file
//   takes everything of the old one that decides who may use it: owner and group, permission
//   bits, the ACL and every other extended attribute. It is created with no access for anyone
//   and gets these before a byte is written, so nobody can open it before it is what the old
//   file was. The data is flushed (fsync) before the rename, since a rename can reach the disk
//   before the data it names, and the folder after it, so that a save that returned true
//   survives a power loss.
// Saves of one file at the same time are no failure: each one replaces the file whole, and the
// last rename wins.
// The new file is named ".<name>.<8 letters>" and holds a lock (flock) for as long as its save
// runs. A save that ends before its rename (a crash, a kill) leaves it behind; the next save
// of the same file that replaces it removes every such file whose lock it can take, which no
// running save holds. A leftover the caller may not open (another user's, or one of the
// caller's that was stopped before it had a mode) stays.
//
// In place, when a replacement cannot be made: the file has further names (hard links, which
// keep sharing it), the folder takes no new file or cannot be flushed (the caller may not write
// or read it, it is on a read-only file system while the file is bound in from a writable one,
// its names cannot be as long as the new file's), the folder takes new names only (append-only:
// the new file could take no old name nor be removed again, so none is made), the file is
// itself a mount point (a bind mount), or the new file cannot carry the owner or an attribute
// of the old one (a group member's save, which must not make the file its own).
// The old file is then opened for writing as it is: the space of the new contents is reserved
// first, so that a full disk fails before a byte of the old file changes, then the contents
// are written, the file is cut to their length and flushed. A write error after the
// reservation can leave the file part old, part new. In-place saves of one file wait for each
// other (an exclusive lock on the file for the time of the write, at most a few seconds);
// readers that take a shared lock (ReadFileContents does) see whole contents. A crash or a kill
// in the middle of an in-place save can leave the file torn for good: the new contents over the
// start of the old ones with the old tail still after them, or new contents cut short where the
// write stopped. The lock goes with the process, so readers then see the torn file.
//
// - The caller needs the right to write the file (EACCES otherwise, as an open for writing
//   would give); a read-only file system fails with EROFS.
// - A character device or a FIFO holds no contents that could be kept: it is written in place,
//   each write checked, and never replaced by a file (/dev/full fails with ENOSPC). A FIFO
//   without a reader fails with ENXIO at once instead of waiting for one.
// - A folder fails with EISDIR; a block device or a socket is left alone with EINVAL. A new
//   file in an append-only folder fails with EPERM.
bool ReplaceFileContents(const std::string& path, const std::string& contents);

// The largest file ReadFileContents reads: far more than a settings file ever holds.
constexpr std::size_t kMaxFileContents = 1024 * 1024;

// Reads the whole regular file at path into contents; false, with errno, and contents as it was
// when the file cannot be read whole. Links are followed as an open follows them. Only a
// regular file is read: a folder fails with EISDIR, anything else (a FIFO, a device, a socket)
// with EINVAL, at once, since the file is opened without waiting. A file of more than
// kMaxFileContents bytes fails with EFBIG, and any read error fails the read. The file is read
// under a shared lock, which an in-place save of ReplaceFileContents waits for and which waits
// for one, as long as one in-place save waits for another (EAGAIN after that); a file system
// without such locks is read without.
bool ReadFileContents(const std::string& path, std::string& contents);

}  // namespace platform

// Callers outside the platform layer may name it without the namespace.
using platform::ReplaceFileContents;
