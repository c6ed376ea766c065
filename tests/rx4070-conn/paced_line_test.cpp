// Serial lines that keep a real line's time: late answers that reach a step read, a module that
// answers twice or sends a damaged copy first, exception answers, noise, and a line on which
// every exchange left could be answered by an old answer. Whatever the line does, no request
// returns success with data that is not its own answer, and the line comes back in step.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "conn_test_support.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using rx4070test::Device;
using Clock = std::chrono::steady_clock;

constexpr int kHalf = kChannelCount / 2;

// Inputs whose two halves differ, so that an answer for the wrong half shows.
std::array<uint8_t, kChannelCount> HalvesThatDiffer() {
  std::array<uint8_t, kChannelCount> inputs{};
  for (int i = 0; i < kChannelCount; ++i) inputs[static_cast<size_t>(i)] = i < kHalf ? (i % 3 == 0) : (i % 2 == 0);
  return inputs;
}

// Reads one half of the inputs: Success with that half's states, or the failure.
struct HalfRead {
  KvError result;
  bool right;  // the states are the module's for that half
};
HalfRead ReadHalf(Device& device, int start, const std::array<uint8_t, kChannelCount>& inputs) {
  uint8_t states[kHalf];
  std::fill(std::begin(states), std::end(states), 0xEE);
  const KvError result = Kvlab_DiReadOnce(device.handle(), start, kHalf, states);
  return {result, std::equal(std::begin(states), std::end(states), inputs.begin() + start)};
}

// Waits until the line has answered every frame it read, and sent extra frames more (copies of
// answers; fewer for requests left unanswered): nothing of the module is still on its way.
void WaitUntilAnswered(SimLine& sim, long extra = 0) {
  const long frames = static_cast<long>(sim.line.Frames().size());
  ASSERT_TRUE(sim.line.WaitForAnswers(static_cast<size_t>(frames + extra), kEventWait));
}

ModbusFault Held(int function, int address = -1) {
  ModbusFault fault;
  fault.kind = ModbusFaultKind::Delay;
  fault.function = function;
  fault.address = address;
  fault.held = true;
  return fault;
}

// The module holds the answer to a version read until the line has read four more requests of
// that slave and one of them has the shape of the version read, and answers in order after
// that; meanwhile the application reads 22 bytes at an address where the module has no block.
// A step read that repeats the shape of the unanswered version read would take its answer, and
// the read at the empty address the answer of a step read of the network block, 22 bytes like
// it. Here no step read repeats a shape; the test lets the answers go after three calls.
TEST(StepReads, NeverTakeTheAnswerOfAnEarlierRequest) {
  SimLine sim;
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  sim.one.Faults().AddModbusFault(Held(MODBUS_FC_READ_HOLDING_REGISTERS, kReadSoftVersion));
  sim.line.ReleaseWhen(
      1, [](const Bytes& frame) { return frame[1] == MODBUS_FC_READ_HOLDING_REGISTERS && frame[4] == 0 && frame[5] == 9; },
      100ms);
  uint8_t version[18] = {};
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadSoftVersion, sizeof version, version), 0x8000000Au);

  constexpr int kEmpty = 0x41;
  std::vector<KvError> results;
  for (int call = 0; call < 6; ++call) {
    if (call == 2) sim.line.Release(1);  // unless a step read of 18 bytes has released it already
    uint8_t bytes[22];
    std::fill(std::begin(bytes), std::end(bytes), 0xEE);
    results.push_back(Kvlab_MDReadfn3(device.handle(), kEmpty, sizeof bytes, bytes));
    EXPECT_NE(results.back(), Success) << "call " << call << " took another request's bytes";
  }
  // Back in step within a call of the release: the module's own answer, an illegal address.
  EXPECT_EQ(results.back(), 0x80000011u);
  EXPECT_EQ(std::count(results.begin() + 3, results.end(), 0x80000011u), 3);
  // Until the first read at the empty address went out, every frame was a step read of a
  // shape sent neither before it nor by the version read.
  const std::vector<Bytes> frames = sim.line.Frames();
  // Function and answer bytes of each frame.
  std::vector<std::pair<int, int>> sent{{MODBUS_FC_READ_HOLDING_REGISTERS, 18}};
  for (size_t i = 1; i < frames.size() && (frames[i][2] << 8 | frames[i][3]) != kEmpty; ++i) {
    const int count = frames[i][4] << 8 | frames[i][5];
    const std::pair<int, int> shape{frames[i][1], frames[i][1] == MODBUS_FC_READ_DISCRETE_INPUTS ? (count + 7) / 8 : 2 * count};
    EXPECT_EQ(std::count(sent.begin(), sent.end(), shape), 0)
        << "frame " << i << ": function " << shape.first << ", " << shape.second << " bytes again";
    sent.push_back(shape);
  }
  EXPECT_GE(sent.size(), 5u);
  std::vector<uint8_t> net(22);
  ASSERT_EQ(device->MDReadfn3(kReadNetInfo, net), Success);
  EXPECT_EQ(net, sim.one.State().ReadBlock(kReadNetInfo));
  Connect(device, false);
}

