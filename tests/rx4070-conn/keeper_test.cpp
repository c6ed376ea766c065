// The keeper thread of a network device: it restores the connection after the module dropped
// the session, restarted or was unreachable; a disconnect waits for its connect attempt and
// leaves nothing open; deleting the device ends it first. Requests from several threads run
// against it, and against two devices sharing a serial line. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "conn_test_support.h"
#include "eventfd_failure.h"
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

// The write finds the session dead (0x80000010) or, once the keeper has closed it, no
// connection, which the library refuses (the write's code for that is 0x8000001F).
TEST_F(Keeper, RestoresTheConnectionAfterTheModuleRestarts) {
  sim.server.Stop();
  uint8_t bytes[2] = {};
  const KvError result = Kvlab_MDWritefn16(device.handle(), kWriteDhcpTime, 2, bytes);
  EXPECT_TRUE(result == 0x80000010u || result == 0x8000001Fu) << result;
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
// The keeper sleeps on the socket, which wakes it when the session ends: the new session comes
// well before the keeper's look a second after it fell asleep.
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
    const std::set<long> before = ThreadIds();
    ASSERT_EQ(Connect(device, true), Success);
    ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
    ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 1, kEventWait));
    ASSERT_TRUE(AwaitAsleep(NewThread(before)));
    const size_t mark = sim.module.Log().Events().size();

    const auto ended = Clock::now();
    c.end(sim);
    ASSERT_TRUE(AwaitReconnectFrom(sim, mark));
    EXPECT_LT(ElapsedMs(ended), 500);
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

// A module that goes down in steps: it resets the session, takes the keeper's first "CLOSECMD"
// without an answer and only then closes its ports, for longer than a command time-out. The
// command goes again within its time-out, finds the port closed, and the attempt fails as one to
// a module that is away (its "CLOSECMD" line gives the closed port, 80000016, not a time-out);
// once the module listens again, the keeper connects.
TEST(KeeperWatch, ACommandLostToAModuleGoingDownIsSentAgainWithinItsTimeout) {
  NetworkOptions options;
  options.dropSessionsBeforeCommandPort = true;
  SimNetwork sim(options);
  Device device(sim.DeviceText());
  ASSERT_EQ(Connect(device, true), Success);
  ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  // The module has taken the session, so that it has one to reset.
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 1, kEventWait));
  testing::internal::CaptureStdout();
  sim.server.Stop();
  const std::vector<Event> commands = sim.module.Log().Events(EventKind::Command);
  std::this_thread::sleep_for(1200ms);  // away longer than a command time-out
  const bool started = sim.server.Start();
  const bool reconnected = started && sim.module.Log().WaitFor(EventKind::TcpAccept, 2, kEventWait) &&
                           AwaitGoodConnect(device);
  Connect(device, false);
  const std::string out = testing::internal::GetCapturedStdout();
  // The connect's two, then the one it lost (and, on a slow machine, its resends that reached
  // the module before its ports were closed).
  ASSERT_GE(commands.size(), 3u);
  for (size_t i = 2; i < commands.size(); ++i) EXPECT_EQ(commands[i].outcome, Outcome::NoReply) << i;
  EXPECT_TRUE(reconnected);
  EXPECT_EQ(out.find("RX4070Dev::CmdConnect,8000000a"), std::string::npos) << out;
  EXPECT_EQ(out.find("RX4070Dev::CmdConnect,80000016\n"), 0u) << out;
}

