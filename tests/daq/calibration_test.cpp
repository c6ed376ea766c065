// Output correction points, their defaults and the conversions between codes and values.
#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include "kvdevice/kv_device.h"
#include "case_name.h"

namespace {

// Using-declarations lift the device's protected tables and channel count into public view, so
// each test writes the correction data directly instead of going through a device.
class CalibratedDevice : public KvDevice {
 public:
  CalibratedDevice() : KvDevice("RX4070") {}
  using KvDevice::AdFullCodes;
  using KvDevice::AdFullCodesI16;
  using KvDevice::AdFullValues;
  using KvDevice::AdZeroCodes;
  using KvDevice::AdZeroCodesI16;
  using KvDevice::AdZeroValues;
  using KvDevice::DaChCount;
  using KvDevice::DaPwlCodes;
  using KvDevice::DaPwlValues;
};

// A value that none of the expected codes or counts take, so any entry or count still holding it
// was never written by the call under test.
constexpr int kUntouched = -7;

TEST(PwlCount, IsTheNumberOfCorrectionPoints) {
  CalibratedDevice device;
  // A null out-pointer is refused before anything else is checked.
  EXPECT_EQ(device.DaGetPwlCount(nullptr), InvalidArgument);
  int count = kUntouched;
  EXPECT_EQ(device.DaGetPwlCount(&count), Success);
  EXPECT_EQ(count, 0);
  // The count follows the size of DaPwlCodes alone; the contents of the three points play no part.
  device.DaPwlCodes.assign(3, {1, 2});
  EXPECT_EQ(device.DaGetPwlCount(&count), Success);
  EXPECT_EQ(count, 3);
}

struct PwlCodeCase {
  const char* name;
  // gtest prints a case through PrintTo, so a failure shows the case name rather than the struct's
  // raw bytes.
  friend void PrintTo(const PwlCodeCase& c, std::ostream* out) { *out << c.name; }
  size_t points;
  unsigned point, count;
  bool nullCodes;
  KvError result;
  std::vector<int> codes;  // the three entries of the caller's array afterwards
};

class PwlCode : public testing::TestWithParam<PwlCodeCase> {};

TEST_P(PwlCode, GivesTheDefaultCodeOfThePointToEachChannel) {
  const PwlCodeCase& c = GetParam();
  CalibratedDevice device;
  // Two outputs, so a request for three channels exceeds the device and is refused.
  device.DaChCount = 2;
  // Codes of the table's own, to show that they are not what is returned.
  device.DaPwlCodes.assign(c.points, {111, 222});
  // One entry more than any case asks for, so a write past count channels would show up in the
  // third entry.
  std::vector<int> codes(3, kUntouched);
  EXPECT_EQ(device.DaGetPwlCode(c.point, c.count, c.nullCodes ? nullptr : codes.data()), c.result);
  EXPECT_EQ(codes, c.codes);
}

// A one-letter alias keeps the expected arrays in the case rows short enough to line up.
constexpr int U = kUntouched;

// The cases show that codes come from the three defaults rather than the table: a point must lie
// inside the table and below three, an empty table refuses even point 0, and zero channels
// succeeds while writing nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PwlCode,
    testing::Values(PwlCodeCase{"MiddlePoint", 3, 1, 2, false, Success, {32768, 32768, U}},
                    PwlCodeCase{"FirstPointOneChannel", 3, 0, 1, false, Success, {6553, U, U}},
                    PwlCodeCase{"LastPoint", 3, 2, 2, false, Success, {58982, 58982, U}},
                    PwlCodeCase{"NoChannels", 3, 0, 0, false, Success, {U, U, U}},
                    PwlCodeCase{"MoreChannelsThanOutputs", 3, 1, 3, false, InvalidArgument, {U, U, U}},
                    PwlCodeCase{"PointBeyondTable", 3, 3, 1, false, InvalidArgument, {U, U, U}},
                    PwlCodeCase{"NullCodes", 3, 1, 1, true, InvalidArgument, {U, U, U}},
                    PwlCodeCase{"PointWithoutDefault", 5, 3, 1, false, InvalidArgument, {U, U, U}},
                    PwlCodeCase{"EmptyTable", 0, 0, 1, false, InvalidArgument, {U, U, U}}),
    daqtest::CaseName());