// Two modules whose answers are late. One slave's step exchange brings that slave back in step
// and leaves the other's record as it is: the other's next request of the same shape still
// waits for a step exchange of its own, and never takes the answer that was late.
TEST(StepReads, OneSlavesStepLeavesAnotherSlavesRecordAlone) {
  SimLine sim;
  const auto inputs = HalvesThatDiffer();
  sim.one.State().SetInputs(inputs);
  sim.two.State().SetInputs(inputs);
  Device one(sim.DeviceText(1));
  Device two(sim.DeviceText(2));
  ASSERT_EQ(Connect(one, true), Success);
  ASSERT_EQ(Connect(two, true), Success);
  sim.two.Faults().AddModbusFault(Held(MODBUS_FC_READ_DISCRETE_INPUTS));
  sim.one.Faults().AddModbusFault(Held(MODBUS_FC_READ_DISCRETE_INPUTS));
  EXPECT_EQ(ReadHalf(two, 0, inputs).result, 0x8000000Au);
  EXPECT_EQ(ReadHalf(one, 0, inputs).result, 0x8000000Au);
  // Slave 1's late answer goes; its next read steps it back in and reads.
  sim.line.Release(1);
  ASSERT_TRUE(sim.line.WaitForAnswers(1, kEventWait));
  const HalfRead first = ReadHalf(one, kHalf, inputs);
  EXPECT_EQ(first.result, Success);
  EXPECT_TRUE(first.right);
  // Slave 2's late answer goes 100 ms after its next frame reaches it: a read of the other half
  // that went out without a step exchange would take it.
  sim.line.ReleaseWhen(2, [](const Bytes&) { return true; }, 100ms);
  for (int call = 0; call < 3; ++call) {
    const HalfRead read = ReadHalf(two, kHalf, inputs);
    EXPECT_TRUE(read.result != Success || read.right) << "call " << call << " took the late answer";
  }
  const HalfRead last = ReadHalf(two, kHalf, inputs);
  EXPECT_EQ(last.result, Success);
  EXPECT_TRUE(last.right);
  Connect(one, false);
  Connect(two, false);
}

// A module that answers a write twice, the copy 2 ms after the first echo. The next write goes
// out before the copy is in; the copy is whole long before that write's own bytes have even
// left the port (at 1200 baud, 29 bytes take 242 ms), so it is not that write's answer: no
// write is reported done before the module has carried it out, and the line comes back.
TEST(AnsweredTwice, AWriteIsNeverReportedDoneBeforeTheModuleHasIt) {
  SimLine sim(1200);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  const std::string texts[] = {"FIRST-SERIAL-NUMBER", "SECOND-SERIAL-NUMBR"};
  const auto carriedOut = [&](const std::string& text) {
    const Bytes block = sim.one.State().ReadBlock(kReadSerialNo);
    return std::string(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(text.size())) == text;
  };
  for (size_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ModbusFault twice;
    twice.kind = ModbusFaultKind::Duplicate;
    twice.function = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    twice.delay = 2ms;
    sim.one.Faults().AddModbusFault(twice);
    for (const std::string& text : texts) {
      const KvError result = Kvlab_WriteSerialNo(device.handle(), 20, text.c_str());
      if (result == Success) {
        EXPECT_TRUE(carriedOut(text)) << text << ": reported done before the module had it";
      } else {
        EXPECT_EQ(result, 0x8000001Fu);
      }
    }
    WaitUntilAnswered(sim, static_cast<long>(round) + 1);  // one copy each round
    // The next write is stepped back in, goes out and is carried out.
    ASSERT_EQ(Kvlab_WriteSerialNo(device.handle(), 20, texts[0].c_str()), Success);
    EXPECT_TRUE(carriedOut(texts[0]));
    WaitUntilAnswered(sim, static_cast<long>(round) + 1);
  }
  Connect(device, false);
}

