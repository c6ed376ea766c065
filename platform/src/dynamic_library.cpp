#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <cerrno>

namespace platform {

void* LoadLibrary(const std::string& path, LibraryLoadError* error) {
  errno = 0;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    error->number = errno;
    const char* text = dlerror();
    error->text = text != nullptr ? text : "";
  }
  return library;
}

void* FindSymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  dlerror();
  return dlsym(library, name);
}

}  // namespace platform
