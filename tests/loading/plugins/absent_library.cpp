// A library that the test plug-in "needsabsentdev.so" links. It is built under a file name
// other than the name it gives the loader, so that at run time the loader finds it nowhere.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) uint32_t KvlabTestAbsentFactory(const char*, void**) { return 0; }