TEST(DefaultPwl, CodesAreTenFiftyAndNinetyPercent) {
  CalibratedDevice device;
  std::vector<int> codes = device.GetDefaultPwlCodes();
  // 0x1999 is 6553, 0x8000 is 32768 and 0xE666 is 58982.
  EXPECT_EQ(codes, (std::vector<int>{0x1999, 0x8000, 0xE666}));
  // Changing the returned vector must not reach the device: the next call still yields 6553 at
  // point 0.
  codes[0] = 0;
  EXPECT_EQ(device.GetDefaultPwlCodes()[0], 6553) << "each call gives a new vector";
}

struct DefaultValuesCase {
  int rangeType;
  friend void PrintTo(const DefaultValuesCase& c, std::ostream* out) { *out << c.rangeType; }
  std::vector<double> values;
};

class DefaultPwlValues : public testing::TestWithParam<DefaultValuesCase> {};

TEST_P(DefaultPwlValues, FollowTheRangeType) {
  CalibratedDevice device;
  EXPECT_EQ(device.GetDefaultPwlValues(GetParam().rangeType), GetParam().values);
}

// Types 0 to 4 each have their own triple; 5, 7, -1 and INT_MIN all give type 0's -9000, 0, 9000.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultPwlValues,
                         testing::Values(DefaultValuesCase{0, {-9000.0, 0.0, 9000.0}},
                                         DefaultValuesCase{1, {-4000.0, 0.0, 4000.0}},
                                         DefaultValuesCase{2, {1000.0, 5000.0, 9000.0}},
                                         DefaultValuesCase{3, {500.0, 2500.0, 4500.0}},
                                         DefaultValuesCase{4, {2000.0, 10000.0, 18000.0}},
                                         DefaultValuesCase{5, {-9000.0, 0.0, 9000.0}},
                                         DefaultValuesCase{7, {-9000.0, 0.0, 9000.0}},
                                         DefaultValuesCase{-1, {-9000.0, 0.0, 9000.0}},
                                         DefaultValuesCase{INT_MIN, {-9000.0, 0.0, 9000.0}}));

constexpr double kInf = std::numeric_limits<double>::infinity();

// Output codes from values: along the built-in line without a table, along the table's
// segments with one; beyond either end the outer segments extend, and the code clamps.
struct ValueToCodeCase {
  const char* name;
  friend void PrintTo(const ValueToCodeCase& c, std::ostream* out) { *out << c.name; }
  std::vector<std::vector<double>> values;  // [point][channel]
  std::vector<std::vector<int>> codes;      // [point][channel]
  // Channel index into the inner vectors of values and codes.
  uint8_t ch;
  double value;
  int code;
};

class ValueToCode : public testing::TestWithParam<ValueToCodeCase> {};

TEST_P(ValueToCode, FollowsTheSegmentAndClamps) {
  const ValueToCodeCase& c = GetParam();
  CalibratedDevice device;
  // Empty vectors mean no table; a table of one point also falls back to the built-in line.
  device.DaPwlValues = c.values;
  device.DaPwlCodes = c.codes;
  EXPECT_EQ(device.DaValueToCode(c.ch, c.value), c.code);
}

using Values = std::vector<std::vector<double>>;
using Codes = std::vector<std::vector<int>>;
// Channel 0: the default codes at 1000, 5000 and 9000. Channel 1: 0 to 60000 over 0 to 20.
const Values kTableValues = {{1000.0, 0.0}, {5000.0, 10.0}, {9000.0, 20.0}};
const Codes kTableCodes = {{6553, 0}, {32768, 30000}, {58982, 60000}};
const Values kOnePointValues = {{5000.0}};
const Codes kOnePointCodes = {{32768}};

