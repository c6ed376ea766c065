// A driver plug-in built the way every real driver is built, whose device keeps every default of
// the base class: what it exports is what any driver exports, and through kvlab it answers with
// the base class's own codes.
#include <new>

#include "kvdevice/kv_device.h"
#include "kvdevice/kv_driver.h"

namespace {

class PlainDevice final : public KvDevice {
 public:
  using KvDevice::KvDevice;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t Kvlab_Create(const char* name, KvDeviceI** device) {
  try {
    *device = new PlainDevice(name);
    return Success;
  } catch (const std::bad_alloc&) {
    return NoMemory;
  }
}