// From the moment the keeper sees the session gone, the error code says the connection is lost
// (the code of a request that finds none), until an attempt has a result of its own. The module
// ends the session and answers no command, so that attempt needs two command time-outs.
TEST_F(Keeper, ReportsTheLostConnectionWhileTheModuleIsAway) {
  sim.Silence();
  sim.server.DropConnections();
  const auto deadline = Clock::now() + kEventWait;
  uint32_t code = Success;
  while ((code = Kvlab_GetErrorCode(device.handle())) == Success && Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(code, 0x80000010u);
  sim.module.Faults().Clear();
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
  ASSERT_TRUE(sim.AwaitSenders(kCmdClose, 2));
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
  sim.Silence(kCmdClose);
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
  ASSERT_TRUE(sim.AwaitSenders(kCmdClose, 2));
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
  EXPECT_EQ(sim.Exchanges(), (std::vector<std::string>{"CLOSECMD", "GETTCPSTATUS", "CLOSECMD", "GETTCPSTATUS"}));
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
      ASSERT_TRUE(sim.AwaitSenders(kCmdClose, 2));  // keeper's attempt
    }
    device.reset();  // Kvlab_Delete
    // A thread that was joined may still be listed for a moment after.
    for (const auto deadline = Clock::now() + kEventWait;
         rx4070test::CountThreads() != threads && Clock::now() < deadline;) {
      std::this_thread::sleep_for(1ms);
    }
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

// An idle device's keeper sleeps up to a second between its looks at the connection; a
// disconnect or a delete wakes it, so either ends well before that look would have come.
TEST(KeeperStop, AnIdleDeviceStopsWellBeforeTheKeepersLook) {
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "delete" : "disconnect");
    SimNetwork sim;
    std::optional<Device> device(std::in_place, sim.DeviceText());
    const std::set<long> before = ThreadIds();
    ASSERT_EQ(Connect(*device, true), Success);
    ASSERT_EQ(Kvlab_GetErrorCode(device->handle()), Success);
    ASSERT_TRUE(AwaitAsleep(NewThread(before)));

    const auto start = Clock::now();
    if (remove) {
      device.reset();  // Kvlab_Delete
    } else {
      ASSERT_EQ(Connect(*device, false), Success);
    }
    EXPECT_LT(ElapsedMs(start), 500);
    EXPECT_TRUE(AwaitThreads(before));
    EXPECT_TRUE(sim.module.Log().WaitFor(EventKind::TcpClose, 1, kEventWait));
  }
}

// Without its wake descriptor (the connect's eventfd failed, as when no descriptor is left) the
// keeper still works, sleeping no longer than its retry pause at a time: a disconnect of the
// idle device still ends well before a second.
TEST(KeeperStop, WithoutAWakeDescriptorADisconnectStillEndsSoon) {
  SimNetwork sim;
  Device device(sim.DeviceText());
  const std::set<long> before = ThreadIds();
  failedEventFds = 0;
  failEventFds = true;
  const KvError result = Connect(device, true);
  failEventFds = false;
  ASSERT_EQ(result, Success);
  ASSERT_EQ(failedEventFds, 1);
  ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  uint8_t bytes[10] = {};
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDeviceName, sizeof bytes, bytes), Success);
  // Past any short sleep of the keeper's start, into its sleep on the healthy connection. (On
  // a slow machine it may not be there yet; the disconnect is then only the sooner.)
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(AwaitAsleep(NewThread(before)));

  const auto start = Clock::now();
  ASSERT_EQ(Connect(device, false), Success);
  EXPECT_LT(ElapsedMs(start), 500);
  EXPECT_TRUE(AwaitThreads(before));
  EXPECT_TRUE(sim.module.Log().WaitFor(EventKind::TcpClose, 1, kEventWait));
}

// A connect makes the keeper's wake descriptor, and each look of the keeper at a healthy
// connection a duplicate of its socket to sleep on; a few hundred connects and disconnects,
// each with the keeper asleep on its connection, leave no descriptor and no thread behind.
TEST(KeeperStop, ConnectsAndDisconnectsLeaveNoDescriptorBehind) {
  constexpr size_t kCycles = 200;
  SimNetwork sim;
  Device device(sim.DeviceText());
  const int fds = rx4070test::CountOpenFds();
  const std::set<long> threads = ThreadIds();
  for (size_t cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_EQ(Connect(device, true), Success);
    ASSERT_TRUE(AwaitAsleep(NewThread(threads)));
    ASSERT_EQ(Connect(device, false), Success);
    ASSERT_TRUE(AwaitThreads(threads));
  }
  // The module has closed its side of every session.
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpClose, kCycles, kEventWait));
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), kCycles);
  EXPECT_EQ(rx4070test::CountOpenFds(), fds);
}

