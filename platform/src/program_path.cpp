#include "platform/program_path.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string ProgramPath() {
  // The link holds no length of its own: grow the buffer until the target fits.
  std::vector<char> buffer(1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

}  // namespace platform
