// Serial devices over a real pseudo-terminal: one Modbus RTU connection per port, opened by the
// first device and adopted by the others, closed by the last (the device operations that
// Kvlab_NeedConnect calls, called here one by one); the slave id of every request; the failures
// of opening; bad checksums and late replies on the line, on devices connected through kvlab.
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conn_test_support.h"
#include "test_support.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using rx4070test::Device;
using rx4070test::DriverFolderFile;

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

// A serial device that holds no connection after its connect: one with an empty port name
// (kvlab then leaves the shared connections alone) and one whose connection type from a
// settings file is neither 0 nor 1 (it is no network device, and SerialOpen opens nothing for
// it). The connect reports the port that cannot be opened and leaves nothing behind.
TEST(SerialConnection, ConnectThatOpensNothingFails) {
  SimLine sim;
  DriverFolderFile file("conntype2");
  rx4070test::Settings settings;
  settings.connType = 2;
  settings.spName = sim.line.DevicePath();
  rx4070test::WriteFile(file.path(), rx4070test::SettingsFileText(settings));
  struct Case {
    const char* name;
    std::string text;
    bool portNamed;
  };
  const Case cases[] = {{"empty port name", "RX4070,1,", false}, {"connection type 2", file.path(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device(c.text);
    ASSERT_EQ(device.result(), Success);
    const int fds = rx4070test::CountOpenFds();
    const int threads = rx4070test::CountThreads();
    EXPECT_EQ(Connect(device, true), 0x80000010u);
    EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
    EXPECT_EQ(rx4070test::CountOpenFds(), fds);
    EXPECT_EQ(rx4070test::CountThreads(), threads);
    const uint8_t on[1] = {1};
    EXPECT_EQ(Kvlab_DoWriteOnce(device.handle(), 0, 1, on), 0x80000010u);
    // The failed connect is not remembered as one.
    DriverFolderFile saved("saved");
    ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), saved.path().c_str()), Success);
    EXPECT_NE(rx4070test::ReadFile(saved.path()).find("NeedConnect=0\r\n"), std::string::npos);

    if (c.portNamed) {
      // No entry for the port: a device of slave 1 on it opens the port itself, and closes it
      // again at its disconnect.
      Device one(sim.DeviceText(1));
      ASSERT_EQ(Connect(one, true), Success);
      EXPECT_EQ(rx4070test::CountOpenFds(), fds + 1);
      EXPECT_EQ(ReadWatchdog(one), 1);
      ASSERT_EQ(Connect(one, false), Success);
      EXPECT_EQ(rx4070test::CountOpenFds(), fds);
    }
    EXPECT_EQ(Connect(device, false), Success);
    EXPECT_EQ(rx4070test::CountOpenFds(), fds);
  }
}

