// Arbitrary texts as connection strings: first to the field splitters, whose results must put
// the text back together, then to the driver's factory, which must build a device from any of
// them (or refuse it with a code) and free it again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "connection_string.h"
#include "kvdevice/kv_device_i.h"

extern "C" uint32_t Kvlab_Create(const char* name, KvDeviceI** device);

namespace {

std::string Join(const std::vector<std::string>& parts, char separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  Check(Join(SplitString(bytes), ',') == bytes);
  const std::vector<std::string> pieces = SplitDotted(bytes);
  const std::string dotted = Join(pieces, '.');
  Check(dotted == bytes || dotted + "." == bytes);
  if (IsIpv4Address(bytes)) {
    Check(pieces.size() == 4 && bytes.size() <= 16);
    for (char c : bytes) Check((c >= '0' && c <= '9') || c == '.');
  }

  // The factory sees the text up to its first zero byte, as a C caller would pass it.
  const std::string text = bytes.c_str();
  KvDeviceI* device = nullptr;
  if (Kvlab_Create(text.c_str(), &device) == 0) {
    Check(device != nullptr);
    int index = 0;
    Check(device->GetDeviceInx(&index) == 0);
    const std::string port = device->GetSerialPortName();
    Check(device->GetConnType() != 0 || port.empty());
    device->Delete();
  }
  return 0;
}
