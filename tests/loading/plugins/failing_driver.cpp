// Test plug-in "loadfaildev.so": its factory makes no device. The code it returns is the
// hexadecimal number after the first comma of the name (0x80000015, a failed network start-up,
// without one). With a failure code it writes a bogus pointer through the handle address first,
// so a test can see that kvlab does not pass on what a failing factory left there; with 0 it
// writes nothing, a factory that reports success without a device.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kvdevice/kv_device_i.h"
#include "kvdevice/kv_error.h"

extern "C" __attribute__((visibility("default"))) uint32_t Kvlab_Create(const char* name, KvDeviceI** device) {
  if (name == nullptr || device == nullptr) return InvalidArgument;
  const char* comma = std::strchr(name, ',');
  const uint32_t code = comma == nullptr ? SocketError : static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 16));
  if (code != Success) *device = reinterpret_cast<KvDeviceI*>(static_cast<uintptr_t>(0x1));
  return code;
}