// A device from a settings file with a connection type that is neither 0 nor 1 and the port
// of a device that holds the port's connection: it holds nothing, and is not counted for the
// port. In either order of the disconnects the port's descriptor goes with its holder's last
// disconnect, and the next device opens one connection, not a second one beside a leftover.
TEST(SerialConnection, ADeviceThatHoldsNothingIsNotCountedForThePort) {
  SimLine sim;
  const std::string path = sim.line.DevicePath();
  const int own = testing_support::OpenDescriptorsOn(path);
  const auto driverOpen = [&] { return testing_support::OpenDescriptorsOn(path) - own; };
  DriverFolderFile file("conntype2shared");
  rx4070test::Settings settings;
  settings.connType = 2;
  settings.spName = path;
  rx4070test::WriteFile(file.path(), rx4070test::SettingsFileText(settings));
  for (const bool holderFirst : {true, false}) {
    SCOPED_TRACE(holderFirst ? "the holder disconnects first" : "the other disconnects first");
    Device holder(sim.DeviceText(1));
    Device other(file.path());
    ASSERT_EQ(other.result(), Success);
    ASSERT_EQ(Connect(holder, true), Success);
    ASSERT_EQ(driverOpen(), 1);
    EXPECT_EQ(Connect(other, true), 0x80000010u);
    EXPECT_EQ(driverOpen(), 1);
    if (holderFirst) {
      EXPECT_EQ(Connect(holder, false), Success);
      EXPECT_EQ(driverOpen(), 0);
      EXPECT_EQ(Connect(other, false), Success);
    } else {
      EXPECT_EQ(Connect(other, false), Success);
      EXPECT_EQ(driverOpen(), 1);
      EXPECT_EQ(ReadWatchdog(holder), 1);
      EXPECT_EQ(Connect(holder, false), Success);
    }
    EXPECT_EQ(driverOpen(), 0);

    // The next devices of the port share one connection again, and it goes with the last.
    Device next(sim.DeviceText(2));
    ASSERT_EQ(Connect(next, true), Success);
    ASSERT_EQ(Connect(holder, true), Success);
    EXPECT_EQ(driverOpen(), 1);
    EXPECT_EQ(ReadWatchdog(next), 2);
    EXPECT_EQ(ReadWatchdog(holder), 1);
    EXPECT_EQ(Connect(next, false), Success);
    EXPECT_EQ(Connect(holder, false), Success);
    EXPECT_EQ(driverOpen(), 0);
  }
}

// Two names of one port, the short one under /dev: one connection, whose request lock keeps
// the two devices' frames apart.
TEST(SerialConnection, TwoNamesOfOnePortShareItsConnection) {
  SimLine sim;
  const std::string path = sim.line.DevicePath();
  ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
  const int own = testing_support::OpenDescriptorsOn(path);
  const auto driverOpen = [&] { return testing_support::OpenDescriptorsOn(path) - own; };
  Device full(sim.DeviceText(1));
  Device shortName("RX4070,2," + path.substr(5) + ",9600,N,1");
  ASSERT_EQ(Connect(full, true), Success);
  ASSERT_EQ(Connect(shortName, true), Success);
  EXPECT_EQ(driverOpen(), 1);
  std::atomic<int> wrong{0};
  const auto worker = [&wrong](Device& device, int slave) {
    for (int i = 0; i < 7; ++i) {
      if (ReadWatchdog(device) != slave) ++wrong;
    }
  };
  std::thread first(worker, std::ref(full), 1);
  std::thread second(worker, std::ref(shortName), 2);
  first.join();
  second.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(Connect(full, false), Success);
  EXPECT_EQ(driverOpen(), 1);
  EXPECT_EQ(ReadWatchdog(shortName), 2);
  EXPECT_EQ(Connect(shortName, false), Success);
  EXPECT_EQ(driverOpen(), 0);
}

class SerialRequests : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Connect(device, true), Success); }
  void TearDown() override { Connect(device, false); }
  SimLine sim;
  Device device{sim.DeviceText(1)};
};

