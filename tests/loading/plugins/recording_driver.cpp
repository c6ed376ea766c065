// Test plug-in "loadrecdev.so": a device that remembers what it was made from, so that a test can
// see through the real exports which text reached the factory and which file was loaded.
//  - GetDeviceName writes the text the factory was given (buffer of 1024 bytes, cut to 1023).
//  - GetDevDllVersion writes the path under which this plug-in was loaded (same buffer size).
//  - GetDataPort writes the serial number of the device within this loaded plug-in: 1 for the
//    first device the factory made, 2 for the next, and so on.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "kvdevice/kv_device.h"

namespace {

std::atomic<int> devicesMade{0};

void CopyText(const std::string& text, char* out) {
  const size_t length = text.size() < 1023 ? text.size() : 1023;
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

class RecordingDevice : public KvDevice {
 public:
  RecordingDevice(const std::string& name, int serial) : KvDevice(name), name_(name), serial_(serial) {}

  KvError GetDeviceName(char* text) override {
    CopyText(name_, text);
    return Success;
  }

  KvError GetDevDllVersion(char* text) override {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&devicesMade), &info) == 0 || info.dli_fname == nullptr) return NotAvailable;
    CopyText(info.dli_fname, text);
    return Success;
  }

  KvError GetDataPort(int* port) override {
    *port = serial_;
    return Success;
  }

 private:
  std::string name_;
  int serial_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t Kvlab_Create(const char* name, KvDeviceI** device) {
  if (name == nullptr || device == nullptr) return InvalidArgument;
  try {
    *device = new RecordingDevice(name, ++devicesMade);
    return Success;
  } catch (const std::bad_alloc&) {
    return NoMemory;
  }
}