// A reply that came after its request had timed out waits unread on the connection until the
// next request. The keeper asks its socket only whether the session has ended, so the waiting
// reply does not wake it: it sleeps on, using next to no processor time.
TEST(KeeperWatch, AReplyLeftUnreadDoesNotWakeTheKeeper) {
  SimNetwork sim;
  Device device(sim.DeviceText());
  const std::set<long> before = ThreadIds();
  ASSERT_EQ(Connect(device, true), Success);
  const long keeper = NewThread(before);
  ASSERT_GE(keeper, 0);
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 1, kEventWait));
  const int port = PeerPort(sim.module.Log().Events(EventKind::TcpAccept).at(0).peer);

  ModbusFault late;
  late.kind = ModbusFaultKind::Delay;
  late.function = 3;
  late.delay = 1100ms;  // 100 ms after the request's time-out
  uint8_t bytes[2] = {};
  // On a loaded machine the reader may run only after the answer has come, and take it: the
  // request is then made again, five times at most, until one times out.
  KvError timedOut = Success;
  for (int attempt = 0; attempt < 5 && timedOut != 0x8000000Au; ++attempt) {
    sim.module.Faults().AddModbusFault(late);
    timedOut = Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, sizeof bytes, bytes);
    ASSERT_TRUE(timedOut == Success || timedOut == 0x8000000Au) << std::hex << timedOut;
  }
  ASSERT_EQ(timedOut, 0x8000000Au);
  const auto deadline = Clock::now() + kEventWait;
  while (UnreadBytes(port) <= 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_GT(UnreadBytes(port), 0) << "the late reply did not arrive";

  const auto start = Clock::now();
  const auto used = ThreadCpuTime(keeper);
  std::this_thread::sleep_for(300ms);  // the span observed
  const auto spent = ThreadCpuTime(keeper) - used;
  const auto span = Clock::now() - start;
  EXPECT_GT(UnreadBytes(port), 0);  // the reply still waited at the end
  EXPECT_LT(spent, span / 10) << std::chrono::duration_cast<std::chrono::microseconds>(spent).count() << " us";
  Connect(device, false);
}

// Two threads of the application connect and disconnect one handle, each in a loop of its own,
// as calls on one handle from several threads are allowed: the calls run one at a time, so the
// keeper thread is never started twice, replaced or destroyed while another call uses it, and no
// connection is stored over another. Afterwards the process has the descriptors and threads it
// had before, and the module has seen every session it accepted closed again.
TEST(KeeperThreads, TwoThreadsConnectAndDisconnectOneHandle) {
  constexpr int kRounds = 1000;
  SimNetwork sim;
  Device device(sim.DeviceText());
  const int fds = rx4070test::CountOpenFds();
  const std::set<long> threads = ThreadIds();
  std::atomic<int> ready{0};
  const auto loop = [&] {
    ++ready;
    while (ready < 2) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      Connect(device, true);
      Connect(device, false);
    }
  };
  std::thread first(loop);
  std::thread second(loop);
  first.join();
  second.join();
  EXPECT_EQ(Connect(device, false), Success);
  EXPECT_TRUE(AwaitThreads(threads));

  const size_t accepted = sim.CountEvents(EventKind::TcpAccept);
  EXPECT_GE(accepted, static_cast<size_t>(kRounds));
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpClose, accepted, kEventWait));
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), sim.CountEvents(EventKind::TcpClose));
  EXPECT_EQ(rx4070test::CountOpenFds(), fds);
}

