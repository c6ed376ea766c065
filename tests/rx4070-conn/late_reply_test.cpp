// A module on a serial line that answers one request late, later than the time-out by various
// amounts, while it takes the requests that come meanwhile and answers them afterwards in order
// or loses them. On a serial line nothing in a reply names its request, so the driver has to
// bring the line back in step: no later request may be answered with another request's data.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "conn_test_support.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using rx4070test::Device;

constexpr int kHalf = kChannelCount / 2;
constexpr int kRequestsAfter = 1000;

struct LateCase {
  const char* name;
  std::chrono::milliseconds late;
  bool losesRequestsWhileLate;
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class LateReplyOnALine : public ::testing::TestWithParam<LateCase> {};

// The late request reads inputs 0-19; the requests after it alternate between inputs 20-39 and
// 0-19, one shape with different right answers, so an answer taken for the wrong request shows.
TEST_P(LateReplyOnALine, NoRequestIsAnsweredWithAnotherRequestsData) {
  const LateCase& c = GetParam();
  SimLine sim(115200);
  std::array<uint8_t, kChannelCount> inputs{};
  for (int i = 0; i < kChannelCount; ++i) inputs[static_cast<size_t>(i)] = i < kHalf ? (i % 3 == 0) : (i % 2 == 0);
  ASSERT_FALSE(std::equal(inputs.begin(), inputs.begin() + kHalf, inputs.begin() + kHalf));
  sim.one.State().SetInputs(inputs);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);

  ModbusFault late;
  late.kind = ModbusFaultKind::Delay;
  late.function = MODBUS_FC_READ_DISCRETE_INPUTS;
  late.address = 0;
  late.delay = c.late;
  late.losesRequestsWhileLate = c.losesRequestsWhileLate;
  sim.one.Faults().AddModbusFault(late);
  uint8_t states[kHalf] = {};
  ASSERT_EQ(Kvlab_DiReadOnce(device.handle(), 0, kHalf, states), 0x8000000Au);

  std::vector<int> failed;
  std::vector<int> wrong;
  for (int i = 0; i < kRequestsAfter; ++i) {
    const int start = i % 2 == 0 ? kHalf : 0;
    std::fill(std::begin(states), std::end(states), 0xEE);
    if (Kvlab_DiReadOnce(device.handle(), start, kHalf, states) != Success) {
      failed.push_back(i);
    } else if (!std::equal(std::begin(states), std::end(states), inputs.begin() + start)) {
      wrong.push_back(i);
    }
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " answers of another request, the first after request "
                             << (wrong.empty() ? -1 : wrong.front());
  EXPECT_LE(failed.size(), 2u);
  EXPECT_TRUE(std::all_of(failed.begin(), failed.end(), [](int i) { return i < 2; }))
      << "a failure after the first two requests: " << (failed.empty() ? -1 : failed.back());
  Connect(device, false);
}

// Two modules on the line. The late answer of one, already waiting on the line when the other
// is asked, is discarded before that request goes out.
TEST(LateReplyOnALineOfTwo, AnotherModulesLateAnswerWaitingOnTheLineIsDiscarded) {
  SimLine sim;
  Device one(sim.DeviceText(1));
  Device two(sim.DeviceText(2));
  ASSERT_EQ(Connect(one, true), Success);
  ASSERT_EQ(Connect(two, true), Success);
  ModbusFault late;
  late.kind = ModbusFaultKind::Delay;
  late.delay = 1500ms;
  sim.two.Faults().AddModbusFault(late);
  const size_t answers = sim.line.AnswersSent();
  uint8_t bytes[2] = {};
  ASSERT_EQ(Kvlab_MDReadfn3(two.handle(), kReadWatchdog, 2, bytes), 0x8000000Au);
  ASSERT_TRUE(sim.line.WaitForAnswers(answers + 1, kEventWait));  // it is on the line now

  ASSERT_EQ(Kvlab_MDReadfn3(one.handle(), kReadWatchdog, 2, bytes), Success);
  EXPECT_EQ(bytes[1], 1);
  ASSERT_EQ(Kvlab_MDReadfn3(two.handle(), kReadWatchdog, 2, bytes), Success);
  EXPECT_EQ(bytes[1], 2);
  Connect(one, false);
  Connect(two, false);
}

// A request fails on the other module's late answer (its slave id is refused), and its own
// answer comes later still: the module is out of step all the same, and that answer is not
// taken for its next request's.
TEST(LateReplyOnALineOfTwo, AnAnswerBehindAnotherModulesLateAnswerIsTakenForNothing) {
  SimLine sim;
  std::array<uint8_t, kChannelCount> inputs{};
  for (size_t i = 0; i < inputs.size(); i += 2) inputs[i] = 1;
  inputs[0] = 0;
  sim.one.State().SetInputs(inputs);
  Device one(sim.DeviceText(1));
  Device two(sim.DeviceText(2));
  ASSERT_EQ(Connect(one, true), Success);
  ASSERT_EQ(Connect(two, true), Success);
  ModbusFault late;
  late.kind = ModbusFaultKind::Delay;
  late.delay = 1500ms;  // comes while the request of module 1 waits
  sim.two.Faults().AddModbusFault(late);
  late.delay = 2000ms;  // comes after the library gave up on the foreign answer and flushed
  sim.one.Faults().AddModbusFault(late);

  DebugLines debug;
  uint8_t bytes[2] = {};
  ASSERT_EQ(Kvlab_MDReadfn3(two.handle(), kReadWatchdog, 2, bytes), 0x8000000Au);
  uint8_t states[kHalf] = {};
  EXPECT_NE(Kvlab_DiReadOnce(one.handle(), kHalf, kHalf, states), Success);
  for (int i = 0; i < 4; ++i) {
    const int start = i % 2 == 0 ? 0 : kHalf;
    std::fill(std::begin(states), std::end(states), 0xEE);
    ASSERT_EQ(Kvlab_DiReadOnce(one.handle(), start, kHalf, states), Success) << i << "\n" << debug.Text();
    EXPECT_TRUE(std::equal(std::begin(states), std::end(states), inputs.begin() + start)) << i;
  }
  Connect(one, false);
  Connect(two, false);
}

// The exchange that brings the line back in step is answered late too, and the reads after it
// have the shape of a read of the module's version text (18 bytes with function 3), of two
// other blocks: a late answer to one exchange must not pass for the answer to the next exchange,
// nor to a later read.
struct StepCase {
  const char* name;
  std::chrono::milliseconds stepLate;  // how late the first exchange after the time-out is answered
  bool losesRequestsWhileLate;
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class LateStepExchange : public ::testing::TestWithParam<StepCase> {};

TEST_P(LateStepExchange, ItsAnswerIsTakenForNothing) {
  const StepCase& c = GetParam();
  SimLine sim(19200);
  const std::vector<uint8_t> net = BlockStart(sim.one, kReadNetInfo, 18);
  const std::vector<uint8_t> serialNo = BlockStart(sim.one, kReadSerialNo, 18);
  ASSERT_NE(net, serialNo);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);

