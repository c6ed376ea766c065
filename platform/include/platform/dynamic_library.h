#pragma once
#include <string>

namespace platform {

struct LibraryLoadError {
  int number = 0;       // errno as the loader left it (0 when it set none)
  std::string text;     // the loader's own description
};

// Loads a shared object by path with all symbols bound at once and kept local to it. A library
// already loaded is handed back again. Libraries loaded here are never unloaded.
void* LoadLibrary(const std::string& path, LibraryLoadError* error);

// Address of a symbol that the library's own file defines, or null. A lookup by name on a
// library also finds what the libraries it depends on define; such a symbol does not count.
void* FindOwnSymbol(void* library, const char* name);

}  // namespace platform