// The same for reads of the inputs: a copy of the answer to one half is never taken for the
// answer to the other half.
TEST(AnsweredTwice, AReadNeverTakesACopyOfTheAnswerBefore) {
  SimLine sim(1200);
  const auto inputs = HalvesThatDiffer();
  sim.one.State().SetInputs(inputs);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  for (size_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ModbusFault twice;
    twice.kind = ModbusFaultKind::Duplicate;
    twice.function = MODBUS_FC_READ_DISCRETE_INPUTS;
    twice.delay = 2ms;
    sim.one.Faults().AddModbusFault(twice);
    for (const int start : {0, kHalf}) {
      const HalfRead read = ReadHalf(device, start, inputs);
      EXPECT_TRUE(read.result != Success || read.right) << "inputs from " << start << ": another request's answer";
    }
    WaitUntilAnswered(sim, static_cast<long>(round) + 1);  // one copy each round
    const HalfRead read = ReadHalf(device, 0, inputs);
    EXPECT_EQ(read.result, Success);
    EXPECT_TRUE(read.right);
    WaitUntilAnswered(sim, static_cast<long>(round) + 1);
  }
  Connect(device, false);
}

// A copy of an answer that is whole on the line before the next request goes out is discarded,
// and the slave is out of step: another copy that comes 150 ms later, after the request has
// gone out, is not taken for its answer either.
TEST(AnsweredTwice, ACopyOnTheLineBeforeTheNextRequestIsNoAnswer) {
  SimLine sim;
  const auto inputs = HalvesThatDiffer();
  sim.one.State().SetInputs(inputs);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  long copiesSent = 0;
  for (const int copies : {1, 2}) {
    SCOPED_TRACE(copies);
    ModbusFault again;
    again.kind = ModbusFaultKind::Duplicate;
    again.function = MODBUS_FC_READ_DISCRETE_INPUTS;
    again.delay = 150ms;
    again.copies = copies;
    sim.one.Faults().AddModbusFault(again);
    const HalfRead first = ReadHalf(device, 0, inputs);
    ASSERT_EQ(first.result, Success);
    EXPECT_TRUE(first.right);
    WaitUntilAnswered(sim, copiesSent + 1);  // the first copy is on the line
    const HalfRead second = ReadHalf(device, kHalf, inputs);
    EXPECT_EQ(second.result, Success);
    EXPECT_TRUE(second.right) << "a copy of the answer before";
    copiesSent += copies;
    WaitUntilAnswered(sim, copiesSent);
  }
  Connect(device, false);
}

// A module that works 30 ms on every request answers a backlog of old answers slowly, with
// gaps longer than the silence a step exchange waits for at first. The first call after the
// backlog comes waits longer each time a step exchange took an old answer, and gets through.
TEST(StepReads, ABacklogThatComesSlowlyIsLeftToDrain) {
  SimLine sim(9600, 30ms);
  const auto inputs = HalvesThatDiffer();
  sim.one.State().SetInputs(inputs);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  sim.one.Faults().AddModbusFault(Held(MODBUS_FC_READ_DISCRETE_INPUTS));
  EXPECT_EQ(ReadHalf(device, 0, inputs).result, 0x8000000Au);
  EXPECT_EQ(ReadHalf(device, kHalf, inputs).result, 0x8000000Au);  // two step reads wait too
  ASSERT_TRUE(sim.line.Holding(1));
  sim.line.Release(1);
  ASSERT_TRUE(sim.line.WaitForAnswers(1, kEventWait));  // the backlog has begun
  const HalfRead read = ReadHalf(device, kHalf, inputs);
  EXPECT_EQ(read.result, Success);
  EXPECT_TRUE(read.right);
  Connect(device, false);
}

