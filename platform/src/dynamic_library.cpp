#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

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