// Two threads make the first connect of a new handle at the same moment: one of them connects
// and starts the keeper, the other finds it running. One keeper, one connection per handle.
TEST(KeeperThreads, TwoFirstConnectsOfANewHandleMakeOneConnection) {
  constexpr size_t kRounds = 50;
  SimNetwork sim;
  const int fds = rx4070test::CountOpenFds();
  const std::set<long> threads = ThreadIds();
  for (size_t round = 0; round < kRounds; ++round) {
    Device device(sim.DeviceText());
    std::atomic<int> ready{0};
    const auto connect = [&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      Connect(device, true);
    };
    std::thread first(connect);
    std::thread second(connect);
    first.join();
    second.join();
    // The two callers are gone and one keeper runs.
    const auto deadline = Clock::now() + kEventWait;
    while (ThreadIds().size() != threads.size() + 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ThreadIds().size(), threads.size() + 1);
    EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
    Connect(device, false);
  }
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpClose, kRounds, kEventWait));
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), kRounds);
  EXPECT_EQ(sim.CountEvents(EventKind::TcpClose), kRounds);
  EXPECT_EQ(rx4070test::CountOpenFds(), fds);
  EXPECT_TRUE(AwaitThreads(threads));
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

namespace {

// A module that accepts the session and answers nothing on it after the moment the fault is set.
void MuteModbus(SimNetwork& sim) {
  ModbusFault mute;
  mute.kind = ModbusFaultKind::Delay;
  mute.delay = std::chrono::hours(1);
  sim.module.Faults().AddModbusFault(mute);
}

// Readers of one handle call back to back against a module that never answers, each call
// waiting out its time-out under the connection lock; a disconnect from another thread meanwhile
// is served in its turn: it waits for at most two exchanges of each reader (one before the
// keeper's last look, one before the close), not for as long as the readers keep coming.
TEST(KeeperThreads, ADisconnectWaitsItsTurnBehindReadersOfAModuleThatNeverAnswers) {
  constexpr int kReaders = 4;
  constexpr int kAllowed = 2 * kReaders + 1;  // and the read under way when it began
  SimNetwork sim;
  Device device(sim.DeviceText());
  ASSERT_EQ(Connect(device, true), Success);
  ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  MuteModbus(sim);

  std::atomic<bool> disconnecting{false};
  std::atomic<bool> disconnected{false};
  std::atomic<int> during{0};  // exchanges that ended while the disconnect waited
  std::atomic<int> calls{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      // Bounded: readers that keep the disconnect out stop once it has waited too long.
      while (!disconnected && during <= kAllowed + 4) {
        uint8_t bytes[2];
        ++calls;
        const KvError result = Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, sizeof bytes, bytes);
        // Once the connection is closed the library refuses at once (0x80000014): no exchange.
        if (result == 0x80000014u) break;
        if (disconnecting && !disconnected) ++during;
      }
    });
  }
  // Every reader has called, and the first read reached the module.
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::Modbus, 1, kEventWait));
  for (const auto deadline = Clock::now() + kEventWait; calls < kReaders && Clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  disconnecting = true;
  EXPECT_EQ(Connect(device, false), Success);
  disconnected = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_LE(during, kAllowed);
  // Disconnected: the next read finds no connection.
  uint8_t bytes[2];
  EXPECT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, sizeof bytes, bytes), 0x80000014u);
}

// A disconnect from another thread while the first connect waits for a module that does not
// answer: it waits for that attempt only, and no attempt of the keeper follows it.
TEST(KeeperThreads, ADisconnectDuringAnotherThreadsFirstConnectWaitsForThatAttemptOnly) {
  SimNetwork sim;
  sim.Silence();
  Device device(sim.DeviceText());
  const std::set<long> before = ThreadIds();
  std::thread first([&] { Connect(device, true); });
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::Command, 1, kEventWait));  // its attempt is under way
  EXPECT_EQ(Connect(device, false), Success);
  first.join();
  EXPECT_EQ(sim.Senders(kCmdClose).size(), 1u);  // one attempt
  EXPECT_TRUE(AwaitThreads(before));
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 0u);
}