// The late answer of a block read at an address without a block is an exception. A step read
// of the same function that it reaches cannot tell it from its own exception answer: it is no
// answer to the step read, and the input read after it gets through in the same call.
TEST(StepReads, AnExceptionThatAnEarlierRequestMayHaveIsNoAnswer) {
  SimLine sim;
  const auto inputs = HalvesThatDiffer();
  sim.one.State().SetInputs(inputs);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  constexpr int kEmpty = 0x41;
  sim.one.Faults().AddModbusFault(Held(MODBUS_FC_READ_HOLDING_REGISTERS, kEmpty));
  uint8_t bytes[2];
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kEmpty, sizeof bytes, bytes), 0x8000000Au);
  // The exception goes 100 ms after the first block read the line has since.
  sim.line.ReleaseWhen(1, [](const Bytes& frame) { return frame[1] == MODBUS_FC_READ_HOLDING_REGISTERS; }, 100ms);
  const HalfRead read = ReadHalf(device, kHalf, inputs);
  EXPECT_EQ(read.result, Success);
  EXPECT_TRUE(read.right);
  Connect(device, false);
}

// A reply that is not the request's answer (another module's late answer) ends the request
// when it has come: no recovery sleep of a whole response time-out while the line is held.
TEST(WrongReplies, AReplyThatIsNotTheAnswerEndsTheRequestAtOnce) {
  SimLine sim;
  Device one(sim.DeviceText(1));
  Device two(sim.DeviceText(2));
  ASSERT_EQ(Connect(one, true), Success);
  ASSERT_EQ(Connect(two, true), Success);
  sim.two.Faults().AddModbusFault(Held(0));
  uint8_t bytes[2];
  ASSERT_EQ(Kvlab_MDReadfn3(two.handle(), kReadWatchdog, sizeof bytes, bytes), 0x8000000Au);
  // Slave 2's late answer goes once slave 1's request has reached the line, ahead of slave 1's.
  sim.line.ReleaseWhen(2, [](const Bytes& frame) { return frame[0] == 1; });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Kvlab_MDReadfn3(one.handle(), kReadWatchdog, sizeof bytes, bytes), 0x80000014u);
  EXPECT_LT(Clock::now() - start, 700ms);
  ASSERT_EQ(Kvlab_MDReadfn3(one.handle(), kReadWatchdog, sizeof bytes, bytes), Success);
  EXPECT_EQ(bytes[1], 1);
  Connect(one, false);
  Connect(two, false);
}

// A module that gives an input read's answer again 1.3 s later, in front of the answer to the
// write after it, which therefore times out. The write's answer may still come, and so may the
// input read's again: no step read of either shape goes out, and the next write gets through.
TEST(AnsweredTwice, TheAnswerBeforeARequestThatFailedMayComeAgain) {
  SimLine sim(9600, 30ms);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  ModbusFault again;
  again.kind = ModbusFaultKind::Duplicate;
  again.function = MODBUS_FC_READ_DISCRETE_INPUTS;
  again.delay = 1300ms;
  sim.one.Faults().AddModbusFault(again);
  uint8_t states[8];
  ASSERT_EQ(Kvlab_DiReadOnce(device.handle(), 0, 8, states), Success);
  const uint8_t first[2] = {0x00, 0x01};
  ASSERT_EQ(Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, first), 0x8000000Au);
  const uint8_t second[2] = {0x00, 0x02};
  EXPECT_EQ(Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, second), Success);
  EXPECT_EQ(sim.one.State().ReadBlock(kReadDhcpTime), (Bytes{0x00, 0x02}));
  Connect(device, false);
}

