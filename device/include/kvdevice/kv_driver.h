#pragma once
#include <cstdint>

#include "kvdevice/kv_device_i.h"

// Every driver plug-in exports one function under this name: it builds a device object from
// the text the application gave to Kvlab_Create and writes it through device. Returns 0 or a
// KvError code; on failure device is not written.
extern "C" {
typedef uint32_t (*KvDriverFactory)(const char* name, KvDeviceI** device);
}
inline constexpr const char kDriverFactoryName[] = "Kvlab_Create";
