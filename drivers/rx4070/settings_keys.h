#pragma once

#include "common/device_settings_keys.h"

// Sections and keys of the device settings file beyond those every device has.
inline constexpr char kConnTypeKey[] = "ConnType";

inline constexpr char kNetSection[] = "NetSet";
inline constexpr char kIpKey[] = "IP";
inline constexpr char kCmdPortKey[] = "CmdPort";
inline constexpr char kNeedConnectKey[] = "NeedConnect";

inline constexpr char kSerialSection[] = "SerialSet";
inline constexpr char kPortNameKey[] = "SPName";
inline constexpr char kBaudRateKey[] = "BuadRate";
inline constexpr char kStopBitsKey[] = "StopBits";
inline constexpr char kParityKey[] = "ParityBit";
