// Calls on a serial line that cannot be brought back in step, and the line shared by a module
// that has gone and one that works: a call that never goes out does not return sooner than a
// time-out could have happened, a call makes at most three step exchanges, and the working
// module's calls wait at most about one call of the other.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <atomic>
#include <thread>
#include <vector>

#include "conn_test_support.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using rx4070test::Device;
using Clock = std::chrono::steady_clock;

// The module answers no more writes of blocks, and every read with a bad checksum: no step
// read succeeds.
void LoseWritesAndSpoilReads(SimModule& module) {
  ModbusFault silent;
  silent.kind = ModbusFaultKind::Silent;
  silent.function = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
  silent.count = kForever;
  module.Faults().AddModbusFault(silent);
  for (const int function : {MODBUS_FC_READ_DISCRETE_INPUTS, MODBUS_FC_READ_HOLDING_REGISTERS}) {
    ModbusFault corrupt;
    corrupt.kind = ModbusFaultKind::Corrupt;
    corrupt.function = function;
    corrupt.count = kForever;
    module.Faults().AddModbusFault(corrupt);
  }
}

// Every step read is spoiled: each call makes three and no more, until none is left; after
// that nothing goes out, and a call refused so returns a time-out, but not before one could
// have happened, so that a caller that polls at once does not spin.
TEST(StepBound, ThreeStepReadsACallAndRefusedCallsTakeTheirTime) {
  SimLine sim(19200);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  LoseWritesAndSpoilReads(sim.one);
  const uint8_t block[2] = {0x00, 0x07};
  ASSERT_EQ(Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, block), 0x8000000Au);
  std::vector<size_t> perCall;
  for (int call = 0; call < 10; ++call) {
    const size_t before = sim.line.Frames().size();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, block), 0x8000000Au);
    // No answer could have come sooner than the time-out: none would have been this call's.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000)) << "call " << call;
    perCall.push_back(sim.line.Frames().size() - before);
    if (perCall.back() == 0 && perCall.size() > 1 && perCall[perCall.size() - 2] == 0) break;
  }
  // 16 step reads, three a call, then none.
  const std::vector<size_t> expected{3, 3, 3, 3, 3, 1, 0, 0};
  EXPECT_EQ(perCall, expected);
  Connect(device, false);
}

// Module 2 is switched off (it answers nothing) while a thread polls it back to back; module 1
// works. Every call of module 1 waits at most for the call of module 2 that holds the line
// when it asks, and maybe the one that ends as it asks: never for a run of them.
TEST(SharedLine, AWorkingModulesCallWaitsAtMostAboutOneCallOfAnother) {
  SimLine sim;
  Device one(sim.DeviceText(1));
  Device two(sim.DeviceText(2));
  ASSERT_EQ(Connect(one, true), Success);
  ASSERT_EQ(Connect(two, true), Success);
  ModbusFault off;
  off.kind = ModbusFaultKind::Silent;
  off.count = kForever;
  sim.two.Faults().AddModbusFault(off);
  std::atomic<bool> stop{false};
  std::atomic<int> deadCalls{0};
  std::thread poller([&] {
    uint8_t states[kChannelCount];
    while (!stop) {
      Kvlab_DiReadOnce(two.handle(), 0, kChannelCount, states);
      ++deadCalls;
    }
  });
  // Bounded: the poller's calls end within a few response time-outs each.
  for (int wait = 0; wait < 200 && deadCalls < 2; ++wait) std::this_thread::sleep_for(50ms);
  ASSERT_GE(deadCalls, 2);
  int most = 0;
  for (int call = 0; call < 6; ++call) {
    const int before = deadCalls;
    uint8_t bytes[2];
    EXPECT_EQ(Kvlab_MDReadfn3(one.handle(), kReadWatchdog, sizeof bytes, bytes), Success) << "call " << call;
    EXPECT_EQ(bytes[1], 1);
    most = std::max(most, deadCalls - before);
  }
  stop = true;
  poller.join();
  EXPECT_LE(most, 2) << "calls of the module that is off while one call of the working module waited";
  Connect(one, false);
  Connect(two, false);
}