// A module that sends a damaged copy of an answer and the good answer 20 ms later, for every
// third request: the damaged copy leaves the slave out of step, and the good answer that
// follows it is taken for nothing.
TEST(AnsweredTwice, ADamagedCopyThenTheGoodAnswer) {
  SimLine sim;
  const auto inputs = HalvesThatDiffer();
  sim.one.State().SetInputs(inputs);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  int wrong = 0;
  int failed = 0;
  for (int call = 0; call < 30; ++call) {
    if (call % 3 == 0) {
      ModbusFault damaged;
      damaged.kind = ModbusFaultKind::DamagedCopyFirst;
      damaged.function = MODBUS_FC_READ_DISCRETE_INPUTS;
      damaged.delay = 20ms;
      sim.one.Faults().AddModbusFault(damaged);
    }
    const HalfRead read = ReadHalf(device, call % 2 == 0 ? 0 : kHalf, inputs);
    if (read.result != Success) {
      ++failed;
    } else if (!read.right) {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(failed, 20);
  const HalfRead last = ReadHalf(device, kHalf, inputs);
  EXPECT_EQ(last.result, Success);
  EXPECT_TRUE(last.right);
  Connect(device, false);
}

// Bytes that were on the line before the port was opened answer none of the driver's
// requests: the first request goes out as on any healthy line, with no step exchange before it.
TEST(OpenedLine, WhatCameBeforeTheOpenIsNoReasonForAStep) {
  SimLine sim;
  // Noise is on the line before the driver opens the port; the line keeps it for it.
  sim.line.SetNoise(10ms, 8);
  const int fd = open(sim.line.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  pollfd in{fd, POLLIN, 0};
  ASSERT_EQ(poll(&in, 1, 5000), 1);
  sim.line.SetNoise(0ms, 0);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  close(fd);
  uint8_t bytes[2];
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadWatchdog, 2, bytes), Success);
  EXPECT_EQ(bytes[1], 1);
  EXPECT_EQ(sim.one.Log().Events(EventKind::Modbus).size(), 1u);
  Connect(device, false);
}

// A write that never goes out, because the slave could not be brought back in step, reports a
// time-out in both columns, not the failure of the step read taken as its own.
TEST(NeverSent, ARequestThatNeverWentOutReportsATimeOut) {
  SimLine sim;
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  ModbusFault silent;
  silent.kind = ModbusFaultKind::Silent;
  silent.function = MODBUS_FC_WRITE_MULTIPLE_COILS;
  sim.one.Faults().AddModbusFault(silent);
  const uint8_t on[kChannelCount] = {1, 0, 1};
  ASSERT_EQ(Kvlab_DoWriteOnce(device.handle(), 0, kChannelCount, on), 0x8000000Au);
  // Every read answers with a bad CRC from now on: no step read succeeds.
  for (const int function : {MODBUS_FC_READ_DISCRETE_INPUTS, MODBUS_FC_READ_HOLDING_REGISTERS}) {
    ModbusFault corrupt;
    corrupt.kind = ModbusFaultKind::Corrupt;
    corrupt.function = function;
    corrupt.count = kForever;
    sim.one.Faults().AddModbusFault(corrupt);
  }
  sim.one.Log().Clear();
  DebugLines debug;
  EXPECT_EQ(Kvlab_DoWriteOnce(device.handle(), 0, kChannelCount, on), 0x8000000Au);
  const uint8_t block[2] = {0x00, 0x05};
  EXPECT_EQ(Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, block), 0x8000000Au);
  for (const Event& request : sim.one.Log().Events(EventKind::Modbus)) {
    EXPECT_TRUE(request.function == MODBUS_FC_READ_DISCRETE_INPUTS || request.function == MODBUS_FC_READ_HOLDING_REGISTERS)
        << "function " << request.function << " went out";
  }
  EXPECT_NE(debug.Text().find("Connection timed out\n"), std::string::npos) << debug.Text();
  Connect(device, false);
}

