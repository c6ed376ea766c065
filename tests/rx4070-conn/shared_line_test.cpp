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

}  // namespace
