// Connecting and disconnecting devices, and the serial connections that the devices of one port
// share. The table decides which device opens a port, which adopt it and which closes it; the
// device does the opening, adopting and closing itself.
#define KVLAB_BUILDING_LIBRARY
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>
#include <mutex>
#include <string>

#include "kvlab/kvlab.h"
#include "platform/serial_ports.h"

namespace {

// One port's connection and the devices that hold it. A device is counted only while it holds
// the connection: after an open that made it, an adoption its SerialOpen accepted, or a
// further connect of a device that holds it already. A device that holds nothing of the port
// (its SerialOpen refused to adopt) is not counted, so that its disconnect can neither close the
// connection under the others nor leave it open after the last of them.
struct SharedPort {
  void* connection = nullptr;                // made by the first device's SerialOpen; never null here
  std::map<KvlabDevice*, unsigned> holders;  // connects minus disconnects, by device; none 0
};

// Held through the lookup, the device's SerialOpen or SerialClose and the change of the entry,
// and always before any lock of a device. Never held across NeedConnect, which may wait for the
// device's keeper thread.
std::mutex tableLock;
// Keyed by the port itself (PortKey), so that two names of one port share its connection.
// Entries left at unload are dropped without closing their connections.
std::map<std::string, SharedPort> sharedConnectionTable;

// What a port name stands for: the device it opens ("pts/5" and "/dev/pts/5", or a link and
// its target, are one port); a name that opens nothing, by its path.
std::string PortKey(const std::string& name) {
  const std::string path = platform::SerialDevicePath(name);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "path " + path;
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    return "device " + std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
  }
  return "file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// The entry whose connection the device holds: the port's own entry first, else any (the name
// may stand for another port by now).
std::map<std::string, SharedPort>::iterator HeldEntry(KvlabDevice* device, const std::string& key) {
  const auto own = sharedConnectionTable.find(key);
  if (own != sharedConnectionTable.end() && own->second.holders.count(device) != 0) return own;
  for (auto entry = sharedConnectionTable.begin(); entry != sharedConnectionTable.end(); ++entry) {
    if (entry->second.holders.count(device) != 0) return entry;
  }
  return sharedConnectionTable.end();
}

// Does the table's part of a connect. A failure to open the port is returned (and stops the
// connect); anything else gives Success.
KvError OpenShared(KvlabDevice* device, const std::string& port) {
  const std::lock_guard<std::mutex> hold(tableLock);
  const std::string key = PortKey(port);
  const auto entry = sharedConnectionTable.find(key);
  if (entry != sharedConnectionTable.end()) {
    SharedPort& shared = entry->second;
    const bool holds = shared.holders.count(device) != 0;
    const KvError result = device->SerialOpen(&shared.connection);
    // A device that holds the connection already is connected once more (its SerialOpen
    // refuses to open a second one); another is counted once it has adopted it.
    if (holds || result == Success) ++shared.holders[device];
    return Success;
  }
  void* connection = nullptr;
  const KvError result = device->SerialOpen(&connection);
  if (result != Success) return result;
  // A device that takes no part in serial sharing leaves the value empty: nothing to count.
  if (connection == nullptr) return Success;
  try {
    SharedPort shared;
    shared.connection = connection;
    shared.holders[device] = 1;
    sharedConnectionTable.emplace(key, std::move(shared));
  } catch (...) {
    // Unrecorded, the connection could never be closed: close it now.
    device->SerialClose();
    return NoMemory;
  }
  return Success;
}

void CloseShared(KvlabDevice* device, const std::string& port) {
  const std::lock_guard<std::mutex> hold(tableLock);
  const auto entry = HeldEntry(device, PortKey(port));
  if (entry == sharedConnectionTable.end()) return;  // the device holds nothing here
  std::map<KvlabDevice*, unsigned>& holders = entry->second.holders;
  const auto mine = holders.find(device);
  if (--mine->second == 0) holders.erase(mine);
  // The last holder closes the connection, through the connection it holds.
  if (holders.empty()) {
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
