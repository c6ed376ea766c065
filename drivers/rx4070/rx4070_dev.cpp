#include "rx4070_dev.h"

#include <cstring>

#include "settings_keys.h"

namespace {

constexpr char kDriverVersion[] = "25.07.06.1014";
constexpr size_t kVersionBuffer = 64;

}  // namespace

RX4070Dev::RX4070Dev(const std::string& name) : KvDevice(name) {
  // The module's Modbus slave id; what the base read from the text is not kept.
  DeviceInx = 1;
  ConnType = 0;
  LastError = Success;

  if (!IniData.path().empty()) {
    LoadDeviceSet();
  } else if (!NamedByProduct) {
    // A settings file that could not be read makes no device: one of default settings would
    // write them over the file at its next save.
    throw IniFileError;
  } else {
    ApplyConnectionString(name);
  }

  if (NamedByProduct) {
    IniPath = DriverFolder + IniData.GetValue(kDescriptionSection, kProductNameKey, "") + "_" + IP + ".ini";
  }
}

RX4070Dev::~RX4070Dev() {
  StopKeeper();
  // A network device's own connection that the caller left open is not leaked; a serial
  // line's may be in use by the port's other devices and stays.
  NetClose();
}

std::string RX4070Dev::GetSerialPortName() { return SPName; }

KvError RX4070Dev::GetDeviceInx(int* index) {
  if (index == nullptr) return InvalidArgument;
  // The keeper's connect writes it under this lock.
  std::lock_guard<FairMutex> lock(ConnectionLock);
  *index = DeviceInx;
  return Success;
}

KvError RX4070Dev::GetDevDllVersion(char* text) {
  if (text == nullptr) return NoMemory;
  std::memset(text, 0, kVersionBuffer);
  std::memcpy(text, kDriverVersion, sizeof kDriverVersion);
  return Success;
}

// A fixed answer, whatever the settings file holds. Bytes 5 to 7 stay as the caller left them.
KvError RX4070Dev::GetIniProductName(char* text) {
  if (text == nullptr) return InvalidArgument;
  std::memcpy(text, "TEST", 5);
  text[8] = '\0';
  return Success;
}
