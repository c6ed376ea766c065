// The keeper thread of a network device: it restores the connection after the module dropped
// the session, restarted or was unreachable; a disconnect waits for its connect attempt and
// leaves nothing open; deleting the device ends it first. Requests from several threads run
// against it, and against two devices sharing a serial line. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "conn_test_support.h"
#include "kvdevice/kv_device.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using rx4070test::Device;

using Clock = std::chrono::steady_clock;

// Waits, bounded, until the device reports a good last connect.
bool AwaitGoodConnect(Device& device) {
  const auto deadline = Clock::now() + kEventWait;
  while (Kvlab_GetErrorCode(device.handle()) != Success) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class Keeper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Connect(device, true), Success);
    ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
    ExpectOwnData();
  }
  void TearDown() override { Connect(device, false); }

  void ExpectOwnData() {
    std::vector<uint8_t> bytes(10);
    ASSERT_EQ(ReadUntilSuccess(device, kReadDeviceName, bytes), Success);
    EXPECT_EQ(bytes, sim.module.State().ReadBlock(kReadDeviceName));
  }

  SimNetwork sim;
  Device device{sim.DeviceText()};
};

// A request right after the module dropped the session finds it dead or finds no connection,
// unless the keeper has already restored it; either way the session is restored once.
bool IsOwnDataOrNoConnection(KvError result, const uint8_t* bytes, const std::vector<uint8_t>& own) {
  if (result == Success) return std::equal(own.begin(), own.end(), bytes);
  return result == 0x80000010 || result == 0x80000014;
}

TEST_F(Keeper, RestoresTheSessionTheModuleDropped) {
  sim.server.DropConnections();
  uint8_t bytes[2];
  const KvError result = Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, 2, bytes);
  EXPECT_TRUE(IsOwnDataOrNoConnection(result, bytes, BlockStart(sim.module, kReadDhcpTime, 2))) << result;
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 2, kEventWait));
  ExpectOwnData();
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"CLOSECMD", "GETTCPSTATUS", "CLOSECMD", "GETTCPSTATUS"}));
  EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
}

TEST_F(Keeper, RestoresTheConnectionAfterTheModuleRestarts) {
  sim.server.Stop();
  uint8_t bytes[2] = {};
  const KvError result = Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, bytes);
  EXPECT_TRUE(result == 0x80000010u || result == 0x80000014u) << result;
  ASSERT_TRUE(sim.server.Start());
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 2, kEventWait));
  ASSERT_TRUE(AwaitGoodConnect(device));
  ExpectOwnData();
}

// Waits, bounded, until the module has logged a new handshake and a new session from the index
// on: "CLOSECMD", "GETTCPSTATUS" and a TCP connection, in that order.
bool AwaitReconnectFrom(SimNetwork& sim, size_t first) {
  return sim.module.Log().WaitUntil(
      [first](const std::vector<Event>& events) {
        int step = 0;
        for (size_t i = first; i < events.size(); ++i) {
          const Event& event = events[i];
          if (step == 0 && event.kind == EventKind::Command && event.text == kCmdClose) step = 1;
          if (step == 1 && event.kind == EventKind::Command && event.text == kCmdTcpStatus) step = 2;
          if (step == 2 && event.kind == EventKind::TcpAccept) return true;
        }
        return false;
      },
      kEventWait);
}

// The device makes no request: the keeper sees the session end by itself and restores it, and
// the first request afterwards is answered. Until the new connection is there the error code
// reports the lost one, so a good error code after the new session means the device holds it.
TEST(KeeperWatch, RestoresASessionThatEndsWhileTheDeviceIsIdle) {
  struct Case {
    const char* name;
    std::function<void(SimNetwork&)> end;
  };
  const Case cases[] = {
      {"reset", [](SimNetwork& sim) { sim.server.DropConnections(true); }},
      {"end of file", [](SimNetwork& sim) { sim.server.DropConnections(false); }},
      {"module restarted on its port", [](SimNetwork& sim) { ASSERT_TRUE(sim.server.Restart()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimNetwork sim;
    Device device(sim.DeviceText());
    ASSERT_EQ(Connect(device, true), Success);
    ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
    ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 1, kEventWait));
    const size_t mark = sim.module.Log().Events().size();

    c.end(sim);
    ASSERT_TRUE(AwaitReconnectFrom(sim, mark));
    ASSERT_TRUE(AwaitGoodConnect(device));
    uint8_t bytes[10] = {};
    ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDeviceName, sizeof bytes, bytes), Success);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof bytes), sim.module.State().ReadBlock(kReadDeviceName));
    // One handshake per lost session, and the request went over the new one.
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"CLOSECMD", "GETTCPSTATUS", "CLOSECMD", "GETTCPSTATUS"}));
    EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 2u);
    EXPECT_EQ(sim.Requests().size(), 1u);
    Connect(device, false);
  }
}

