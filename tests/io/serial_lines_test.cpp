// Ordinary serial operations on every kind of line a user has: paced at its setting, keeping
// no time, running faster than its setting. Whatever the line does with time, every call of a
// healthy module succeeds with its own data, as on a wire.
#include <algorithm>
#include <array>
#include <functional>
#include <thread>
#include <tuple>

#include "../rx4070/rx4070_test_support.h"
#include "io_sim_support.h"
#include "serial_line_kinds.h"

namespace {

using namespace iotest;
using rx4070sim::kChannelCount;

constexpr int kCalls = 30;

// The inputs of the module of that slave, as KindOfLine sets them.
bool InputOf(int slave, int input) { return (input + slave) % 3 == 0; }

// count inputs from start, read through the device: each one the module's.
void ExpectReadsInputs(Device& device, int slave, int start, int count) {
  uint8_t states[kChannelCount];
  std::fill(std::begin(states), std::end(states), 0xEE);
  ASSERT_EQ(Kvlab_DiReadOnce(device.handle(), start, count, states), KVLAB_SUCCESS);
  for (int i = 0; i < count; ++i) ASSERT_EQ(states[i], InputOf(slave, start + i) ? 1 : 0) << "input " << start + i;
}

struct Operation {
  const char* name;
  std::function<void(KindOfLine&)> run;
};
void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

void ReadInputs(KindOfLine& line) {
  Device device(line.DeviceText(1));
  ASSERT_EQ(device.Connect(), KVLAB_SUCCESS);
  for (int call = 0; call < kCalls; ++call) {
    SCOPED_TRACE(call);
    ExpectReadsInputs(device, 1, 0, kChannelCount);
  }
}

void WriteOutputs(KindOfLine& line) {
  Device device(line.DeviceText(1));
  ASSERT_EQ(device.Connect(), KVLAB_SUCCESS);
  for (int call = 0; call < kCalls; ++call) {
    SCOPED_TRACE(call);
    uint8_t states[kChannelCount] = {};
    states[call % kChannelCount] = 1;
    ASSERT_EQ(Kvlab_DoWriteOnce(device.handle(), 0, kChannelCount, states), KVLAB_SUCCESS);
    const auto outputs = line.Module(1).State().Outputs();
    ASSERT_TRUE(std::equal(outputs.begin(), outputs.end(), std::begin(states)));
  }
}

// Parameter blocks: a block written and read back, and a block of another length read.
void ParameterBlocks(KindOfLine& line) {
  Device device(line.DeviceText(1));
  ASSERT_EQ(device.Connect(), KVLAB_SUCCESS);
  for (int call = 0; call < kCalls / 3; ++call) {
    SCOPED_TRACE(call);
    const uint8_t written[2] = {0x00, static_cast<uint8_t>(call + 1)};
    ASSERT_EQ(Kvlab_MDWritefn16(device.handle(), rx4070sim::kWriteDhcpTime, 2, written), KVLAB_SUCCESS);
    uint8_t read[2] = {};
    ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), rx4070sim::kReadDhcpTime, 2, read), KVLAB_SUCCESS);
    ASSERT_TRUE(std::equal(std::begin(read), std::end(read), std::begin(written)));
    uint8_t net[22] = {};
    ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), rx4070sim::kReadNetInfo, sizeof net, net), KVLAB_SUCCESS);
    const auto block = line.Module(1).State().ReadBlock(rx4070sim::kReadNetInfo);
    ASSERT_TRUE(std::equal(block.begin(), block.end(), std::begin(net)));
  }
}

// Two slaves on one line, used in turn from one thread.
void TwoSlaves(KindOfLine& line) {
  Device one(line.DeviceText(1));
  Device two(line.DeviceText(2));
  ASSERT_EQ(one.Connect(), KVLAB_SUCCESS);
  ASSERT_EQ(two.Connect(), KVLAB_SUCCESS);
  for (int call = 0; call < kCalls; ++call) {
    SCOPED_TRACE(call);
    ExpectReadsInputs(call % 2 == 0 ? one : two, call % 2 == 0 ? 1 : 2, 0, kChannelCount);
  }
}

