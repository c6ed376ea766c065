// The RX4070's 40 inputs and 40 outputs and its channel range, through kvlab over Modbus TCP,
// checked at the simulated module.
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "io_sim_support.h"

namespace {

using namespace iotest;
using States = std::array<uint8_t, 40>;

// Spreads the low 40 bits of bits over one byte per channel, bit i to channel i as 0 or 1; higher
// bits are dropped. For 0x5, channels 0 and 2 are 1 and all others 0.
States Pattern(uint64_t bits) {
  States states{};
  for (size_t i = 0; i < states.size(); ++i) states[i] = static_cast<uint8_t>(bits >> i & 1);
  return states;
}

// The same pattern as a vector, the form in which OutputWrite keeps its states.
std::vector<uint8_t> PatternBytes(uint64_t bits) {
  const States states = Pattern(bits);
  return std::vector<uint8_t>(states.begin(), states.end());
}

using DigitalIo = TcpModuleTest;

TEST_F(DigitalIo, ReadsAllFortyInputs) {
  States on{};
  on[0] = on[39] = 1;
  module_.State().SetInputs(on);
  States states;
  // Every byte starts as 0xEE, so a channel the read fails to fill shows up as a mismatch against
  // the expected 0s and 1s.
  states.fill(0xEE);
  ASSERT_EQ(Kvlab_DiReadOnce(handle(), 0, 40, states.data()), KVLAB_SUCCESS);
  EXPECT_EQ(states, on);

  // Exactly one request is expected: function 2 (read discrete inputs) from address 0, for 40
  // inputs, to slave 1.
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].function, 2);
  EXPECT_EQ(requests[0].address, 0);
  EXPECT_EQ(requests[0].count, 40);
  EXPECT_EQ(requests[0].slave, 1);
}

TEST_F(DigitalIo, ReadsARangeOfInputsFromItsFirstChannel) {
  // Inputs 30 to 34 of this pattern are 1, 1, 1, 0, 1. Bits 30 and 31 come from hex digit C, and
  // bits 32 to 34 from digit 5.
  const States inputs = Pattern(0xA5C3F0F00Full);
  module_.State().SetInputs(inputs);
  uint8_t states[6];
  std::fill(std::begin(states), std::end(states), 0xEE);
  ASSERT_EQ(Kvlab_DiReadOnce(handle(), 30, 5, states), KVLAB_SUCCESS);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(states[i], inputs[30 + i]) << i;
  // The sixth byte keeps 0xEE because the read writes only count bytes.
  EXPECT_EQ(states[5], 0xEE);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].address, 30);
  EXPECT_EQ(Requests()[0].count, 5);
}

// One parameter of the output test: name becomes the test's suffix, start is the first output
// written, and states holds one byte per output.
struct OutputWrite {
  const char* name;
  int start;
  std::vector<uint8_t> states;
};

class DigitalOutputs : public TcpModuleTest, public testing::WithParamInterface<OutputWrite> {};

// Every write changes exactly its own outputs, whatever the others hold.
TEST_P(DigitalOutputs, WriteChangesOnlyItsOutputs) {
  const OutputWrite& write = GetParam();
  // Each write is tried over three backgrounds (all off, all 40 on, and an alternating pattern),
  // so a write that touched other outputs would change at least one of them.
  for (const uint64_t before : {0x0ull, 0xFFFFFFFFFFull, 0x5A5A5A5A5Aull}) {
    module_.State().SetOutputs(Pattern(before));
    // Clearing the log leaves only this write's requests to count.
    module_.Log().Clear();
    ASSERT_EQ(Kvlab_DoWriteOnce(handle(), write.start, static_cast<int>(write.states.size()), write.states.data()), KVLAB_SUCCESS);

    // The expected outputs are the background with the written bytes laid over it from start on.
    States expected = Pattern(before);
    std::copy(write.states.begin(), write.states.end(), expected.begin() + write.start);
    EXPECT_EQ(module_.State().Outputs(), expected) << std::hex << before;
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Function 15 (write multiple coils) from the first output, with its data logged as one byte
    // per output, just as passed.
    EXPECT_EQ(requests[0].function, 15);
    EXPECT_EQ(requests[0].address, write.start);
    EXPECT_EQ(requests[0].data, write.states);
  }
}