// The damaged reply leaves the slave out of step, so an exchange that brings it back comes
// before the next request: the fault is set on the request under test itself.
TEST_F(SerialRequests, BadChecksumHasItsOwnCodePerDirection) {
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    ModbusFault corrupt;
    corrupt.kind = ModbusFaultKind::Corrupt;
    corrupt.function = write ? MODBUS_FC_WRITE_MULTIPLE_REGISTERS : MODBUS_FC_READ_HOLDING_REGISTERS;
    corrupt.address = write ? kWriteDhcpTime : kReadDhcpTime;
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

// Slave ids a serial line cannot address: 0 is the broadcast every module takes, 248 to 255
// are reserved, and a settings file may hold any number. The device keeps the id it was given,
// but none of its requests goes out, and none reaches another module.
struct UnaddressableCase {
  const char* name;
  int id;
  bool fromSettingsFile;  // otherwise from the connection string
  bool besideSlaveOne;    // a slave-1 device on the line has made its requests before
};

void PrintTo(const UnaddressableCase& c, std::ostream* out) { *out << c.name; }

class UnaddressableSlave : public ::testing::TestWithParam<UnaddressableCase> {};

TEST_P(UnaddressableSlave, SendsNothingAndRefusesEveryRequest) {
  const UnaddressableCase& c = GetParam();
  SimLine sim;
  std::array<uint8_t, kChannelCount> pattern{};
  for (size_t i = 0; i < pattern.size(); i += 3) pattern[i] = 1;
  sim.one.State().SetOutputs(pattern);
  sim.two.State().SetOutputs(pattern);

  std::unique_ptr<DriverFolderFile> file;
  std::string text = "RX4070," + std::to_string(c.id) + "," + sim.line.DevicePath() + ",9600,N,1";
  if (c.fromSettingsFile) {
    file = std::make_unique<DriverFolderFile>("unaddressable");
    rx4070test::Settings settings;
    settings.connType = 1;
    settings.deviceInx = c.id;
    settings.spName = sim.line.DevicePath();
    rx4070test::WriteFile(file->path(), rx4070test::SettingsFileText(settings));
    text = file->path();
  }
  Device bad(text);
  ASSERT_EQ(bad.result(), Success);
  int inx = 1000;
  ASSERT_EQ(Kvlab_GetDeviceInx(bad.handle(), &inx), Success);
  EXPECT_EQ(inx, c.id);  // kept as given

  Device one(sim.DeviceText(1));
  if (c.besideSlaveOne) {
    ASSERT_EQ(Connect(one, true), Success);
    ASSERT_EQ(ReadWatchdog(one), 1);
  }
  ASSERT_EQ(Connect(bad, true), Success);
  sim.line.ClearFrames();
  sim.one.Log().Clear();
  const KvError errorCode = Kvlab_GetErrorCode(bad.handle());

  KvlabDevice* const h = bad.handle();
  uint8_t bytes[22] = {};
  uint8_t states[kChannelCount] = {};
  const uint8_t ones[kChannelCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int ip[4] = {}, mask[4] = {}, gateway[4] = {}, mac[6] = {}, cmdPort = 0, dataPort = 0;
  char serialNo[21] = {};
  const std::pair<const char*, std::function<KvError()>> requests[] = {
      {"MDReadfn3", [&] { return Kvlab_MDReadfn3(h, kReadWatchdog, 2, bytes); }},
      {"MDWritefn16", [&] { return Kvlab_MDWritefn16(h, kWriteWatchdog, 2, ones); }},
      {"DiReadOnce", [&] { return Kvlab_DiReadOnce(h, 0, kChannelCount, states); }},
      {"DoWriteOnce", [&] { return Kvlab_DoWriteOnce(h, 0, kChannelCount, ones); }},
      {"WtdSet", [&] { return Kvlab_WtdSet(h, 0x0102); }},
      {"ReadClientNetInfo", [&] { return Kvlab_ReadClientNetInfo(h, ip, mask, gateway, &cmdPort, &dataPort, mac); }},
      {"WriteClientNetInfo", [&] { return Kvlab_WriteClientNetInfo(h, ip, mask, gateway, 502, 8001); }},
      {"DiSetBufferChRange", [&] { return Kvlab_DiSetBufferChRange(h, 0, kChannelCount); }},
      {"GetSerialNo", [&] { return Kvlab_GetSerialNo(h, serialNo); }},
  };
  for (const auto& [name, request] : requests) EXPECT_EQ(request(), 0x80000002u) << name;
  EXPECT_EQ(Kvlab_GetErrorCode(bad.handle()), errorCode);
  EXPECT_EQ(std::count(states, states + kChannelCount, 0), kChannelCount);
  EXPECT_EQ(serialNo[0], 0);

  // A request of slave 1 behind them: the line is FIFO, so once its frame is in, anything the
  // bad device had sent would be too.
  if (!c.besideSlaveOne) {
    ASSERT_EQ(Connect(one, true), Success);
  }
  EXPECT_EQ(ReadWatchdog(one), 1);
  const auto frames = sim.line.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][0], 1);
  EXPECT_EQ(sim.one.Log().Events(EventKind::Modbus).size(), 1u);
  EXPECT_EQ(sim.one.State().Outputs(), pattern);
  EXPECT_EQ(sim.two.State().Outputs(), pattern);
  EXPECT_EQ(sim.one.State().ReadBlock(kReadWatchdog), (std::vector<uint8_t>{0x00, 0x01}));

  Connect(bad, false);
  Connect(one, false);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, UnaddressableSlave,
    ::testing::Values(UnaddressableCase{"Broadcast0FromFileAlone", 0, true, false},
                      UnaddressableCase{"Broadcast0FromFileBesideSlave1", 0, true, true},
                      UnaddressableCase{"Reserved248Alone", 248, false, false},
                      UnaddressableCase{"Reserved248BesideSlave1", 248, false, true},
                      UnaddressableCase{"Reserved250Alone", 250, false, false},
                      UnaddressableCase{"Reserved250BesideSlave1", 250, false, true},
                      UnaddressableCase{"Reserved255Alone", 255, false, false},
                      UnaddressableCase{"Reserved255BesideSlave1", 255, false, true},
                      UnaddressableCase{"Negative1FromFileAlone", -1, true, false},
                      UnaddressableCase{"Negative1FromFileBesideSlave1", -1, true, true}),
    [](const ::testing::TestParamInfo<UnaddressableCase>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// The RTU checksum of a frame, low byte first as it travels.
void AppendCrc(std::vector<uint8_t>& frame) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t byte : frame) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
}

