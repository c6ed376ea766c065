// Connecting and disconnecting devices, and the serial connections that the devices of one port
// share. The table decides which device opens a port, which adopt it and which closes it; the
// device does the opening, adopting and closing itself.
#define KVLAB_BUILDING_LIBRARY
#include <map>
#include <mutex>
#include <string>

#include "kvlab/kvlab.h"

namespace {

struct SharedPort {
  void* connection = nullptr;  // made by the first device's SerialOpen; never null here
  unsigned uses = 0;           // connects minus disconnects since the entry was made
};

// Held through the lookup, the device's SerialOpen or SerialClose and the change of the entry,
// and always before any lock of a device. Never held across NeedConnect, which may wait for the
// device's keeper thread.
std::mutex tableLock;
// Keyed by the port name as the device reports it, byte for byte. Entries left at unload are
// dropped without closing their connections.
std::map<std::string, SharedPort> sharedConnectionTable;

// Does the table's part of a connect. A failure to open the port is returned (and stops the
// connect); anything else gives Success.
KvError OpenShared(KvlabDevice* device, const std::string& port) {
  const std::lock_guard<std::mutex> hold(tableLock);
  const auto entry = sharedConnectionTable.find(port);
  if (entry != sharedConnectionTable.end()) {
    // A refusal (the device already connected, say) still counts: every connect is matched by
    // one disconnect.
    device->SerialOpen(&entry->second.connection);
    ++entry->second.uses;
    return Success;
  }
  void* connection = nullptr;
  const KvError result = device->SerialOpen(&connection);
  if (result != Success) return result;
  // A device that takes no part in serial sharing leaves the value empty: nothing to count.
  if (connection == nullptr) return Success;
  try {
    sharedConnectionTable.emplace(port, SharedPort{connection, 1});
  } catch (...) {
    // Unrecorded, the connection could never be closed: close it now.
    device->SerialClose();
    return NoMemory;
  }
  return Success;
}

void CloseShared(KvlabDevice* device, const std::string& port) {
  const std::lock_guard<std::mutex> hold(tableLock);
  const auto entry = sharedConnectionTable.find(port);
  if (entry == sharedConnectionTable.end()) return;
  if (--entry->second.uses == 0) {
    device->SerialClose();
    sharedConnectionTable.erase(entry);
  }
}

}  // namespace

extern "C" {

KVLAB_API KvError Kvlab_NeedConnect(KvlabDevice* device, bool connect) {
  if (device == nullptr) return InvalidHandle;
  try {
    const std::string port = device->GetSerialPortName();
    if (!port.empty()) {
      if (connect) {
        if (const KvError result = OpenShared(device, port); result != Success) return result;
      } else {
        CloseShared(device, port);
      }
    }
  } catch (...) {
    return NoMemory;  // the port name could not be copied
  }
  return device->NeedConnect(connect);
}

}  // extern "C"