// The module is away for a while and listens again on its port; nobody makes a request. The
// keeper's attempt that began while it was away may have to wait out its command time-outs,
// then the device is connected again.
TEST_F(Keeper, ReconnectsWithoutARequestAfterTheModuleWasAway) {
  sim.server.Stop();
  ASSERT_TRUE(sim.server.Start());
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 2, kEventWait));
  ASSERT_TRUE(AwaitGoodConnect(device));
  uint8_t bytes[2] = {};
  EXPECT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, sizeof bytes, bytes), Success);
  EXPECT_EQ(sim.Requests().size(), 2u);  // the fixture's read and this one
}

// From the moment the keeper sees the session gone, the error code says the connection is lost
// (the code of a request that finds none), until an attempt has a result of its own.
TEST_F(Keeper, ReportsTheLostConnectionWhileTheModuleIsAway) {
  sim.server.Stop();
  const auto deadline = Clock::now() + kEventWait;
  uint32_t code = Success;
  while ((code = Kvlab_GetErrorCode(device.handle())) == Success && Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(code, 0x80000010u);  // the attempt to the silent port needs two command time-outs
  ASSERT_TRUE(sim.server.Start());
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 2, kEventWait));
  ASSERT_TRUE(AwaitGoodConnect(device));
  ExpectOwnData();
}

// A failure recorded in the device's error code while it is connected (the acquisition thread,
// which this device leaves to the base class, reports that it is not supported) counts as a
// failed last connect: the keeper connects anew and records the good connect.
TEST_F(Keeper, ConnectsAnewWhenAFailureIsRecordedWhileConnected) {
  auto* base = static_cast<KvDevice*>(static_cast<KvDeviceI*>(device.handle()));
  ASSERT_EQ(base->StartDaqThread(), Success);
  ASSERT_EQ(base->StopDaqThread(), Success);  // the base's loop has written its code and ended
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 2, kEventWait));
  ASSERT_TRUE(AwaitGoodConnect(device));
  EXPECT_TRUE(sim.module.Log().WaitFor(EventKind::TcpClose, 1, kEventWait));  // the old session
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"CLOSECMD", "GETTCPSTATUS", "CLOSECMD", "GETTCPSTATUS"}));
  ExpectOwnData();
}

TEST(KeeperRetries, ConnectsOnceTheModuleAnswers) {
  SimNetwork sim;
  sim.Silence();
  Device device(sim.DeviceText());
  ASSERT_EQ(Connect(device, true), Success);
  EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), 0x80000013u);
  // Unreachable, it keeps trying; answered, it connects.
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::Command, 4, kEventWait));
  sim.module.Faults().Clear();
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 1, kEventWait));
  ASSERT_TRUE(AwaitGoodConnect(device));
  uint8_t bytes[2];
  EXPECT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, 2, bytes), Success);
  Connect(device, false);
  EXPECT_TRUE(sim.module.Log().WaitFor(EventKind::TcpClose, 1, kEventWait));
}

TEST(KeeperStop, DisconnectWaitsForTheAttemptAndClosesWhatItMade) {
  SimNetwork sim;
  const int threads = rx4070test::CountThreads();
  // First attempt: 1000 ms for "CLOSECMD", then a status reply with one field: it fails. The
  // keeper's attempt: 1000 ms for "CLOSECMD" again, then ready, and it connects.
  sim.Silence(kCmdClose, 2);
  CommandFault oneField;
  oneField.command = kCmdTcpStatus;
  oneField.kind = CommandFaultKind::Raw;
  oneField.payload = "BAD";
  oneField.count = 1;
  sim.module.Faults().AddCommandFault(oneField);

  Device device(sim.DeviceText());
  ASSERT_EQ(Connect(device, true), Success);
  ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), 0x80000013u);
  // The keeper's "CLOSECMD" has arrived: its attempt is under way.
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::Command, 3, kEventWait));
  const auto start = Clock::now();
  ASSERT_EQ(Connect(device, false), Success);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

  // It returned after the attempt had made its connection (the keeper stores the result as
  // its last act), and that connection is closed.
  EXPECT_GE(waited.count(), 500);
  EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  EXPECT_TRUE(sim.module.Log().WaitFor(EventKind::TcpClose, 1, kEventWait));
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 1u);
  EXPECT_EQ(rx4070test::CountThreads(), threads);
  EXPECT_EQ(sim.Commands().size(), 4u);
}