// A module that was off long enough to use every step read (here: it lost a write and spoiled
// every read), then is switched on again, on a line with noise bursts now and then, or beside a
// working module that sends a bad checksum in one answer of 50 while another thread polls it.
// The application polls the module back to back; it is back within a few response time-outs
// of its last request, with its own answer.
struct ComeBackCase {
  const char* name;
  std::chrono::milliseconds noiseEvery;  // zero: none
  bool besideAModuleWithErrors;
};
void PrintTo(const ComeBackCase& c, std::ostream* out) { *out << c.name; }

class ModuleSwitchedOnAgain : public testing::TestWithParam<ComeBackCase> {};

TEST_P(ModuleSwitchedOnAgain, IsBackWithinAFewResponseTimeOuts) {
  const ComeBackCase& c = GetParam();
  SimLine sim(19200);
  Device one(sim.DeviceText(1));
  Device two(sim.DeviceText(2));
  ASSERT_EQ(Connect(one, true), Success);
  ASSERT_EQ(Connect(two, true), Success);
  std::atomic<bool> stop{false};
  std::atomic<int> wrongOfOne{0};
  std::thread other;
  if (c.besideAModuleWithErrors) {
    other = std::thread([&] {
      for (int call = 0; !stop; ++call) {
        if (call % 50 == 0) {
          ModbusFault corrupt;
          corrupt.kind = ModbusFaultKind::Corrupt;
          sim.one.Faults().AddModbusFault(corrupt);
        }
        uint8_t bytes[2] = {};
        if (Kvlab_MDReadfn3(one.handle(), kReadWatchdog, sizeof bytes, bytes) == Success && bytes[1] != 1) ++wrongOfOne;
      }
    });
  }
  if (c.noiseEvery.count() > 0) sim.line.SetNoise(c.noiseEvery, 3);
  LoseWritesAndSpoilReads(sim.two);
  const uint8_t block[2] = {0x00, 0x07};
  ASSERT_EQ(Kvlab_MDWritefn16(two.handle(), kWriteDhcpTime, 2, block), 0x8000000Au);
  // Every step read is used up: a call sends none.
  bool usedUp = false;
  for (int call = 0; call < 12 && !usedUp; ++call) {
    const size_t before = sim.two.Log().Events(EventKind::Modbus).size();
    EXPECT_EQ(Kvlab_MDWritefn16(two.handle(), kWriteDhcpTime, 2, block), 0x8000000Au);
    usedUp = sim.two.Log().Events(EventKind::Modbus).size() == before;
  }
  ASSERT_TRUE(usedUp);
  sim.two.Faults().Clear();  // switched on again
  const Clock::time_point switchedOn = Clock::now();

  KvError result = Timeout;
  uint8_t bytes[2] = {};
  const Clock::time_point end = Clock::now() + 20s;  // bounded: five response time-outs are due
  while (result != Success && Clock::now() < end) {
    result = Kvlab_MDReadfn3(two.handle(), kReadWatchdog, sizeof bytes, bytes);
  }
  const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - switchedOn);
  stop = true;
  if (other.joinable()) other.join();
  sim.line.SetNoise(0ms, 0);
  EXPECT_EQ(result, Success) << "not back " << back.count() << " ms after it was switched on";
  RecordProperty("back_ms", static_cast<int>(back.count()));
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(wrongOfOne, 0);
  Connect(one, false);
  Connect(two, false);
}

INSTANTIATE_TEST_SUITE_P(Lines, ModuleSwitchedOnAgain,
                         testing::Values(ComeBackCase{"NoiseEverySecond", 1000ms, false},
                                         ComeBackCase{"NoiseEveryThreeSeconds", 3000ms, false},
                                         ComeBackCase{"BesideAModuleWithErrors", 0ms, true}),
                         [](const testing::TestParamInfo<ComeBackCase>& param) { return std::string(param.param.name); });

}  // namespace
