// Devices on serial lines through kvlab: simulated modules with their own slave ids on
// pseudo-terminals, one shared Modbus RTU connection per port.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "io_sim_support.h"
#include "rx4070sim/rtu_line.h"
#include "test_support.h"

namespace {

using namespace iotest;
using testing_support::OpenDescriptorsOn;

rx4070sim::ModuleConfig WithSlave(int slave) {
  rx4070sim::ModuleConfig config;
  config.slaveId = slave;
  return config;
}

// The lines run at 115200 baud, and keep that rate's time.
constexpr int kBaud = 115200;

std::string SerialText(int slave, const std::string& port) {
  return "RX4070," + std::to_string(slave) + "," + port + "," + std::to_string(kBaud) + ",N,1";
}

// One line with modules of slave ids 1 and 2 on it.
class SerialLine {
 public:
  SerialLine() : one_(WithSlave(1)), two_(WithSlave(2)), line_(rx4070sim::RtuOptions{"", kBaud, 'N', 1}) {
    line_.AddModule(one_);
    line_.AddModule(two_);
    started_ = line_.Start(&error_);
    if (started_) baseline_ = OpenDescriptorsOn(line_.DevicePath());
  }
  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  std::string Path() const { return line_.DevicePath(); }
  // Descriptors the driver holds on the line, beside the line's own.
  int DriverOpenCount() const { return OpenDescriptorsOn(line_.DevicePath()) - baseline_; }
  rx4070sim::SimModule& Module(int slave) { return slave == 1 ? one_ : two_; }

 private:
  rx4070sim::SimModule one_;
  rx4070sim::SimModule two_;
  rx4070sim::RtuLine line_;
  bool started_ = false;
  std::string error_;
  int baseline_ = 0;
};

// The device can talk to its own module: its input read arrives there with its slave id.
void ExpectReaches(Device& device, SerialLine& line, int slave) {
  rx4070sim::SimModule& module = line.Module(slave);
  module.State().SetInput(slave, true);
  const size_t before = ModbusRequests(module).size();
  uint8_t states[40] = {};
  ASSERT_EQ(Kvlab_DiReadOnce(device.handle(), 0, 40, states), KVLAB_SUCCESS);
  EXPECT_EQ(states[slave], 1);
  const auto requests = ModbusRequests(module);
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().slave, slave);
}

class SerialSharing : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(line_.started()) << line_.error(); }
  SerialLine line_;
};