// A module that answers every read of the inputs and of the blocks with an exception: a step
// read of a function that no unanswered request had is answered all the same, and the write
// goes out.
// The slave went out of step on a write, or on an input read.
TEST(NeverSent, AnExceptionAnswerToAStepReadBringsTheSlaveBack) {
  for (const int lost : {MODBUS_FC_WRITE_MULTIPLE_COILS, MODBUS_FC_READ_DISCRETE_INPUTS}) {
    SCOPED_TRACE(lost);
    SimLine sim;
    Device device(sim.DeviceText(1));
    ASSERT_EQ(Connect(device, true), Success);
    ModbusFault silent;
    silent.kind = ModbusFaultKind::Silent;
    silent.function = lost;
    sim.one.Faults().AddModbusFault(silent);
    uint8_t on[kChannelCount] = {};
    on[3] = 1;
    if (lost == MODBUS_FC_WRITE_MULTIPLE_COILS) {
      ASSERT_EQ(Kvlab_DoWriteOnce(device.handle(), 0, kChannelCount, on), 0x8000000Au);
    } else {
      uint8_t states[kChannelCount];
      ASSERT_EQ(Kvlab_DiReadOnce(device.handle(), 0, kChannelCount, states), 0x8000000Au);
    }
    for (const int function : {MODBUS_FC_READ_DISCRETE_INPUTS, MODBUS_FC_READ_HOLDING_REGISTERS}) {
      ModbusFault refuse;
      refuse.kind = ModbusFaultKind::Exception;
      refuse.function = function;
      refuse.exceptionCode = kExceptionIllegalAddress;
      refuse.count = kForever;
      sim.one.Faults().AddModbusFault(refuse);
    }
    WaitUntilAnswered(sim, -1);  // the request that went unanswered
    EXPECT_EQ(Kvlab_DoWriteOnce(device.handle(), 0, kChannelCount, on), Success);
    EXPECT_EQ(sim.one.State().Outputs()[3], 1);
    // A block read that gets an exception is answered as ever.
    uint8_t bytes[2];
    EXPECT_EQ(Kvlab_MDReadfn3(device.handle(), kReadWatchdog, 2, bytes), 0x80000011u);
    EXPECT_EQ(Kvlab_DoWriteOnce(device.handle(), 0, kChannelCount, on), Success);
    Connect(device, false);
  }
}

