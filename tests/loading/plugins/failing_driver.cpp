// Test plug-in "loadfaildev.so": its factory always fails. The code it returns is the hexadecimal
// number after the first comma of the name (0x80000015, a failed network start-up, without one).
// It writes a bogus pointer through the handle address first, so a test can see that kvlab does
// not pass on what a failing factory left there.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kvdevice/kv_device_i.h"
#include "kvdevice/kv_error.h"

extern "C" __attribute__((visibility("default"))) uint32_t Kvlab_Create(const char* name, KvDeviceI** device) {
  if (name == nullptr || device == nullptr) return InvalidArgument;
  *device = reinterpret_cast<KvDeviceI*>(static_cast<uintptr_t>(0x1));
  const char* comma = std::strchr(name, ',');
  if (comma == nullptr) return SocketError;
  return static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 16));
}
