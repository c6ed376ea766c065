// Test plug-in "unresolveddev.so": its factory calls a function that no library defines, so
// the loader, binding every symbol at once, refuses to load it.
#include <cstdint>

extern "C" uint32_t KvlabTestFunctionDefinedNowhere(const char*, void**);

extern "C" __attribute__((visibility("default"))) uint32_t Kvlab_Create(const char* name, void** device) {
  return KvlabTestFunctionDefinedNowhere(name, device);
}
