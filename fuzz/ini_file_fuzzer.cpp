// Arbitrary bytes as an ini file: loading must keep only non-empty sections, keys and values
// without spaces, and what was loaded must save and load again as it was, or be refused.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/ini_file.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// One in-memory file per process, reached by path like any other file.
struct MemoryFile {
  MemoryFile(const char* name) : fd(memfd_create(name, 0)), path("/proc/self/fd/" + std::to_string(fd)) {
    Check(fd >= 0);
  }
  void Fill(const uint8_t* data, size_t size) const {
    Check(ftruncate(fd, 0) == 0);
    Check(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  }
  int fd;
  std::string path;
};

// The file a save writes: a save replaces the file by name, so it needs a folder to do it in,
// in memory where there is one. Both go when the fuzzer exits.
std::string savedFolder;
std::string savedFile;

void RemoveSavedFile() {
  unlink(savedFile.c_str());
  rmdir(savedFolder.c_str());
}

std::string SavedFilePath() {
  savedFolder = access("/dev/shm", W_OK) == 0 ? "/dev/shm/ini-fuzz-XXXXXX" : "/tmp/ini-fuzz-XXXXXX";
  Check(mkdtemp(&savedFolder[0]) != nullptr);
  savedFile = savedFolder + "/saved.ini";
  std::atexit(RemoveSavedFile);
  return savedFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const MemoryFile input("ini-input");
  static const std::string saved = SavedFilePath();
  input.Fill(data, size);

  IniFile ini;
  Check(ini.Load(input.path));
  Check(ini.path() == input.path);
  for (const auto& [name, keys] : ini.sections()) {
    Check(!name.empty() && !keys.empty());
    for (const auto& [key, value] : keys) {
      Check(!key.empty() && !value.empty());
      Check(key.find(' ') == std::string::npos && value.find(' ') == std::string::npos);
      Check(ini.GetValue(name, key, "") == value);
    }
  }

  // What was loaded saves and reads back the same. A save refuses only where it could not: a
  // section name with "]" or "=", or a line with brackets whose header its rewritten line no
  // longer names.
  bool odd = false;
  for (const auto& [name, keys] : ini.sections()) {
    odd = odd || name.find_first_of("]=") != std::string::npos;
    for (const auto& [key, value] : keys) odd = odd || (key + value).find_first_of("[]") != std::string::npos;
  }
  errno = 0;
  if (!ini.Save(saved)) {
    Check(errno == EINVAL && odd && !ini.ReadsBack());
    return 0;
  }
  IniFile again;
  Check(again.Load(saved));
  Check(again.sections() == ini.sections());
  return 0;
}
