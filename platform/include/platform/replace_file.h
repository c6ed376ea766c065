#pragma once
#include <string>

namespace platform {

// Writes contents to path as a new file beside it, checks every write, the flush to the disk
// (fsync) and the close, then renames it over path; a path that is a symbolic link keeps the
// link and replaces its target. On failure the new file is removed, the old file is left byte
// for byte, errno tells why, and the result is false.
//
// The flush comes before the rename because a rename can reach the disk before the data it
// names: after a crash the old name would then hold an empty or partial file. Some file systems
// also report a full disk or a write error only when the data is flushed.
//
// - An existing file keeps its permission bits and, where the caller may set them, its owner and
//   group. A new file gets the permissions a plain create gives it (0666 less the umask, or the
//   folder's default ACL).
// - The caller needs the right to write the old file (EACCES otherwise, as an open for writing
//   would give) and to create a file in its folder: a read-only folder or file system fails.
// - A character device or a FIFO holds no contents that could be kept: it is written in place,
//   each write checked, and never replaced by a file (/dev/full fails with ENOSPC). A FIFO
//   without a reader fails with ENXIO at once instead of waiting for one.
// - A folder fails with EISDIR; a block device or a socket is left alone with EINVAL.
bool ReplaceFileContents(const std::string& path, const std::string& contents);

}  // namespace platform

// Callers outside the platform layer may name it without the namespace.
using platform::ReplaceFileContents;
