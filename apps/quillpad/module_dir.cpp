/*
 * Finds the running executable's folder from the /proc/self/exe link, unless a folder set for
 * testing, kept in a function-local static, takes precedence.
 */
#include "module_dir.h"

#include <unistd.h>

namespace {
std::string& Override() {
  static std::string folder;
  return folder;
}
}  // namespace

std::string GetModuleDir() {
  if (!Override().empty()) return Override();
  char path[1024];
  // readlink writes no terminating zero, so the returned length alone bounds the text.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string text(path, static_cast<std::size_t>(length));
  const std::size_t slash = text.rfind('/');
  if (slash != std::string::npos) text.resize(slash);
  return text + "/";
}

void SetModuleDirForTesting(const std::string& folder) { Override() = folder; }