// LastOutput reaches output 39, the top of the range. AllForty writes every output at once from a
// 40-bit pattern.
INSTANTIATE_TEST_SUITE_P(Writes, DigitalOutputs,
                         testing::Values(OutputWrite{"Output5On", 5, {1}}, OutputWrite{"Output5Off", 5, {0}},
                                         OutputWrite{"FirstOutput", 0, {1}}, OutputWrite{"LastOutput", 39, {1}},
                                         OutputWrite{"Block10To14", 10, {1, 0, 1, 1, 0}},
                                         OutputWrite{"AllForty", 0, PatternBytes(0xC3A5F00F96ull)}),
                         [](const testing::TestParamInfo<OutputWrite>& param) { return std::string(param.param.name); });

// The device is made but never connected, so its calls must fail without any request reaching the
// module.
TEST(DigitalIoUnconnected, WriteBeforeConnectingSendsNothing) {
  rx4070sim::SimModule module;
  // Port 0 lets the server take a free port, which Port() reports afterwards.
  rx4070sim::NetworkServer server(module, {"127.0.0.1", 0, false});
  ASSERT_TRUE(server.Start());
  Device device("RX4070,127.0.0.1," + std::to_string(server.Port()));
  ASSERT_EQ(device.result(), KVLAB_SUCCESS);

  const uint8_t on[1] = {1};
  EXPECT_EQ(Kvlab_DoWriteOnce(device.handle(), 5, 1, on), KVLAB_E_CONNECT_FAILED);
  // The read is refused by the Modbus library and mapped like any failure.
  uint8_t states[40] = {};
  const KvError read = Kvlab_DiReadOnce(device.handle(), 0, 40, states);
  EXPECT_TRUE(read == KVLAB_E_CONNECT_FAILED || read == KVLAB_E_READ_FAILED || read == KVLAB_E_TIMEOUT) << std::hex << read;
  // The channel counts still answer 40 without a connection.
  EXPECT_EQ(Kvlab_DiGetChMaxCount(device.handle()), 40);
  EXPECT_EQ(Kvlab_DoGetChMaxCount(device.handle()), 40);
  // An empty log and all outputs still off: nothing reached the module.
  EXPECT_TRUE(module.Log().Events().empty());
  EXPECT_EQ(module.State().Outputs(), States{});
}

TEST_F(DigitalIo, FailedRequestsGiveTheirMappedCodes) {
  // An exception reply with the illegal-address code for the next function-2 request, which kvlab
  // maps to KVLAB_E_ILLEGAL_DATA_ADDRESS.
  rx4070sim::ModbusFault fault;
  fault.kind = rx4070sim::ModbusFaultKind::Exception;
  fault.exceptionCode = rx4070sim::kExceptionIllegalAddress;
  fault.function = 2;
  module_.Faults().AddModbusFault(fault);
  uint8_t states[40];
  std::fill(std::begin(states), std::end(states), 0xEE);
  EXPECT_EQ(Kvlab_DiReadOnce(handle(), 0, 40, states), KVLAB_E_ILLEGAL_DATA_ADDRESS);
  // A failed read leaves the caller's buffer as it was.
  EXPECT_EQ(states[0], 0xEE);

  // The same fault struct is reused, now for function 15 with the illegal-value code.
  fault.function = 15;
  fault.exceptionCode = rx4070sim::kExceptionIllegalValue;
  module_.Faults().AddModbusFault(fault);
  EXPECT_EQ(Kvlab_DoWriteOnce(handle(), 0, 40, states), KVLAB_E_ILLEGAL_DATA_VALUE);
  // A failed request does not touch the device's connect result, and the next one works.
  EXPECT_EQ(Kvlab_GetErrorCode(handle()), KVLAB_SUCCESS);
  // This read succeeding shows that the function-2 fault no longer applies.
  EXPECT_EQ(Kvlab_DiReadOnce(handle(), 0, 40, states), KVLAB_SUCCESS);
}

