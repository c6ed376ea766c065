// The computer's own IPv4 addresses and its serial ports, as lists rebuilt on request and served
// by index. Callers use these exports from one thread at a time.
#define KVLAB_BUILDING_LIBRARY
#include "local_ports.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kvlab/kvlab.h"
#include "platform/local_addresses.h"
#include "platform/serial_ports.h"

namespace {

constexpr size_t kTextBuffer = 256;

std::vector<std::string>& SerialPortList() {
  static std::vector<std::string> list;
  return list;
}

// Probed again on every call: the index a caller passes refers to this very scan.
void ScanSerialPorts() {
  SerialPortList() = platform::ProbeSerialPorts(platform::SerialDeviceFolder());
}

}  // namespace

std::vector<std::string>& LocalAddressList() {
  static std::vector<std::string> list;
  return list;
}

extern "C" {

KVLAB_API int Kvlab_NetGetLocalCount(void) {
  try {
    std::vector<std::string> addresses;
    platform::LocalIpv4Addresses(addresses);
    LocalAddressList().swap(addresses);
  } catch (const std::bad_alloc&) {
    LocalAddressList().clear();
  }
  return static_cast<int>(LocalAddressList().size());
}

KVLAB_API KvError Kvlab_NetGetLocalInfo(unsigned int index, char* text) {
  if (text == nullptr) return InvalidArgument;
  const auto& list = LocalAddressList();
  if (index >= list.size()) {
    *text = '\0';
    return InvalidArgument;
  }
  const std::string& address = list[index];
  if (address.size() >= kTextBuffer) return BufferTooSmall;
  std::memcpy(text, address.c_str(), address.size() + 1);
  return Success;
}

KVLAB_API int Kvlab_SerialGetPortCount(void) {
  try {
    ScanSerialPorts();
  } catch (const std::bad_alloc&) {
    SerialPortList().clear();
  }
  return static_cast<int>(SerialPortList().size());
}

KVLAB_API KvError Kvlab_SerialGetPortName(unsigned int index, char* name) {
  try {
    ScanSerialPorts();
  } catch (const std::bad_alloc&) {
    SerialPortList().clear();
    return NoMemory;
  }
  const auto& list = SerialPortList();
  if (index >= list.size()) return InvalidArgument;
  const std::string& port = list[index];
  if (port.size() >= kTextBuffer) return BufferTooSmall;
  if (name == nullptr) return InvalidArgument;
  std::memset(name, 0, kTextBuffer);
  std::memcpy(name, port.data(), port.size());
  return Success;
}

}  // extern "C"
