#pragma once

// The section of a device settings file that names the product and the device index; read by
// the driver path resolver, the device base class and the drivers alike.
inline constexpr char kDescriptionSection[] = "DeviceDecription";
inline constexpr char kProductNameKey[] = "ProductName";
inline constexpr char kDeviceInxKey[] = "DeviceInx";