// One channel-range case: first and count as passed, the expected result, and the two bytes the
// module should receive.
struct RangeCase {
  const char* name;
  unsigned first;
  unsigned count;
  uint32_t result;
  Bytes written;  // empty: nothing sent
};

class ChannelRange : public TcpModuleTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(ChannelRange, WritesFirstAndLastChannel) {
  const RangeCase& c = GetParam();
  // The block as it was before the call, so the test can show that a rejected range leaves it
  // unchanged.
  const Bytes before = module_.State().ReadBlock(rx4070sim::kReadDoChRange);
  EXPECT_EQ(Kvlab_DiSetBufferChRange(handle(), c.first, c.count), c.result);
  const auto requests = Requests();
  if (c.written.empty()) {
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(module_.State().ReadBlock(rx4070sim::kReadDoChRange), before);
    return;
  }
  ASSERT_EQ(requests.size(), 1u);
  // Expects function 16 (write multiple registers) at the DI range address, with the written pair
  // then found in the block read back at kReadDoChRange.
  EXPECT_EQ(requests[0].function, 16);
  EXPECT_EQ(requests[0].address, rx4070sim::kWriteDiChRange);
  EXPECT_EQ(requests[0].data, c.written);
  EXPECT_EQ(module_.State().ReadBlock(rx4070sim::kReadDoChRange), c.written);
}

// The written pair is first and first + count - 1, as bytes: Middle gives 10 and 14, EmptyAtTheEnd
// gives 40 and 39, and EmptyAtZero gives 0 and 0 - 1 = 255. PastTheInputs would end at channel 40,
// one past the last. In the two wrap cases the 32-bit sum wraps (0xFFFFFFFF + 2 = 1, and 1 +
// 0xFFFFFFFF = 0), yet both must still be rejected.
INSTANTIATE_TEST_SUITE_P(Ranges, ChannelRange,
                         testing::Values(RangeCase{"AllForty", 0, 40, KVLAB_SUCCESS, {0, 39}},
                                         RangeCase{"Middle", 10, 5, KVLAB_SUCCESS, {10, 14}},
                                         RangeCase{"PastTheInputs", 30, 11, KVLAB_E_INVALID_ARGUMENT, {}},
                                         RangeCase{"EmptyAtTheEnd", 40, 0, KVLAB_SUCCESS, {40, 39}},
                                         RangeCase{"EmptyAtZero", 0, 0, KVLAB_SUCCESS, {0, 255}},
                                         RangeCase{"SumWrapsAround", 0xFFFFFFFFu, 2, KVLAB_E_INVALID_ARGUMENT, {}},
                                         RangeCase{"CountWrapsAround", 1, 0xFFFFFFFFu, KVLAB_E_INVALID_ARGUMENT, {}}),
                         [](const testing::TestParamInfo<RangeCase>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// Saves the device's settings to a new temporary file and returns its text. The result is empty
// when the file cannot be made or the save fails.
std::string SavedSettings(KvlabDevice* device) {
  char path[] = "/tmp/kvlab-io-settings-XXXXXX.ini";
  // mkstemps replaces the XXXXXX and keeps the 4-character suffix ".ini". The file then exists
  // with its descriptor open.
  const int fd = mkstemps(path, 4);
  if (fd < 0) return "";
  // Only the path is passed on, so the descriptor is closed here.
  close(fd);
  std::string text;
  if (Kvlab_SaveDeviceSet(device, path) == KVLAB_SUCCESS) {
    // Binary mode keeps the "\r\n" line ends that the checks look for.
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  unlink(path);
  return text;
}

// The settings file remembers whether the application wants the device connected.
TEST_F(DigitalIo, SettingsFileHoldsTheConnectSwitch) {
  // SetUp connected the device, so the saved switch is 1, and after Disconnect it is 0. Disconnect
  // also lowers the connect count, so the Device destructor does not disconnect a second time.
  EXPECT_NE(SavedSettings(handle()).find("NeedConnect=1\r\n"), std::string::npos);
  ASSERT_EQ(device_->Disconnect(), KVLAB_SUCCESS);
  EXPECT_NE(SavedSettings(handle()).find("NeedConnect=0\r\n"), std::string::npos);
}

}  // namespace