// An idle device's keeper sleeps on its connection's socket and on its wake descriptor: it wakes
// about once a second for its look, not at every retry pause. Counted by the thread's own sleeps.
TEST(KeeperWatch, AnIdleDevicesKeeperWakesAboutOnceASecond) {
  SimNetwork sim;
  Device device(sim.DeviceText());
  const std::set<long> before = ThreadIds();
  ASSERT_EQ(Connect(device, true), Success);
  ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  const long keeper = NewThread(before);
  ASSERT_TRUE(AwaitAsleep(keeper));
  const long long start = VoluntarySwitches(keeper);
  const auto began = Clock::now();
  std::this_thread::sleep_for(3s);  // the span observed
  const long long wakes = VoluntarySwitches(keeper) - start;
  const long long ms = ElapsedMs(began);
  EXPECT_LE(wakes, 2 * (ms / 1000 + 1)) << wakes << " in " << ms << " ms";
  EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  Connect(device, false);
}

// A module that accepts every session and ends it at once. The keeper watches a session from
// the moment its connect succeeds: whenever the keeper sleeps while the session's end has
// reached the device, the error code already reports the lost connection.
TEST(KeeperWatch, ASessionThatEndsAtOnceIsReportedLostBeforeTheKeeperSleeps) {
  SimNetwork sim(ModuleConfig(), true);
  Device device(sim.DeviceText());
  const std::set<long> before = ThreadIds();
  Connect(device, true);
  const long keeper = NewThread(before);
  ASSERT_GE(keeper, 0);
  int samples = 0;
  int reportedGood = 0;
  for (const auto end = Clock::now() + 3s; Clock::now() < end;) {  // the span observed
    const std::vector<Event> accepts = sim.module.Log().Events(EventKind::TcpAccept);
    if (accepts.empty()) continue;
    const int port = PeerPort(accepts.back().peer);
    // The keeper asleep throughout, and the session's end arrived: a moment that counts.
    if (ThreadState(keeper) != 'S') continue;
    if (TcpState(port) != 8) continue;
    const uint32_t code = Kvlab_GetErrorCode(device.handle());
    if (ThreadState(keeper) != 'S' || TcpState(port) != 8) continue;
    ++samples;
    if (code == Success) ++reportedGood;
  }
  Connect(device, false);
  EXPECT_GE(sim.CountEvents(EventKind::TcpAccept), 2u);  // the keeper did reconnect meanwhile
  EXPECT_EQ(reportedGood, 0) << "of " << samples;
}

// Ten devices lose their module together and each attempt of theirs then fails (a module that
// ends every session at once): their keepers' pauses differ at random, so that their attempts
// soon no longer come in step. Bursts: attempts less than 3 ms apart.
TEST(KeeperPaceSpread, DevicesThatLostTheirModuleTogetherDoNotRetryInStep) {
  constexpr int kDevices = 10;
  SimNetwork sim;
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < kDevices; ++i) {
    devices.push_back(std::make_unique<Device>(sim.DeviceText()));
    ASSERT_EQ(Connect(*devices.back(), true), Success);
  }
  for (auto& device : devices) ASSERT_TRUE(AwaitGoodConnect(*device));

  SimModule closing;
  std::mutex timesLock;
  std::vector<Clock::time_point> times;
  closing.Log().SetListener([&](const Event& event) {
    if (event.kind != EventKind::TcpAccept) return;
    std::lock_guard<std::mutex> hold(timesLock);
    times.push_back(Clock::now());
  });
  NetworkServer ending(closing, NetworkOptions{"127.0.0.1", sim.port(), false, true});
  sim.server.Stop();  // every session reset at once
  ASSERT_TRUE(ending.Start());
  std::this_thread::sleep_for(3s);  // the span observed
  ending.Stop();
  for (auto& device : devices) Connect(*device, false);

  std::vector<Clock::time_point> seen;
  {
    std::lock_guard<std::mutex> hold(timesLock);
    seen = times;
  }
  // The second half: well after the common start.
  ASSERT_GE(seen.size(), static_cast<size_t>(4 * kDevices));
  seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seen.size() / 2));
  size_t bursts = 1;
  for (size_t i = 1; i < seen.size(); ++i) {
    if (seen[i] - seen[i - 1] >= 3ms) ++bursts;
  }
  const double perBurst = static_cast<double>(seen.size()) / static_cast<double>(bursts);
  EXPECT_LT(perBurst, 4.0) << seen.size() << " attempts in " << bursts << " bursts";
}

}  // namespace
