// Serial devices over a real pseudo-terminal: one Modbus RTU connection per port, opened by the
// first device and adopted by the others, closed by the last (the device operations that
// Kvlab_NeedConnect calls, called here one by one); the slave id of every request; the failures
// of opening; bad checksums and late replies on the line, on devices connected through kvlab.
#include <gtest/gtest.h>

#include "conn_test_support.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using rx4070test::Device;

// The watchdog block of whichever module answered: its slave id.
int ReadWatchdog(Device& device) {
  uint8_t bytes[2] = {0xEE, 0xEE};
  const KvError result = Kvlab_MDReadfn3(device.handle(), kReadWatchdog, 2, bytes);
  return result == Success ? bytes[0] << 8 | bytes[1] : -static_cast<int>(result & 0xFF);
}

TEST(SerialConnection, DevicesOfOnePortShareOneConnection) {
  SimLine sim;
  Device first(sim.DeviceText(1));
  Device second(sim.DeviceText(2));
  void* slot = nullptr;

  ASSERT_EQ(first->SerialOpen(&slot), Success);
  ASSERT_NE(slot, nullptr);
  void* const opened = slot;
  ASSERT_EQ(second->SerialOpen(&slot), Success);
  EXPECT_EQ(slot, opened);
  EXPECT_EQ(first->SerialOpen(&slot), 0x8000002Fu);
  EXPECT_EQ(second->SerialOpen(&slot), 0x8000002Fu);
  EXPECT_EQ(slot, opened);
  ASSERT_EQ(first->NeedConnect(true), Success);
  ASSERT_EQ(second->NeedConnect(true), Success);

  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ReadWatchdog(first), 1);
    EXPECT_EQ(ReadWatchdog(second), 2);
  }
  const auto one = sim.one.Log().Events(EventKind::Modbus);
  const auto two = sim.two.Log().Events(EventKind::Modbus);
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(one[0].slave, 1);
  EXPECT_EQ(one[0].transport, Transport::Rtu);
  EXPECT_EQ(two[0].slave, 2);

  // Disconnecting the first device leaves the port open for the second.
  ASSERT_EQ(first->NeedConnect(false), Success);
  EXPECT_EQ(Kvlab_MDReadfn3(first.handle(), kReadWatchdog, 2, nullptr), 0x80000002u);
  uint8_t bytes[2];
  EXPECT_EQ(Kvlab_MDReadfn3(first.handle(), kReadWatchdog, 2, bytes), 0x80000014u);  // no connection
  EXPECT_EQ(ReadWatchdog(second), 2);

  // The last device of the port closes it.
  EXPECT_EQ(second->SerialClose(), Success);
  EXPECT_EQ(second->NeedConnect(false), Success);
  EXPECT_EQ(second->SerialClose(), 0x80000008u);
  EXPECT_EQ(first->SerialClose(), 0x80000008u);
}

TEST(SerialConnection, PortNameWithoutSlashIsUnderDev) {
  SimLine sim;
  const std::string path = sim.line.DevicePath();
  ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
  Device device("RX4070,1," + path.substr(5));
  void* slot = nullptr;
  ASSERT_EQ(device->SerialOpen(&slot), Success);
  ASSERT_EQ(device->NeedConnect(true), Success);
  EXPECT_EQ(ReadWatchdog(device), 1);
  EXPECT_EQ(device->SerialClose(), Success);
}

TEST(SerialConnection, OpeningFailures) {
  struct Case {
    std::string text;
    uint32_t result;
    std::string debug;
  };
  const Case cases[] = {
      {"RX4070,1,/nonexistent/ttyX,9600,N,1", 0x80000010,
       "RX4070Dev::SerialOpen:No such file or directory\n"},
      {"RX4070,1,COM8", 0x80000010, "RX4070Dev::SerialOpen:No such file or directory\n"},  // /dev/COM8
      {"RX4070,1,/dev/null,9600,X,1", 0x80000008, ""},  // no such parity: no context
      {"RX4070,1,/dev/null,0,N,1", 0x80000008, ""},     // no baud rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Device device(c.text);
    DebugLines debug;
    void* slot = nullptr;
    EXPECT_EQ(device->SerialOpen(&slot), c.result);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(debug.Text(), c.debug);
    EXPECT_EQ(device->SerialClose(), 0x80000008u);
  }

  Device device("RX4070,1,COM8");
  EXPECT_EQ(device->SerialOpen(nullptr), 0x80000002u);
}

TEST(SerialConnection, NetworkDeviceTakesNoPart) {
  Device device("RX4070,127.0.0.1,1502");
  void* slot = nullptr;
  EXPECT_EQ(device->SerialOpen(&slot), Success);
  EXPECT_EQ(slot, nullptr);
  int marker = 0;
  slot = &marker;
  EXPECT_EQ(device->SerialOpen(&slot), Success);
  EXPECT_EQ(slot, &marker);
  EXPECT_EQ(device->SerialClose(), 0x80000008u);
}

class SerialRequests : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Connect(device, true), Success); }
  void TearDown() override { Connect(device, false); }
  SimLine sim;
  Device device{sim.DeviceText(1)};
};

TEST_F(SerialRequests, BadChecksumHasItsOwnCodePerDirection) {
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    ModbusFault corrupt;
    corrupt.kind = ModbusFaultKind::Corrupt;
    sim.one.Faults().AddModbusFault(corrupt);
    DebugLines debug;
    uint8_t bytes[2] = {0x00, 0x05};
    const KvError result = write ? Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, bytes)
                                 : Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, 2, bytes);
    EXPECT_EQ(result, write ? 0x80000023u : 0x80000013u);
    EXPECT_EQ(debug.Text(), "Invalid CRC\n");
  }
  EXPECT_EQ(ReadWatchdog(device), 1);
}

// On a serial line nothing in a reply names its request: a late reply would be taken as the
// answer to the next request of the same shape.
TEST_F(SerialRequests, LateReplyNeverAnswersTheNextRequest) {
  ModbusFault late;
  late.kind = ModbusFaultKind::Delay;
  late.delay = 1500ms;
  sim.one.Faults().AddModbusFault(late);
  sim.one.State().SetReadBlock(kReadDhcpTime, {0x00, 0x33});

  EXPECT_EQ(ReadWatchdog(device), -0x0A);  // 0x8000000A: timed out
  for (int i = 0; i < 2; ++i) {
    uint8_t bytes[2] = {};
    ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, 2, bytes), Success);
    EXPECT_EQ(bytes[1], 0x33);
  }
}

}  // namespace