// Two slaves on one line, each used from a thread of its own at the same time.
void TwoThreads(KindOfLine& line) {
  Device one(line.DeviceText(1));
  Device two(line.DeviceText(2));
  ASSERT_EQ(one.Connect(), KVLAB_SUCCESS);
  ASSERT_EQ(two.Connect(), KVLAB_SUCCESS);
  std::array<int, 2> failed{};
  std::array<int, 2> wrong{};
  const auto poll = [&](Device& device, int slave) {
    for (int call = 0; call < kCalls; ++call) {
      uint8_t states[kChannelCount];
      if (Kvlab_DiReadOnce(device.handle(), 0, kChannelCount, states) != KVLAB_SUCCESS) {
        ++failed[static_cast<size_t>(slave - 1)];
        continue;
      }
      for (int i = 0; i < kChannelCount; ++i) {
        if (states[i] != (InputOf(slave, i) ? 1 : 0)) {
          ++wrong[static_cast<size_t>(slave - 1)];
          break;
        }
      }
    }
  };
  std::thread first(poll, std::ref(one), 1);
  std::thread second(poll, std::ref(two), 2);
  first.join();
  second.join();
  EXPECT_EQ(failed, (std::array<int, 2>{0, 0}));
  EXPECT_EQ(wrong, (std::array<int, 2>{0, 0}));
}

// A device set to the broadcast id (by its settings file: a connection string cannot give it)
// is refused without a frame on the line, and the line's other device goes on as ever.
void BroadcastId(KindOfLine& line) {
  rx4070test::DriverFolderFile file("broadcast");
  rx4070test::Settings settings;
  settings.connType = 1;
  settings.deviceInx = 0;
  settings.spName = line.line().DevicePath();
  rx4070test::WriteFile(file.path(), rx4070test::SettingsFileText(settings));
  Device broadcast(file.path());
  Device one(line.DeviceText(1));
  ASSERT_EQ(one.Connect(), KVLAB_SUCCESS);
  ASSERT_EQ(broadcast.Connect(), KVLAB_SUCCESS);
  for (int call = 0; call < kCalls / 2; ++call) {
    SCOPED_TRACE(call);
    const size_t frames = line.line().Frames().size();
    uint8_t states[kChannelCount];
    ASSERT_EQ(Kvlab_DiReadOnce(broadcast.handle(), 0, kChannelCount, states), KVLAB_E_INVALID_ARGUMENT);
    ASSERT_EQ(line.line().Frames().size(), frames);
    ExpectReadsInputs(one, 1, 0, kChannelCount);
  }
}

// The first connect opens the port, the second adopts it, the last disconnect closes it; each
// device works at every step, and after the port has been opened again.
void ConnectAdoptDisconnect(KindOfLine& line) {
  Device one(line.DeviceText(1));
  Device two(line.DeviceText(2));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(one.Connect(), KVLAB_SUCCESS);
    ExpectReadsInputs(one, 1, 0, 8);
    ExpectReadsInputs(one, 1, 0, 8);
    ASSERT_EQ(two.Connect(), KVLAB_SUCCESS);
    ExpectReadsInputs(two, 2, 0, 8);
    ExpectReadsInputs(two, 2, 0, 8);
    ASSERT_EQ(one.Disconnect(), KVLAB_SUCCESS);
    ExpectReadsInputs(two, 2, 0, 8);
    ExpectReadsInputs(two, 2, 0, 8);
    ASSERT_EQ(two.Disconnect(), KVLAB_SUCCESS);
  }
}

const Operation kOperations[] = {
    {"ReadInputs", ReadInputs},       {"WriteOutputs", WriteOutputs}, {"ParameterBlocks", ParameterBlocks},
    {"TwoSlaves", TwoSlaves},         {"TwoThreads", TwoThreads},     {"BroadcastId", BroadcastId},
    {"ConnectAdoptDisconnect", ConnectAdoptDisconnect},
};

class OrdinaryUse : public testing::TestWithParam<std::tuple<LineKind, Operation>> {};

TEST_P(OrdinaryUse, WorksAsOnAWire) {
  KindOfLine line(std::get<0>(GetParam()));
  ASSERT_TRUE(line.started()) << line.error();
  std::get<1>(GetParam()).run(line);
}

INSTANTIATE_TEST_SUITE_P(EveryLine, OrdinaryUse,
                         testing::Combine(testing::ValuesIn(kEveryKindOfLine), testing::ValuesIn(kOperations)),
                         [](const testing::TestParamInfo<OrdinaryUse::ParamType>& param) {
                           return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
                         });

}  // namespace
