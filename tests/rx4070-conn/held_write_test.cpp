// A calling thread held up between its look at the line and the write of its request (taken
// off the CPU on a busy machine), while a module's copy of the answer before comes in: the
// copy is on the line when the request goes out, and it must not pass for the answer, however
// long ago the call began. Reads of the inputs and writes of the outputs, at 9600 and 115200
// baud; the module answers each request twice, the copy 2 ms after the answer.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <array>
#include <string>

#include "conn_test_support.h"
#include "held_write.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using namespace std::chrono_literals;

struct HeldCase {
  const char* name;
  int baud;
  std::chrono::milliseconds holdFor;  // longer than the whole exchange takes on the line
  bool writes;
};
void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class HeldWrite : public testing::TestWithParam<HeldCase> {};

// The inputs (or outputs) of call k, different every call.
std::array<uint8_t, kChannelCount> PatternOf(int call) {
  std::array<uint8_t, kChannelCount> states{};
  for (int i = 0; i < kChannelCount; ++i) states[static_cast<size_t>(i)] = (i + call) % 5 == 0;
  return states;
}

TEST_P(HeldWrite, ACopyThatCameMeanwhileIsNoAnswer) {
  const HeldCase& c = GetParam();
  SimLine sim(c.baud);
  rx4070test::Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  const int function = c.writes ? MODBUS_FC_WRITE_MULTIPLE_COILS : MODBUS_FC_READ_DISCRETE_INPUTS;
  // Every answer comes twice: the copy of one call's answer comes while the next call's thread
  // is held up before its write.
  ModbusFault twice;
  twice.kind = ModbusFaultKind::Duplicate;
  twice.function = function;
  twice.delay = 2ms;
  twice.count = kForever;
  sim.one.Faults().AddModbusFault(twice);
  constexpr int kCalls = 10;
  int wrong = 0;
  int failed = 0;
  for (int call = 0; call < kCalls; ++call) {
    const auto pattern = PatternOf(call);
    if (call > 0) HoldNextWrite(sim.line.DevicePath(), c.holdFor);
    KvError result;
    bool right;
    if (c.writes) {
      result = Kvlab_DoWriteOnce(device.handle(), 0, kChannelCount, pattern.data());
      right = sim.one.State().Outputs() == pattern;
    } else {
      sim.one.State().SetInputs(pattern);
      uint8_t states[kChannelCount];
      std::fill(std::begin(states), std::end(states), 0xEE);
      result = Kvlab_DiReadOnce(device.handle(), 0, kChannelCount, states);
      right = std::equal(std::begin(states), std::end(states), pattern.begin());
    }
    if (result != Success) {
      ++failed;
    } else if (!right) {
      ++wrong;
    }
  }
  RecordProperty("wrong", wrong);
  RecordProperty("held", HeldWrites());
  EXPECT_EQ(wrong, 0) << failed << " failed";
  EXPECT_LE(failed, 1);
  Connect(device, false);
}

INSTANTIATE_TEST_SUITE_P(
    ThreadHeldBeforeItsWrite, HeldWrite,
    testing::Values(HeldCase{"At9600Reads", 9600, 40ms, false}, HeldCase{"At9600Writes", 9600, 40ms, true},
                    HeldCase{"At115200Reads", 115200, 5ms, false}, HeldCase{"At115200Writes", 115200, 5ms, true}),
    [](const testing::TestParamInfo<HeldCase>& param) { return std::string(param.param.name); });

}  // namespace
