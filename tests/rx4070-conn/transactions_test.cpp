// Register-block reads and writes over Modbus TCP: byte order, odd lengths, the read limit,
// every failure the module can cause mapped to its code, and late replies that must never
// answer a later request.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "conn_test_support.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using rx4070test::Device;
using Clock = std::chrono::steady_clock;

class Transactions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(device.result(), Success);
    ASSERT_EQ(Connect(device, true), Success);
    ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  }
  void TearDown() override { Connect(device, false); }

  void AddModbusFault(ModbusFaultKind kind, int function, int exceptionCode = kExceptionIllegalAddress,
                      std::chrono::milliseconds delay = 0ms) {
    ModbusFault fault;
    fault.kind = kind;
    fault.function = function;
    fault.exceptionCode = exceptionCode;
    fault.delay = delay;
    sim.module.Faults().AddModbusFault(fault);
  }

  SimNetwork sim;
  Device device{sim.DeviceText()};
};

TEST_F(Transactions, RegistersTravelHighByteFirst) {
  const std::vector<uint8_t> name{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02};
  sim.module.State().SetReadBlock(kReadDeviceName, name);
  uint8_t read[10] = {};
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDeviceName, sizeof read, read), Success);
  EXPECT_EQ(std::vector<uint8_t>(read, read + sizeof read), name);

  const uint8_t written[2] = {0x12, 0x34};
  ASSERT_EQ(Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, sizeof written, written), Success);
  const Event request = sim.Requests().back();
  EXPECT_EQ(request.function, 16);
  EXPECT_EQ(request.address, kWriteDhcpTime);
  EXPECT_EQ(request.count, 1);
  EXPECT_EQ(request.data, (std::vector<uint8_t>{0x12, 0x34}));
  EXPECT_EQ(sim.module.State().ReadBlock(kReadDhcpTime), (std::vector<uint8_t>{0x12, 0x34}));
}

TEST_F(Transactions, OddLengthsRequestTheWholeRegistersOnly) {
  uint8_t read[3] = {0xEE, 0xEE, 0xEE};
  EXPECT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDeviceName, sizeof read, read), 0x8000002Du);
  EXPECT_EQ(std::vector<uint8_t>(read, read + 3), (std::vector<uint8_t>{0xEE, 0xEE, 0xEE}));
  const uint8_t written[3] = {0x01, 0x02, 0x03};
  EXPECT_EQ(Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, sizeof written, written), Success);

  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].function, 3);
  EXPECT_EQ(requests[0].count, 1);
  EXPECT_EQ(requests[1].count, 1);
  EXPECT_EQ(requests[1].data, (std::vector<uint8_t>{0x01, 0x02}));
}

TEST_F(Transactions, ReadsAreLimitedTo512Bytes) {
  DebugLines debug;
  std::vector<uint8_t> over(513, 0xEE);
  EXPECT_EQ(device->MDReadfn3(kReadNetInfo, over), 0x80000002u);
  EXPECT_EQ(over, std::vector<uint8_t>(513, 0xEE));
  EXPECT_EQ(debug.Text(), "");
  // 512 bytes are asked of the library as 256 registers, more than one Modbus frame carries:
  // it refuses them before anything is sent.
  std::vector<uint8_t> limit(512, 0xEE);
  EXPECT_EQ(device->MDReadfn3(kReadNetInfo, limit), 0x80000014u);
  EXPECT_EQ(debug.Text(), "Too many data\n");
  EXPECT_EQ(limit, std::vector<uint8_t>(512, 0xEE));

  std::vector<uint8_t> block(22);
  ASSERT_EQ(device->MDReadfn3(kReadNetInfo, block), Success);
  ASSERT_EQ(sim.Requests().size(), 1u);  // only the last read reached the module
  EXPECT_EQ(sim.Requests()[0].count, 11);
}

