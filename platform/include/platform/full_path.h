#pragma once
#include <string>

namespace platform {

// Absolute form of a path by text alone: a relative path is joined to the current folder,
// "." and ".." are folded and repeated separators collapsed. The file need not exist.
// Empty when the current folder cannot be read or the path is empty.
std::string LexicalFullPath(const std::string& path);

}  // namespace platform
