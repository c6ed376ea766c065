/*
 * Splits the joined path on '/' into a stack of parts, where '..' pops and '.' or empty parts are
 * skipped, then joins the stack back with leading slashes.
 */
#include "platform/full_path.h"

#include <unistd.h>

#include <memory>
#include <vector>

namespace platform {
namespace {

std::string CurrentFolder() {
  // getcwd with a null buffer allocates one of the needed size, which free releases.
  std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), free);
  return cwd ? std::string(cwd.get()) : std::string();
}

}  // namespace

std::string LexicalFullPath(const std::string& path) {
  if (path.empty()) return {};
  std::string joined;
  if (path[0] == '/') {
    joined = path;
  } else {
    const std::string cwd = CurrentFolder();
    if (cwd.empty()) return {};
    joined = cwd + "/" + path;
  }

  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t next = joined.find('/', pos);
    if (next == std::string::npos) next = joined.size();
    std::string part = joined.substr(pos, next - pos);
    // A '..' above the root is dropped: "/../a" gives "/a", and "/x/./y//../z" gives "/x/z".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    pos = next + 1;
  }

  std::string result;
  for (const auto& part : parts) result += "/" + part;
  if (result.empty()) result = "/";
  // A trailing separator names a folder; keep it so that callers see the same kind of path.
  if (path.back() == '/' && result != "/") result += "/";
  return result;
}

}  // namespace platform
