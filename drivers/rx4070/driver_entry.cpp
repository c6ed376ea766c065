// The plug-in's entry and its one export, the factory that kvlab's Kvlab_Create calls.
#include <new>
#include <string>
#include <type_traits>

#include "kvdevice/kv_driver.h"
#include "network_startup.h"
#include "rx4070_dev.h"

namespace {

// Written only by the load-time entry; every later factory call reads it.
KvError StartupError = Success;

// Runs once when the plug-in is loaded. Loading never fails because of the network stack: a
// failed start-up only makes every Kvlab_Create of this plug-in refuse.
__attribute__((constructor)) void OnLoad() {
  if (StartNetworkStack() != Success) StartupError = SocketError;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t Kvlab_Create(const char* name, KvDeviceI** device) {
  if (device == nullptr || name == nullptr) return InvalidArgument;
  if (StartupError != Success) return StartupError;
  // No exception leaves the plug-in. A failed allocation, or a text the device refuses (its
  // code is thrown), releases whatever of the object was already built, and the handle is
  // written only once the device is complete.
  try {
    const std::string text(name);
    KvDeviceI* created = new RX4070Dev(text);
    *device = created;
    return Success;
  } catch (KvError code) {
    return code;
  } catch (...) {
    return NoMemory;
  }
}

static_assert(std::is_same_v<decltype(&Kvlab_Create), KvDriverFactory>,
              "the factory must match the declaration kvlab calls it through");