// The expected codes fit a truncated line through (1, 6553) and (9, 58982) with slope 6553.625: 5
// gives 32767.5, so 32767; 0.5 gives 3276.19, so 3276; 0 gives -0.625 and 10 gives 65535.625,
// which clamp to 0 and 65535.
INSTANTIATE_TEST_SUITE_P(
    Line, ValueToCode,
    testing::Values(ValueToCodeCase{"LowEnd", {}, {}, 0, 1.0, 6553},
                    ValueToCodeCase{"Middle", {}, {}, 0, 5.0, 32767},
                    ValueToCodeCase{"HighEnd", {}, {}, 0, 9.0, 58982},
                    ValueToCodeCase{"BelowLowEnd", {}, {}, 0, 0.5, 3276},
                    ValueToCodeCase{"ZeroClamps", {}, {}, 0, 0.0, 0},
                    ValueToCodeCase{"TenClamps", {}, {}, 0, 10.0, 65535},
                    ValueToCodeCase{"AboveClamps", {}, {}, 0, 10.5, 65535},
                    ValueToCodeCase{"NegativeClamps", {}, {}, 0, -1.0, 0},
                    ValueToCodeCase{"BeyondIntRangeHigh", {}, {}, 0, 1e300, 65535},
                    ValueToCodeCase{"BeyondIntRangeLow", {}, {}, 0, -1e300, 0},
                    ValueToCodeCase{"Infinite", {}, {}, 0, kInf, 65535},
                    ValueToCodeCase{"OnePointIsNoTable", kOnePointValues, kOnePointCodes, 0, 5.0, 32767}),
    daqtest::CaseName());

// Results truncate: 3000 lies halfway between 6553 and 32768, which gives 19660.5 and so 19660.
// 9500 extends the last segment at 6.5535 per unit, which gives 62258.75 and so 62258. 900 extends
// the first at 6.55375, which gives 5897.625 and so 5897. The expected 0 on the flat segment puts
// its NaN at the low clamp.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueToCode,
    testing::Values(ValueToCodeCase{"HalfwayFirstSegment", kTableValues, kTableCodes, 0, 3000.0, 19660},
                    ValueToCodeCase{"FirstPoint", kTableValues, kTableCodes, 0, 1000.0, 6553},
                    ValueToCodeCase{"MiddlePoint", kTableValues, kTableCodes, 0, 5000.0, 32768},
                    ValueToCodeCase{"HalfwaySecondSegment", kTableValues, kTableCodes, 0, 7000.0, 45875},
                    ValueToCodeCase{"LastPoint", kTableValues, kTableCodes, 0, 9000.0, 58982},
                    ValueToCodeCase{"ExtrapolatedAbove", kTableValues, kTableCodes, 0, 9500.0, 62258},
                    ValueToCodeCase{"ExtrapolatedBelow", kTableValues, kTableCodes, 0, 900.0, 5897},
                    ValueToCodeCase{"BelowClamps", kTableValues, kTableCodes, 0, 0.0, 0},
                    ValueToCodeCase{"AboveClamps", kTableValues, kTableCodes, 0, 12000.0, 65535},
                    ValueToCodeCase{"SecondChannel", kTableValues, kTableCodes, 1, 5.0, 15000},
                    ValueToCodeCase{"SecondChannelAbove", kTableValues, kTableCodes, 1, 21.0, 63000},
                    ValueToCodeCase{"SecondChannelClamps", kTableValues, kTableCodes, 1, 25.0, 65535},
                    // A segment without width divides by zero: NaN on it, infinities beside it.
                    ValueToCodeCase{"FlatSegmentOnIt", {{5.0}, {5.0}}, {{100}, {200}}, 0, 5.0, 0},
                    ValueToCodeCase{"FlatSegmentAbove", {{5.0}, {5.0}}, {{100}, {200}}, 0, 6.0, 65535},
                    ValueToCodeCase{"FlatSegmentBelow", {{5.0}, {5.0}}, {{100}, {200}}, 0, 4.0, 0}),
    daqtest::CaseName());

