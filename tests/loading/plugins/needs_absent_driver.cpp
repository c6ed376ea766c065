// Test plug-in "needsabsentdev.so": a library it needs cannot be found when it is loaded.
#include <cstdint>

extern "C" uint32_t KvlabTestAbsentFactory(const char*, void**);

extern "C" __attribute__((visibility("default"))) uint32_t Kvlab_Create(const char* name, void** device) {
  return KvlabTestAbsentFactory(name, device);
}