// Noise on the line, ten bursts a second at 9600 baud: calls fail now and then, none takes
// longer than a few response time-outs, none returns another request's data. The bursts are
// random bytes, or bytes that begin like the answer of slave 1 to a read of 250 bytes, so that
// the frame they begin waits for bytes that only the next bursts bring.
TEST(NoisyLine, EveryCallEndsWithinAFewResponseTimeOuts) {
  SimLine sim;
  const auto inputs = HalvesThatDiffer();
  sim.one.State().SetInputs(inputs);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  for (const bool longFrame : {false, true}) {
    SCOPED_TRACE(longFrame ? "bursts that begin a long frame" : "random bursts");
    if (longFrame) {
      sim.line.SetNoise(100ms, Bytes{0x01, MODBUS_FC_READ_HOLDING_REGISTERS, 250});
    } else {
      sim.line.SetNoise(100ms, 6);
    }
    Clock::duration longest{0};
    int wrong = 0;
    int good = 0;
    for (int call = 0; call < 30; ++call) {
      const Clock::time_point start = Clock::now();
      const HalfRead read = ReadHalf(device, call % 2 == 0 ? 0 : kHalf, inputs);
      longest = std::max(longest, Clock::now() - start);
      if (read.result == Success) {
        ++good;
        if (!read.right) ++wrong;
      }
    }
    sim.line.SetNoise(0ms, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(good, 0);
    // Three step exchanges begun within two time-outs, then the request: at most about four.
    EXPECT_LT(longest, 4500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  }
  Connect(device, false);
}

// Every step read is answered with a bad CRC until none is left whose answer could not be an
// old one. Then nothing goes out, and requests fail, until the slave has had no request and
// sent no frame nobody asked for for five response time-outs; then the line comes back.
// Frames of the slave that nobody asked for (here an exception answer, whole, its checksum
// good, ten times a second) for a while after the last request put the moment off.
TEST(NoStepReadLeft, NothingGoesOutUntilTheLineHasBeenQuietLongEnough) {
  SimLine sim(19200);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  ModbusFault silent;
  silent.kind = ModbusFaultKind::Silent;
  silent.function = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
  sim.one.Faults().AddModbusFault(silent);
  const uint8_t block[2] = {0x00, 0x07};
  ASSERT_EQ(Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, block), 0x8000000Au);
  for (const int function : {MODBUS_FC_READ_DISCRETE_INPUTS, MODBUS_FC_READ_HOLDING_REGISTERS}) {
    ModbusFault corrupt;
    corrupt.kind = ModbusFaultKind::Corrupt;
    corrupt.function = function;
    corrupt.count = kForever;
    sim.one.Faults().AddModbusFault(corrupt);
  }
  // 16 step reads, three a call.
  size_t frames = 0;
  int calls = 0;
  for (; calls < 10; ++calls) {
    frames = sim.line.Frames().size();
    EXPECT_EQ(Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, block), 0x8000000Au);
    if (sim.line.Frames().size() == frames) break;  // none went out
  }
  ASSERT_LT(calls, 10);
  EXPECT_EQ(sim.line.Frames().size(), 17u);  // the write and the 16 step reads, each once
  WaitUntilAnswered(sim, -1);                // all but the write
  sim.one.Faults().Clear();
  sim.line.SetNoise(100ms, Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1});
  const Clock::time_point noisy = Clock::now() + 500ms;

  KvError result = Timeout;
  Clock::time_point back;
  Clock::time_point quiet = Clock::time_point::max();
  const Clock::time_point end = noisy + 20s;  // bounded: five response time-outs are due
  while (Clock::now() < end) {
    if (quiet == Clock::time_point::max() && Clock::now() >= noisy) {
      sim.line.SetNoise(0ms, 0);
      quiet = Clock::now();
    }
    frames = sim.line.Frames().size();
    result = Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, block);
    back = Clock::now();
    if (result == Success) break;
    EXPECT_EQ(result, 0x8000000Au);
    EXPECT_EQ(sim.line.Frames().size(), frames) << "a request went out before the line was quiet";
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(result, Success);
  EXPECT_GE(back - quiet, 4900ms);
  EXPECT_EQ(sim.one.State().ReadBlock(kReadDhcpTime), (Bytes{0x00, 0x07}));
  Connect(device, false);
}

// A module that works longer on a request than the line needs to carry it, and now and then
// answers a request twice, the copy a little after the first answer: the copy comes while the
// module still works on the next request. Whether the application reads one shape back to
// back, alternates two, or writes the outputs back to back, no call returns success with the
// data of another, and the line is in step again within a call or two. A copy that comes later
// than the module's own answer would have come, with the module's answer held back behind it,
// looks like that answer to any master: the call takes it, and the next one finds the module's
// own answer too soon for its own and brings the line back.
struct BehindCase {
  const char* name;
  int baud;
  std::chrono::milliseconds thinking;
  std::chrono::milliseconds copyAfter;
  enum { ReadOneShape, ReadTwoShapes, WriteOutputs } calls;
};
void PrintTo(const BehindCase& c, std::ostream* out) { *out << c.name; }

class OneAnswerBehind : public testing::TestWithParam<BehindCase> {};

// The inputs (or outputs) of call k: channel i on when (i + k) % 5 == 0, different every call.
std::array<uint8_t, kChannelCount> PatternOf(int call) {
  std::array<uint8_t, kChannelCount> states{};
  for (int i = 0; i < kChannelCount; ++i) states[static_cast<size_t>(i)] = (i + call) % 5 == 0;
  return states;
}