// Each channel maps linearly from its zero code and value to its full code and value, with no
// clamping.
TEST(AdCodeToValue, MapsAlongTheChannelsTwoPoints) {
  CalibratedDevice device;
  device.AdZeroCodes = {0.0, 100.0};
  device.AdFullCodes = {65535.0, 1100.0};
  device.AdZeroValues = {0.0, -5.0};
  device.AdFullValues = {10.0, 5.0};

  const int32_t codes0[] = {32768, 0, 65535, -65535};
  double values0[4] = {};
  EXPECT_EQ(device.AdCodeToValue(0, 4, codes0, values0), 4);
  // 32768 × 10 / 65535 gives 5.0000763, just above the midpoint because the span is 65535 codes,
  // not 65536.
  EXPECT_NEAR(values0[0], 5.000076295109483, 1e-12);
  EXPECT_DOUBLE_EQ(values0[1], 0.0);
  EXPECT_DOUBLE_EQ(values0[2], 10.0);
  // -65535 lies a full span below the zero code, so it gives -10.
  EXPECT_DOUBLE_EQ(values0[3], -10.0);

  const int32_t codes1[] = {600, 100, 1100, 0};
  double values1[4] = {};
  EXPECT_EQ(device.AdCodeToValue(1, 4, codes1, values1), 4);
  EXPECT_DOUBLE_EQ(values1[0], 0.0);
  EXPECT_DOUBLE_EQ(values1[1], -5.0);
  EXPECT_DOUBLE_EQ(values1[2], 5.0);
  // Channel 1 has 0.01 per code: code 0 is 100 below the zero code 100, and -5 - 1 gives -6.
  EXPECT_DOUBLE_EQ(values1[3], -6.0);

  double untouched = 42.0;
  // A count of zero returns 0 and writes nothing.
  EXPECT_EQ(device.AdCodeToValue(0, 0, codes0, &untouched), 0);
  EXPECT_EQ(untouched, 42.0);
}

TEST(AdCodeToValue, EqualCodesGiveInfinityWithoutFailing) {
  CalibratedDevice device;
  device.AdZeroCodes = {5.0};
  device.AdFullCodes = {5.0};
  device.AdZeroValues = {0.0};
  device.AdFullValues = {1.0};
  const int32_t code = 6;
  double value = 0.0;
  // Zero and full codes are equal, so (6 - 5) × 1 is divided by 0. The call still counts the code
  // as converted and stores +infinity.
  EXPECT_EQ(device.AdCodeToValue(0, 1, &code, &value), 1);
  EXPECT_EQ(value, kInf);
}

// The whole signed 16-bit span: its width, 65535, does not fit 16 bits.
TEST(AdCodeToValueI16, TakesCodeDifferencesBeyondSixteenBits) {
  // Only channel 1 is read. Its span runs from -32768 to 32767, and 65535 held in 16 bits would
  // wrap to -1.
  CalibratedDevice device;
  device.AdZeroCodesI16 = {0, -32768};
  device.AdFullCodesI16 = {0, 32767};
  device.AdZeroValues = {0.0, -10.0};
  device.AdFullValues = {0.0, 10.0};
  const int16_t codes[] = {-32768, 32767, 0, 16384};
  double values[4] = {};
  device.AdCodeToValueI16(1, 4, codes, values);
  EXPECT_DOUBLE_EQ(values[0], -10.0);
  EXPECT_DOUBLE_EQ(values[1], 10.0);
  // Code 0 lies 32768 above the zero code: -10 + 32768 × 20 / 65535 gives 0.0001526.
  EXPECT_NEAR(values[2], 0.00015259021896696422, 1e-12);
  // Code 16384 lies 49152 above the zero code, giving -10 + 15.000229.
  EXPECT_NEAR(values[3], 5.0002288853284504, 1e-12);

  double untouched = 42.0;
  // As in the 32-bit form, a count of zero leaves the output alone.
  device.AdCodeToValueI16(1, 0, codes, &untouched);
  EXPECT_EQ(untouched, 42.0);
}

}  // namespace
