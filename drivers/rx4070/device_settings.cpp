// The device settings file: the device's connection settings in its IniData, written whole by
// SaveDeviceSet (keys this driver does not know included) and read back while a device is made
// from such a file.
#include <string>

#include "common/leading_int.h"
#include "rx4070_dev.h"
#include "settings_keys.h"

KvError RX4070Dev::SaveDeviceSet(const std::string& path) {
  // The keeper's connect writes DeviceInx under the connection lock, and the base's save below
  // reads it once more: the whole save runs under it.
  std::lock_guard<FairMutex> lock(ConnectionLock);
  IniData.SetValue(kDescriptionSection, kDeviceInxKey, std::to_string(DeviceInx));
  IniData.SetValue(kDescriptionSection, kConnTypeKey, std::to_string(ConnType));
  IniData.SetValue(kNetSection, kIpKey, IP);
  IniData.SetValue(kNetSection, kCmdPortKey, std::to_string(CmdPort));
  IniData.SetValue(kNetSection, kNeedConnectKey, NeedConnectFlag ? "1" : "0");
  IniData.SetValue(kSerialSection, kPortNameKey, SPName);
  IniData.SetValue(kSerialSection, kBaudRateKey, std::to_string(BuadRate));
  IniData.SetValue(kSerialSection, kStopBitsKey, std::to_string(StopBits));
  IniData.SetValue(kSerialSection, kParityKey, std::string(1, ParityBit));
  return KvDevice::SaveDeviceSet(path);
}

// A key that is missing or empty leaves its field as it is. Nothing is range-checked, and the
// need-connect flag is only remembered: connecting is left to NeedConnect.
void RX4070Dev::LoadDeviceSet() {
  const auto read = [this](const char* section, const char* key, auto apply) {
    const std::string value = IniData.GetValue(section, key, "");
    if (!value.empty()) apply(value);
  };
  read(kDescriptionSection, kDeviceInxKey, [this](const std::string& v) { DeviceInx = ReadLeadingInt(v); });
  read(kDescriptionSection, kConnTypeKey, [this](const std::string& v) { ConnType = ReadLeadingInt(v); });
  read(kNetSection, kIpKey, [this](const std::string& v) { IP = v; });
  read(kNetSection, kCmdPortKey, [this](const std::string& v) { CmdPort = ReadLeadingInt(v); });
  read(kNetSection, kNeedConnectKey,
       [this](const std::string& v) { NeedConnectFlag = (ReadLeadingInt(v) & 0xFF) != 0; });
  read(kSerialSection, kPortNameKey, [this](const std::string& v) { SPName = v; });
  read(kSerialSection, kBaudRateKey, [this](const std::string& v) { BuadRate = ReadLeadingInt(v); });
  read(kSerialSection, kStopBitsKey, [this](const std::string& v) { StopBits = ReadLeadingInt(v); });
  read(kSerialSection, kParityKey, [this](const std::string& v) { ParityBit = v[0]; });

  if (ConnType == 0) SPName.clear();
}
