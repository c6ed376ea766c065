#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// The loader leaves no reliable errno of its own: the file is asked once more. Opening it
// without waiting keeps a FIFO in its place from blocking here.
int LoadFailureNumber(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return ENOEXEC;
}

}  // namespace

void* LoadLibrary(const std::string& path, LibraryLoadError* error) {
  // Only a regular file reaches the loader: it holds nothing to load in anything else, and it
  // would wait for ever for a writer to a FIFO.
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (error != nullptr) {
      error->number = ENOEXEC;
      error->text = path + ": not a regular file";
    }
    return nullptr;
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* text = dlerror();
    error->text = text != nullptr ? text : "";
    error->number = LoadFailureNumber(path);
  }
  return library;
}

void* FindOwnSymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) return nullptr;
  link_map* own = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return nullptr;
  Dl_info info{};
  link_map* holder = nullptr;
  if (dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 || holder != own) return nullptr;
  return symbol;
}

}  // namespace platform