  ModbusFault late;
  late.kind = ModbusFaultKind::Delay;
  late.function = MODBUS_FC_READ_HOLDING_REGISTERS;
  late.address = kReadNetInfo;
  late.delay = 1500ms;
  late.losesRequestsWhileLate = c.losesRequestsWhileLate;
  sim.one.Faults().AddModbusFault(late);
  late.address = -1;  // then whatever function-3 request the module takes next
  late.delay = c.stepLate;
  sim.one.Faults().AddModbusFault(late);
  uint8_t bytes[18] = {};
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadNetInfo, sizeof bytes, bytes), 0x8000000Au);

  std::vector<int> failed;
  std::vector<int> wrong;
  for (int i = 0; i < 100; ++i) {
    const bool serial = i % 2 == 0;
    std::fill(std::begin(bytes), std::end(bytes), 0xEE);
    const KvError result = Kvlab_MDReadfn3(device.handle(), serial ? kReadSerialNo : kReadNetInfo, sizeof bytes, bytes);
    if (result != Success) {
      failed.push_back(i);
    } else if (std::vector<uint8_t>(std::begin(bytes), std::end(bytes)) != (serial ? serialNo : net)) {
      wrong.push_back(i);
    }
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " answers of another request, the first after request "
                             << (wrong.empty() ? -1 : wrong.front());
  EXPECT_TRUE(std::all_of(failed.begin(), failed.end(), [](int i) { return i < 2; }))
      << failed.size() << " failures, the last after request " << (failed.empty() ? -1 : failed.back());
  Connect(device, false);
}

INSTANTIATE_TEST_SUITE_P(
    Delays, LateStepExchange,
    ::testing::Values(StepCase{"Late300msOthersAnsweredAfter", 300ms, false},
                      StepCase{"Late1500msOthersAnsweredAfter", 1500ms, false},
                      StepCase{"Late1500msOthersLost", 1500ms, true}),
    [](const ::testing::TestParamInfo<StepCase>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Delays, LateReplyOnALine,
    ::testing::Values(LateCase{"Late1500msOthersAnsweredAfter", std::chrono::milliseconds(1500), false},
                      LateCase{"Late2100msOthersAnsweredAfter", std::chrono::milliseconds(2100), false},
                      LateCase{"Late2600msOthersAnsweredAfter", std::chrono::milliseconds(2600), false},
                      LateCase{"Late3500msOthersAnsweredAfter", std::chrono::milliseconds(3500), false},
                      LateCase{"Late1500msOthersLost", std::chrono::milliseconds(1500), true},
                      LateCase{"Late2100msOthersLost", std::chrono::milliseconds(2100), true},
                      LateCase{"Late2600msOthersLost", std::chrono::milliseconds(2600), true},
                      LateCase{"Late3500msOthersLost", std::chrono::milliseconds(3500), true}),
    [](const ::testing::TestParamInfo<LateCase>& param) { return std::string(param.param.name); });

}  // namespace
