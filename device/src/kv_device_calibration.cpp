// Calibration lists and the conversions between codes and values.
#include <algorithm>
#include <cmath>

#include "kvdevice/kv_device.h"

namespace {

constexpr int kMaxDaCode = 65535;

// Without a correction table, output values map along the line through these two points.
constexpr double kLineLowValue = 1.0;
constexpr int kLineLowCode = 6553;
constexpr double kLineHighValue = 9.0;
constexpr int kLineHighCode = 58982;

}  // namespace

KvError KvDevice::DaGetPwlCount(int* count) {
  if (!count) return InvalidArgument;
  *count = static_cast<int>(DaPwlCodes.size());
  return Success;
}

// Every channel is given the default code of the point, whatever the table holds.
KvError KvDevice::DaGetPwlCode(unsigned point, unsigned count, int* codes) {
  if (point >= DaPwlCodes.size()) return InvalidArgument;
  if (count > DaChCount) return InvalidArgument;
  if (!codes) return InvalidArgument;
  const std::vector<int> defaults = GetDefaultPwlCodes();
  if (point >= defaults.size()) return InvalidArgument;
  std::fill_n(codes, count, defaults[point]);
  return Success;
}

// Near 10 %, 50 % and 90 % of the 16-bit output range.
std::vector<int> KvDevice::GetDefaultPwlCodes() { return {0x1999, 0x8000, 0xE666}; }

std::vector<double> KvDevice::GetDefaultPwlValues(int rangeType) {
  switch (rangeType) {
    case 1: return {-4000.0, 0.0, 4000.0};
    case 2: return {1000.0, 5000.0, 9000.0};
    case 3: return {500.0, 2500.0, 4500.0};
    case 4: return {2000.0, 10000.0, 18000.0};
    default: return {-9000.0, 0.0, 9000.0};
  }
}

int KvDevice::AdCodeToValue(unsigned ch, unsigned count, const int32_t* codes, double* values) {
  const double zeroCode = AdZeroCodes[ch];
  const double fullCode = AdFullCodes[ch];
  const double zeroValue = AdZeroValues[ch];
  const double fullValue = AdFullValues[ch];
  for (unsigned i = 0; i < count; ++i) {
    values[i] = (codes[i] - zeroCode) * (fullValue - zeroValue) / (fullCode - zeroCode) + zeroValue;
  }
  return static_cast<int>(count);
}

void KvDevice::AdCodeToValueI16(unsigned ch, unsigned count, const int16_t* codes, double* values) {
  // The differences of two 16-bit codes need 17 bits: they are taken in int.
  const int zeroCode = AdZeroCodesI16[ch];
  const double codeSpan = AdFullCodesI16[ch] - zeroCode;
  const double zeroValue = AdZeroValues[ch];
  const double fullValue = AdFullValues[ch];
  for (unsigned i = 0; i < count; ++i) {
    values[i] = (codes[i] - zeroCode) * (fullValue - zeroValue) / codeSpan + zeroValue;
  }
}

int KvDevice::DaValueToCode(uint8_t ch, double value) {
  double lowValue = kLineLowValue, highValue = kLineHighValue;
  int lowCode = kLineLowCode, highCode = kLineHighCode;
  const size_t points = DaPwlCodes.size();
  if (points >= 2) {
    // The first segment that ends above the value; below the first point the first segment
    // extends, above the last point the last one.
    size_t upper = 1;
    while (upper < points - 1 && !(DaPwlValues[upper][ch] > value)) ++upper;
    lowValue = DaPwlValues[upper - 1][ch];
    highValue = DaPwlValues[upper][ch];
    lowCode = DaPwlCodes[upper - 1][ch];
    highCode = DaPwlCodes[upper][ch];
  }
  const double code = std::trunc((highCode - lowCode) * (value - lowValue) / (highValue - lowValue) + lowCode);
  // Compared as a double, so that results beyond the int range (and the NaN of a segment
  // without width) clamp instead of overflowing the conversion.
  if (!(code > 0.0)) return 0;
  if (code >= kMaxDaCode) return kMaxDaCode;
  return static_cast<int>(code);
}
