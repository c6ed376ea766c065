#pragma once

// Sections and keys of the device settings file.
inline constexpr char kDescriptionSection[] = "DeviceDecription";
inline constexpr char kProductNameKey[] = "ProductName";
inline constexpr char kDeviceInxKey[] = "DeviceInx";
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