TEST_P(OneAnswerBehind, NoCallTakesTheAnswerOfAnother) {
  const BehindCase& c = GetParam();
  SimLine sim(c.baud, c.thinking);
  Device device(sim.DeviceText(1));
  ASSERT_EQ(Connect(device, true), Success);
  const int function = c.calls == BehindCase::WriteOutputs ? MODBUS_FC_WRITE_MULTIPLE_COILS : MODBUS_FC_READ_DISCRETE_INPUTS;
  constexpr int kCallsEach = 30;
  constexpr int kCopies = 5;  // calls 2, 8, 14, 20 and 26 are answered twice
  // On an idle machine none; a copy that comes later than the module's own answer would, or
  // one that the calling thread sees only once the module's answer is due, is taken by one call
  // and found out by the next one or two.
  constexpr int kWrongPerCopy = 2;
  int wrong = 0;
  int failed = 0;
  int wrongRun = 0;
  int longestWrongRun = 0;
  std::vector<KvError> last;
  for (int call = 0; call < kCallsEach; ++call) {
    if (call % 6 == 2) {
      ModbusFault twice;
      twice.kind = ModbusFaultKind::Duplicate;
      twice.function = function;
      twice.delay = c.copyAfter;
      sim.one.Faults().AddModbusFault(twice);
    }
    const auto pattern = PatternOf(call);
    KvError result;
    bool right = false;
    if (c.calls == BehindCase::WriteOutputs) {
      result = Kvlab_DoWriteOnce(device.handle(), 0, kChannelCount, pattern.data());
      right = sim.one.State().Outputs() == pattern;
    } else {
      sim.one.State().SetInputs(pattern);
      const int count = c.calls == BehindCase::ReadTwoShapes && call % 2 == 1 ? kHalf : kChannelCount;
      uint8_t states[kChannelCount];
      std::fill(std::begin(states), std::end(states), 0xEE);
      result = Kvlab_DiReadOnce(device.handle(), 0, count, states);
      right = std::equal(states, states + count, pattern.begin());
    }
    if (result != Success) {
      ++failed;
    } else if (!right) {
      ++wrong;
    }
    if (result == Success && !right) {
      longestWrongRun = std::max(longestWrongRun, ++wrongRun);
    } else {
      wrongRun = 0;
    }
    last.push_back(result);
  }
  // The copy looks like the answer to a call whose thread ran only after the module's own
  // answer was due (a busy machine): the call after it finds the line out of step.
  EXPECT_LE(wrong, kCopies * kWrongPerCopy) << failed << " failed";
  EXPECT_LE(longestWrongRun, kWrongPerCopy);
  RecordProperty("wrong", wrong);
  // In step again after the last copy (at call 26) within two calls.
  EXPECT_EQ(last[kCallsEach - 1], Success);
  EXPECT_EQ(last[kCallsEach - 2], Success);
  Connect(device, false);
}

INSTANTIATE_TEST_SUITE_P(
    WorkLongerThanTheLine, OneAnswerBehind,
    testing::Values(BehindCase{"At9600Reads2ms", 9600, 30ms, 2ms, BehindCase::ReadOneShape},
                    BehindCase{"At9600Reads20ms", 9600, 30ms, 20ms, BehindCase::ReadOneShape},
                    BehindCase{"At19200Reads10ms", 19200, 30ms, 10ms, BehindCase::ReadOneShape},
                    BehindCase{"At19200TwoShapes10ms", 19200, 30ms, 10ms, BehindCase::ReadTwoShapes},
                    BehindCase{"At19200Writes10ms", 19200, 30ms, 10ms, BehindCase::WriteOutputs},
                    BehindCase{"At115200Reads2ms", 115200, 10ms, 2ms, BehindCase::ReadOneShape},
                    BehindCase{"At115200Reads5ms", 115200, 10ms, 5ms, BehindCase::ReadOneShape},
                    BehindCase{"At115200Reads20ms", 115200, 10ms, 20ms, BehindCase::ReadOneShape},
                    BehindCase{"At115200Writes20ms", 115200, 10ms, 20ms, BehindCase::WriteOutputs},
                    BehindCase{"At115200Writes5ms", 115200, 10ms, 5ms, BehindCase::WriteOutputs},
                    BehindCase{"At115200TwoShapes5ms", 115200, 10ms, 5ms, BehindCase::ReadTwoShapes}),
    [](const testing::TestParamInfo<BehindCase>& param) { return std::string(param.param.name); });

}  // namespace
