// Test plug-in "loadbaredev.so": a loadable library without the factory. It exports a function
// whose name only begins like the factory's, so that only the exact name can count.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) uint32_t Kvlab_CreateDevice(const char*, void**) { return 0; }
