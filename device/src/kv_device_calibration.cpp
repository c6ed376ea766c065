// Calibration lists and the conversions between codes and values.
#include "kvdevice/kv_device.h"

KvError KvDevice::DaGetPwlCount(int*) { return NotSupported; }
KvError KvDevice::DaGetPwlCode(unsigned, unsigned, int*) { return NotSupported; }
std::vector<int> KvDevice::GetDefaultPwlCodes() { return {}; }
std::vector<double> KvDevice::GetDefaultPwlValues(int) { return {}; }
int KvDevice::AdCodeToValue(unsigned, unsigned, const int32_t*, double*) { return 0; }
void KvDevice::AdCodeToValueI16(unsigned, unsigned, const int16_t*, double*) {}
int KvDevice::DaValueToCode(uint8_t, double) { return 0; }