TEST_F(SerialSharing, TwoSlaveIdsShareOneConnection) {
  Device first(SerialText(1, line_.Path()));
  Device second(SerialText(2, line_.Path()));
  ASSERT_EQ(first.result(), KVLAB_SUCCESS);
  ASSERT_EQ(second.result(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 0);

  ASSERT_EQ(first.Connect(), KVLAB_SUCCESS);  // opens the port
  EXPECT_EQ(line_.DriverOpenCount(), 1);
  ASSERT_EQ(second.Connect(), KVLAB_SUCCESS);  // adopts it
  EXPECT_EQ(line_.DriverOpenCount(), 1);
  ExpectReaches(first, line_, 1);
  ExpectReaches(second, line_, 2);

  ASSERT_EQ(first.Disconnect(), KVLAB_SUCCESS);  // the port stays open for the second
  EXPECT_EQ(line_.DriverOpenCount(), 1);
  ExpectReaches(second, line_, 2);
  ASSERT_EQ(second.Disconnect(), KVLAB_SUCCESS);  // the last one closes it
  EXPECT_EQ(line_.DriverOpenCount(), 0);

  // The entry is gone: connecting again opens the port again.
  ASSERT_EQ(second.Connect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 1);
  ExpectReaches(second, line_, 2);
  ASSERT_EQ(second.Disconnect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 0);
}

// The device counts its own connects on the shared connection, so the first disconnect leaves
// it connected and the second closes the port through it.
TEST_F(SerialSharing, DeviceConnectedTwiceNeedsTwoDisconnects) {
  Device device(SerialText(1, line_.Path()));
  ASSERT_EQ(device.Connect(), KVLAB_SUCCESS);
  ASSERT_EQ(device.Connect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 1);

  ASSERT_EQ(device.Disconnect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 1);
  ExpectReaches(device, line_, 1);

  ASSERT_EQ(device.Disconnect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 0);
  // Disconnected for good: nothing to write on.
  const uint8_t on[1] = {1};
  EXPECT_EQ(Kvlab_DoWriteOnce(device.handle(), 0, 1, on), KVLAB_E_CONNECT_FAILED);

  // And it can be connected again afterwards.
  ASSERT_EQ(device.Connect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 1);
  ExpectReaches(device, line_, 1);
}

// Two devices, each connected twice, disconnected in a mixed order: the port closes at the
// fourth disconnect, through whichever device makes it.
TEST_F(SerialSharing, MixedDoubleConnectsCloseAtTheLastDisconnect) {
  Device first(SerialText(1, line_.Path()));
  Device second(SerialText(2, line_.Path()));
  ASSERT_EQ(first.Connect(), KVLAB_SUCCESS);
  ASSERT_EQ(second.Connect(), KVLAB_SUCCESS);
  ASSERT_EQ(first.Connect(), KVLAB_SUCCESS);
  ASSERT_EQ(second.Connect(), KVLAB_SUCCESS);
  for (Device* device : {&first, &second, &second}) {
    ASSERT_EQ(device->Disconnect(), KVLAB_SUCCESS);
    EXPECT_EQ(line_.DriverOpenCount(), 1);
  }
  ExpectReaches(first, line_, 1);
  ASSERT_EQ(first.Disconnect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 0);
}

TEST_F(SerialSharing, TwoPortsKeepSeparateCounts) {
  SerialLine other;
  ASSERT_TRUE(other.started()) << other.error();
  Device first(SerialText(1, line_.Path()));
  Device second(SerialText(2, line_.Path()));
  Device elsewhere(SerialText(1, other.Path()));
  ASSERT_EQ(first.Connect(), KVLAB_SUCCESS);
  ASSERT_EQ(elsewhere.Connect(), KVLAB_SUCCESS);
  ASSERT_EQ(second.Connect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 1);
  EXPECT_EQ(other.DriverOpenCount(), 1);

  ASSERT_EQ(first.Disconnect(), KVLAB_SUCCESS);
  ASSERT_EQ(second.Disconnect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 0);
  EXPECT_EQ(other.DriverOpenCount(), 1);
  ExpectReaches(elsewhere, other, 1);
  ASSERT_EQ(elsewhere.Disconnect(), KVLAB_SUCCESS);
  EXPECT_EQ(other.DriverOpenCount(), 0);
}

// A port that cannot be opened gives the driver's code and leaves no entry behind: once the
// port exists, the next connect on that name opens it rather than adopting anything.
TEST_F(SerialSharing, PortThatCannotBeOpenedAddsNoEntry) {
  char folder[] = "/tmp/kvlab-io-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string port = std::string(folder) + "/ttyLATE";
  Device early(SerialText(1, port));
  Device late(SerialText(2, port));
  EXPECT_EQ(early.Connect(), KVLAB_E_CONNECT_FAILED);
  EXPECT_EQ(Kvlab_GetErrorCode(early.handle()), KVLAB_SUCCESS);
  EXPECT_EQ(early.Connect(), KVLAB_E_CONNECT_FAILED);

  ASSERT_EQ(symlink(line_.Path().c_str(), port.c_str()), 0);
  ASSERT_EQ(late.Connect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 1);
  ExpectReaches(late, line_, 2);
  ASSERT_EQ(late.Disconnect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 0);
  unlink(port.c_str());
  rmdir(folder);
}

// The port's name stands for nothing any more at the disconnect (a link removed, an adapter's
// name gone): its last holder still closes the connection it holds.
TEST_F(SerialSharing, APortWhoseNameIsGoneStillClosesAtTheLastDisconnect) {
  char folder[] = "/tmp/kvlab-io-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string port = std::string(folder) + "/ttyGONE";
  ASSERT_EQ(symlink(line_.Path().c_str(), port.c_str()), 0);
  Device first(SerialText(1, port));
  Device second(SerialText(2, port));
  ASSERT_EQ(first.Connect(), KVLAB_SUCCESS);
  ASSERT_EQ(second.Connect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 1);
  unlink(port.c_str());
  ASSERT_EQ(first.Disconnect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 1);
  ExpectReaches(second, line_, 2);
  ASSERT_EQ(second.Disconnect(), KVLAB_SUCCESS);
  EXPECT_EQ(line_.DriverOpenCount(), 0);
  rmdir(folder);
}

// Every name of one port is that port: a link to it, a doubled slash, a way through "..". Each
// alias shares the connection the full name opened (one descriptor), each device reaches its
// own module through it, and the last disconnect, made through the alias, closes it.
TEST_F(SerialSharing, EveryNameOfOnePortSharesItsConnection) {
  char folder[] = "/tmp/kvlab-io-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = line_.Path();
  ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
  const std::string link = std::string(folder) + "/ttyLINK";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  for (const std::string& alias : {link, "/" + path, "/dev/.." + path, "/dev/./" + path.substr(5)}) {
    SCOPED_TRACE(alias);
    Device full(SerialText(1, path));
    Device other(SerialText(2, alias));
    ASSERT_EQ(full.Connect(), KVLAB_SUCCESS);
    ASSERT_EQ(other.Connect(), KVLAB_SUCCESS);
    EXPECT_EQ(line_.DriverOpenCount(), 1);
    ExpectReaches(full, line_, 1);
    ExpectReaches(other, line_, 2);
    ASSERT_EQ(full.Disconnect(), KVLAB_SUCCESS);
    EXPECT_EQ(line_.DriverOpenCount(), 1);
    ExpectReaches(other, line_, 2);
    ASSERT_EQ(other.Disconnect(), KVLAB_SUCCESS);
    EXPECT_EQ(line_.DriverOpenCount(), 0);
  }
  unlink(link.c_str());
  rmdir(folder);
}

// Two threads drive the two devices of one port at once. Every request reaches its own module
// with its own slave id, whole: an interleaved frame would fail its check and go unanswered.
TEST_F(SerialSharing, TwoThreadsNeverMixTheirFrames) {
  Device first(SerialText(1, line_.Path()));
  Device second(SerialText(2, line_.Path()));
  ASSERT_EQ(first.Connect(), KVLAB_SUCCESS);
  ASSERT_EQ(second.Connect(), KVLAB_SUCCESS);
  line_.Module(1).Log().Clear();
  line_.Module(2).Log().Clear();

  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  auto drive = [&](Device& device, int slave) {
    uint8_t outputs[40] = {};
    for (int round = 0; round < kRounds; ++round) {
      outputs[slave] = static_cast<uint8_t>(round & 1);
      uint8_t inputs[40];
      uint16_t watchdog = 0;
      if (Kvlab_DoWriteOnce(device.handle(), 0, 40, outputs) != KVLAB_SUCCESS) ++failures;
      if (Kvlab_DiReadOnce(device.handle(), 0, 40, inputs) != KVLAB_SUCCESS) ++failures;
      if (Kvlab_WtdSet(device.handle(), static_cast<uint16_t>(slave * 1000 + round)) != KVLAB_SUCCESS) ++failures;
      if (Kvlab_WtdGet(device.handle(), &watchdog) != KVLAB_SUCCESS || watchdog != slave * 1000 + round) ++failures;
    }
  };
  std::thread one(drive, std::ref(first), 1);
  std::thread two(drive, std::ref(second), 2);
  one.join();
  two.join();
  EXPECT_EQ(failures, 0);

  for (const int slave : {1, 2}) {
    const auto requests = ModbusRequests(line_.Module(slave));
    EXPECT_EQ(requests.size(), 4u * kRounds) << "slave " << slave;
    for (const Event& request : requests) {
      EXPECT_EQ(request.slave, slave);
      EXPECT_EQ(request.outcome, rx4070sim::Outcome::Replied);
    }
    // Each module got only its own device's values.
    uint8_t expected[40] = {};
    expected[slave] = (kRounds - 1) & 1;
    const auto outputs = line_.Module(slave).State().Outputs();
    EXPECT_TRUE(std::equal(outputs.begin(), outputs.end(), expected)) << "slave " << slave;
  }
  const Bytes watchdog = line_.Module(2).State().ReadBlock(rx4070sim::kReadWatchdog);
  EXPECT_EQ(watchdog[1] << 8 | watchdog[0], 2000 + kRounds - 1);
}

}  // namespace