// Each failure the module can cause, in both directions, on a fresh connection each: the code,
// the library's text on the debug output, the caller's bytes kept and the device's error code
// unchanged. A reset session is the keeper's business: from the moment it sees the session gone
// until its reconnect has a result, the error code reports the lost connection, and the
// reconnect makes it good again.
TEST(TransactionFailures, EachFailureMapsToItsCode) {
  struct Case {
    const char* name;
    ModbusFaultKind kind;
    int exceptionCode;
    uint32_t read;
    uint32_t write;
    const char* text;
  };
  const Case cases[] = {
      {"illegal address", ModbusFaultKind::Exception, 2, 0x80000011, 0x80000011, "Illegal data address\n"},
      {"illegal value", ModbusFaultKind::Exception, 3, 0x80000012, 0x80000012, "Illegal data value\n"},
      {"illegal function", ModbusFaultKind::Exception, 1, 0x80000014, 0x8000001F, "Illegal function\n"},
      // The library discards what waits after the mismatch; its own flush leaves errno EAGAIN.
      {"wrong transaction id", ModbusFaultKind::Corrupt, 0, 0x80000014, 0x8000001F,
       "Resource temporarily unavailable\n"},
      {"session reset", ModbusFaultKind::Drop, 0, 0x80000010, 0x80000010, "Connection reset by peer\n"},
      {"no answer", ModbusFaultKind::Silent, 0, 0x8000000A, 0x8000000A, "Connection timed out\n"},
  };
  for (const Case& c : cases) {
    for (const bool write : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (write ? ", write" : ", read"));
      SimNetwork sim;
      Device device(sim.DeviceText());
      ASSERT_EQ(Connect(device, true), Success);
      ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
      ModbusFault fault;
      fault.kind = c.kind;
      fault.exceptionCode = c.exceptionCode;
      sim.module.Faults().AddModbusFault(fault);

      DebugLines debug;
      uint8_t bytes[2] = {0xEE, 0xEE};
      const KvError result = write ? Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, bytes)
                                   : Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, 2, bytes);
      EXPECT_EQ(result, write ? c.write : c.read);
      EXPECT_EQ(debug.Text(), c.text);
      EXPECT_EQ(bytes[0], 0xEE);
      EXPECT_EQ(bytes[1], 0xEE);
      const uint32_t code = Kvlab_GetErrorCode(device.handle());
      if (c.kind == ModbusFaultKind::Drop) {
        EXPECT_TRUE(code == Success || code == 0x80000010u) << code;
        ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 2, kEventWait));
        const auto deadline = std::chrono::steady_clock::now() + kEventWait;
        while (Kvlab_GetErrorCode(device.handle()) != Success && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
      } else {
        EXPECT_EQ(code, Success);
      }
      ASSERT_EQ(sim.Requests().size(), 1u);
      EXPECT_EQ(sim.Requests()[0].function, write ? 16 : 3);
      Connect(device, false);
    }
  }
}

TEST(TransactionFailures, WithoutAConnectionTheLibraryRefuses) {
  SimNetwork sim;
  Device device(sim.DeviceText());
  DebugLines debug;
  uint8_t bytes[2] = {0xEE, 0xEE};
  EXPECT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, 2, bytes), 0x80000014u);
  EXPECT_EQ(Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, bytes), 0x8000001Fu);
  EXPECT_EQ(debug.Text(), "Invalid argument\nInvalid argument\n");
  EXPECT_EQ(bytes[0], 0xEE);
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 0u);
}

// A reply that comes after its request timed out stays on the connection. The next request
// must get its own answer, not that one.
TEST_F(Transactions, LateReplyNeverAnswersTheNextRequest) {
  // Held 1500 ms: past the 1000 ms time-out, before the next time-out has passed.
  AddModbusFault(ModbusFaultKind::Delay, 3, 0, 1500ms);
  const std::vector<uint8_t> ip = BlockStart(sim.module, kReadNetInfo, 4);
  const std::vector<uint8_t> name = BlockStart(sim.module, kReadDeviceName, 4);
  ASSERT_NE(ip, name);

  uint8_t late[4] = {};
  EXPECT_EQ(Kvlab_MDReadfn3(device.handle(), kReadNetInfo, 4, late), 0x8000000Au);
  for (int i = 0; i < 2; ++i) {
    uint8_t next[4] = {};
    ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDeviceName, 4, next), Success);
    EXPECT_EQ(std::vector<uint8_t>(next, next + 4), name);
  }
  // The connection stayed: a time-out is not a lost session.
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 1u);
}