TEST(KeeperStop, DeletingTheDeviceEndsItsKeeperFirst) {
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "connected" : "during a connect attempt");
    SimNetwork sim;
    const int threads = rx4070test::CountThreads();
    if (!reachable) sim.Silence();
    std::optional<Device> device(std::in_place, sim.DeviceText());
    ASSERT_EQ(Connect(*device, true), Success);
    EXPECT_EQ(rx4070test::CountThreads(), threads + 1);
    if (reachable) {
      ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 1, kEventWait));
    } else {
      ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::Command, 3, kEventWait));  // keeper's attempt
    }
    device.reset();  // Kvlab_Delete
    EXPECT_EQ(rx4070test::CountThreads(), threads);
    if (reachable) {
      // The device's own connection does not outlive it.
      EXPECT_TRUE(sim.module.Log().WaitFor(EventKind::TcpClose, 1, kEventWait));
    }
  }
}

// Requests from two threads while the module drops the session again and again: every answer
// is the request's own, every failure one of a lost or missing connection, and the keeper
// restores the session each time.
TEST_F(Keeper, RequestsFromTwoThreadsWhileSessionsDrop) {
  constexpr int kDrops = 5;
  std::atomic<bool> done{false};
  std::atomic<int> wrongData{0};
  std::atomic<int> unexpected{0};
  const auto worker = [&](int address, size_t length) {
    const std::vector<uint8_t> expected = BlockStart(sim.module, address, length);
    for (int i = 0; i < 100000 && !done; ++i) {
      std::vector<uint8_t> bytes(length);
      const KvError result = device->MDReadfn3(address, bytes);
      if (result == Success) {
        if (bytes != expected) ++wrongData;
      } else if (result != 0x80000010 && result != 0x80000014 && result != 0x8000000A) {
        ++unexpected;
      }
    }
  };
  std::thread first(worker, kReadDeviceName, 10);
  std::thread second(worker, kReadNetInfo, 22);
  for (int drop = 1; drop <= kDrops; ++drop) {
    if (!sim.module.Log().WaitFor(EventKind::TcpAccept, static_cast<size_t>(drop), kEventWait)) break;
    sim.server.DropConnections();
  }
  const bool restored = sim.module.Log().WaitFor(EventKind::TcpAccept, kDrops + 1, kEventWait);
  done = true;
  first.join();
  second.join();

  EXPECT_TRUE(restored);
  EXPECT_EQ(wrongData, 0);
  EXPECT_EQ(unexpected, 0);
  ExpectOwnData();
}

TEST(SharedSerialLine, TwoDevicesFromTwoThreadsKeepTheirSlaveIds) {
  SimLine sim;
  Device one(sim.DeviceText(1));
  Device two(sim.DeviceText(2));
  ASSERT_EQ(Connect(one, true), Success);
  ASSERT_EQ(Connect(two, true), Success);

  constexpr int kReads = 100;
  std::atomic<int> wrong{0};
  const auto worker = [&wrong](Device& device, int slave) {
    for (int i = 0; i < kReads; ++i) {
      uint8_t bytes[2] = {};
      if (Kvlab_MDReadfn3(device.handle(), kReadWatchdog, 2, bytes) != Success || bytes[1] != slave) ++wrong;
    }
  };
  std::thread first(worker, std::ref(one), 1);
  std::thread second(worker, std::ref(two), 2);
  first.join();
  second.join();

  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(sim.one.Log().Events(EventKind::Modbus).size(), static_cast<size_t>(kReads));
  EXPECT_EQ(sim.two.Log().Events(EventKind::Modbus).size(), static_cast<size_t>(kReads));
  for (const auto& event : sim.two.Log().Events(EventKind::Modbus)) EXPECT_EQ(event.slave, 2);

  EXPECT_EQ(Connect(one, false), Success);
  EXPECT_EQ(Connect(two, false), Success);  // the port's last device closes it
  EXPECT_EQ(two->SerialClose(), 0x80000008u);
}

}  // namespace
