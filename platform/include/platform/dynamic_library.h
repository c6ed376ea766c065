#pragma once
#include <string>

namespace platform {

struct LibraryLoadError {
  // Why the library could not be loaded: the errno of opening the file for reading when that
  // fails (ENOENT when it is not there, EACCES when it may not be read), or ENOEXEC when it can
  // be read but is no library that loads here (another format or machine, a library it needs
  // is missing, a symbol it needs is defined nowhere) or is no regular file.
  int number = 0;
  std::string text;  // the loader's own description
};

// Loads a shared object by path with all symbols bound at once and kept local to it. A library
// already loaded is handed back again. Libraries loaded here are never unloaded. Only a regular
// file is loaded (links followed): anything else there, a folder, a FIFO, a socket or a device,
// fails at once with ENOEXEC.
void* LoadLibrary(const std::string& path, LibraryLoadError* error);

// Address of a symbol that the library's own file defines, or null. A lookup by name on a
// library also finds what the libraries it depends on define; such a symbol does not count.
void* FindOwnSymbol(void* library, const char* name);

}  // namespace platform