// A module that takes the session's requests and answers none: every call fails after one
// response time-out, the waiting for the late reply of the call before included, and so does a
// write between the reads.
TEST_F(Transactions, EachFailedCallToAModuleThatNeverAnswersTakesOneTimeout) {
  AddModbusFault(ModbusFaultKind::Delay, 0, kExceptionIllegalAddress, std::chrono::hours(1));
  DebugLines debug;
  std::vector<long long> took;
  for (int call = 0; call < 5; ++call) {
    uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const auto start = Clock::now();
    const KvError result = call == 2 ? Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, bytes)
                                     : Kvlab_MDReadfn3(device.handle(), kReadNetInfo, 4, bytes);
    took.push_back(ElapsedMs(start));
    EXPECT_EQ(result, 0x8000000Au) << call;
    EXPECT_EQ(bytes[0], 0xEE);
  }
  for (size_t call = 0; call < took.size(); ++call) {
    EXPECT_GE(took[call], 900) << call;
    EXPECT_LT(took[call], 1600) << call;  // not the late reply's time-out and its own
  }
  // Each call says it timed out.
  size_t lines = 0;
  for (size_t at = debug.Text().find("Connection timed out\n"); at != std::string::npos;
       at = debug.Text().find("Connection timed out\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, took.size());
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 1u);
}

// Answers later than the time-out, by more and more: the late answer is read off the connection
// while the next call waits for it, within the next call's own time-out. That call is then sent
// with the time left, or, when too little is left, not at all (a time-out); either way it never
// gets another request's data, and the call after it is answered.
TEST_F(Transactions, ALateAnswerIsAwaitedWithinTheNextCallsOwnTimeout) {
  const std::vector<uint8_t> ip = BlockStart(sim.module, kReadNetInfo, 4);
  const std::vector<uint8_t> name = BlockStart(sim.module, kReadDeviceName, 4);
  ASSERT_NE(ip, name);
  for (const auto late : {1100ms, 1500ms, 1800ms, 1990ms}) {
    SCOPED_TRACE(late.count());
    AddModbusFault(ModbusFaultKind::Delay, 3, kExceptionIllegalAddress, late);
    uint8_t bytes[4] = {};
    ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadNetInfo, 4, bytes), 0x8000000Au);
    const size_t sent = sim.Requests().size();
    const auto start = Clock::now();
    const KvError next = Kvlab_MDReadfn3(device.handle(), kReadDeviceName, 4, bytes);
    EXPECT_LT(ElapsedMs(start), 1600);
    if (next == Success) {
      EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), name);
      EXPECT_EQ(sim.Requests().size(), sent + 1);
    } else {
      EXPECT_EQ(next, 0x8000000Au);
      EXPECT_EQ(sim.Requests().size(), sent);  // not sent
    }
    // The call after it is answered. An answer due within a few milliseconds of two time-outs
    // after its request may, on a loaded machine, come only after the next calls stopped
    // waiting for it: the call that meets it fails as one whose reply was not its answer, and
    // the one after that is answered.
    KvError after = Kvlab_MDReadfn3(device.handle(), kReadDeviceName, 4, bytes);
    if (after == 0x80000014u && late > 1900ms) {
      after = Kvlab_MDReadfn3(device.handle(), kReadDeviceName, 4, bytes);
    }
    ASSERT_EQ(after, Success);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), name);
  }
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 1u);
}

// The late answer comes when less than a tenth of the next call's time-out is left: that call
// is not sent and fails as a time-out, rather than going out with no time to be answered in.
TEST_F(Transactions, ACallWithTooLittleTimeLeftIsNotSent) {
  AddModbusFault(ModbusFaultKind::Delay, 3, kExceptionIllegalAddress, 1995ms);
  uint8_t bytes[4] = {};
  const auto first = Clock::now();
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadNetInfo, 4, bytes), 0x8000000Au);
  // The next call begins right after the time-out: the late answer comes about 5 ms before its
  // own time-out ends. (On a machine so loaded that the first call's time-out and the start of
  // the next ran more than 80 ms late, it would have its time and be sent: nothing is decided.)
  const long long late = ElapsedMs(first) - 1000;  // how much later than the time-out it begins
  const KvError next = Kvlab_MDReadfn3(device.handle(), kReadDeviceName, 4, bytes);
  if (late < 80) {
    EXPECT_EQ(next, 0x8000000Au);
    EXPECT_EQ(sim.Requests().size(), 1u);
  }
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDeviceName, 4, bytes), Success);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), BlockStart(sim.module, kReadDeviceName, 4));
}

TEST_F(Transactions, MismatchedReplyIsDiscardedWithWhatWaits) {
  AddModbusFault(ModbusFaultKind::Corrupt, 3);
  uint8_t bytes[4] = {};
  EXPECT_EQ(Kvlab_MDReadfn3(device.handle(), kReadNetInfo, 4, bytes), 0x80000014u);
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDeviceName, 4, bytes), Success);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), BlockStart(sim.module, kReadDeviceName, 4));
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 1u);
}

}  // namespace