struct EchoCase {
  const char* name;
  int byte;  // of the echo (slave id 0, function 1, address 2 and 3, count 4 and 5)
  uint8_t value;
};
void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }

class WriteEcho : public testing::TestWithParam<EchoCase> {};

}  // namespace

// A module on a line of its own (a pseudo-terminal pair of the test's) echoes a write of the 40
// outputs with one byte changed, with a good checksum: an echo of another write, not this one's.
// The write is not reported done.
TEST_P(WriteEcho, AnEchoOfAnotherWriteIsNoAnswer) {
  const EchoCase& c = GetParam();
  const int module = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(module, 0);
  ASSERT_EQ(grantpt(module), 0);
  ASSERT_EQ(unlockpt(module), 0);
  const std::string port = ptsname(module);
  std::atomic<bool> stop{false};
  std::atomic<int> echoes{0};
  std::thread answering([&] {
    for (int turn = 0; turn < 100 && !stop; ++turn) {
      pollfd in{module, POLLIN, 0};
      if (poll(&in, 1, 50) <= 0) continue;
      uint8_t request[64];
      const ssize_t got = read(module, request, sizeof request);
      if (got < 8 || request[1] != MODBUS_FC_WRITE_MULTIPLE_COILS) continue;
      std::vector<uint8_t> echo(request, request + 6);
      echo[static_cast<size_t>(c.byte)] = c.value;
      AppendCrc(echo);
      ++echoes;  // before it goes: the write may have returned by the time write() does
      if (write(module, echo.data(), echo.size()) != static_cast<ssize_t>(echo.size())) --echoes;
    }
  });
  Device device("RX4070,1," + port + ",9600,N,1");
  ASSERT_EQ(Connect(device, true), Success);
  const std::array<uint8_t, kChannelCount> outputs{};
  EXPECT_EQ(Kvlab_DoWriteOnce(device.handle(), 0, kChannelCount, outputs.data()), 0x8000001Fu);
  EXPECT_EQ(echoes, 1);
  stop = true;
  answering.join();
  Connect(device, false);
  close(module);
}

INSTANTIATE_TEST_SUITE_P(
    OneByteChanged, WriteEcho,
    testing::Values(EchoCase{"AnotherAddress", 3, 0x01}, EchoCase{"AnotherAddressHigh", 2, 0x01},
                    EchoCase{"AnotherCount", 5, kChannelCount - 1}),
    [](const testing::TestParamInfo<EchoCase>& param) { return std::string(param.param.name); });
