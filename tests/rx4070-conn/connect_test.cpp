// The network connect: the UDP handshake the module sees, what a silent, busy or odd module
// leaves in the device's error code, the progress lines on standard output, and the Modbus TCP
// connection with slave id 1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "conn_test_support.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using rx4070test::Device;

using Clock = std::chrono::steady_clock;

// The command exchanges of the first connect attempt: those before the keeper's first "CLOSECMD".
std::vector<std::string> FirstAttempt(const std::vector<std::string>& commands) {
  std::vector<std::string> first;
  for (const auto& command : commands) {
    if (command == kCmdClose && !first.empty()) break;
    first.push_back(command);
  }
  return first;
}

// The driver's progress lines in a captured output (a status line holds the reply's own line end).
size_t ProgressLines(const std::string& out) {
  size_t lines = 0;
  for (size_t at = out.find("RX4070Dev::CmdConnect,"); at != std::string::npos;
       at = out.find("RX4070Dev::CmdConnect,", at + 1)) {
    ++lines;
  }
  return lines;
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(NetworkConnect, ReadyModuleGetsOneCloseOneStatusAndSlaveIdOne) {
  SimNetwork sim;
  Device device(sim.DeviceText());
  ASSERT_EQ(device.result(), Success);

  ASSERT_EQ(Connect(device, true), Success);
  EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 1, kEventWait));

  uint8_t block[22] = {};
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadNetInfo, sizeof block, block), Success);
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].transport, Transport::Tcp);
  EXPECT_EQ(requests[0].slave, 1);
  EXPECT_EQ(requests[0].function, 3);
  // A connected module keeps the keeper quiet: the handshake happened once.
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"CLOSECMD", "GETTCPSTATUS"}));
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 1u);

  ASSERT_EQ(Connect(device, false), Success);
  EXPECT_TRUE(sim.module.Log().WaitFor(EventKind::TcpClose, 1, kEventWait));
  EXPECT_EQ(sim.Commands().size(), 2u);
}

TEST(NetworkConnect, ConnectMakesTheSlaveIdOne) {
  SimNetwork sim;
  rx4070test::DriverFolderFile file("rx4070conn");
  rx4070test::Settings settings;
  settings.ip = "127.0.0.1";
  settings.cmdPort = sim.port();
  settings.deviceInx = 200;
  rx4070test::WriteFile(file.path(), rx4070test::SettingsFileText(settings));
  Device device(file.path());
  ASSERT_EQ(device.result(), Success);
  int index = 0;
  ASSERT_EQ(Kvlab_GetDeviceInx(device.handle(), &index), Success);
  ASSERT_EQ(index, 200);

  ASSERT_EQ(Connect(device, true), Success);
  ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  ASSERT_EQ(Kvlab_GetDeviceInx(device.handle(), &index), Success);
  EXPECT_EQ(index, 1);
  uint8_t block[2];
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, sizeof block, block), Success);
  EXPECT_EQ(sim.Requests().at(0).slave, 1);
  Connect(device, false);
}

// The thirteen lines of a network device's settings file, byte for byte, before and after a
// connect request: the request sets "NeedConnect", the connect makes the slave id 1, and a
// disconnect clears the request again.
TEST(NetworkConnect, TheSettingsFileRecordsTheConnectRequest) {
  SimNetwork sim;
  Device device(sim.DeviceText());
  ASSERT_EQ(device.result(), Success);
  rx4070test::TempFolder folder;
  const std::string path = folder / "device.ini";
  rx4070test::Settings settings;
  settings.ip = "127.0.0.1";
  settings.cmdPort = sim.port();
  ASSERT_EQ(Kvlab_GetDeviceInx(device.handle(), &settings.deviceInx), Success);

  ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), path.c_str()), Success);
  EXPECT_EQ(rx4070test::ReadFile(path), rx4070test::SettingsFileText(settings));

  ASSERT_EQ(Connect(device, true), Success);
  ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  settings.needConnect = 1;
  settings.deviceInx = 1;
  ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), path.c_str()), Success);
  EXPECT_EQ(rx4070test::ReadFile(path), rx4070test::SettingsFileText(settings));

  ASSERT_EQ(Connect(device, false), Success);
  settings.needConnect = 0;
  ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), path.c_str()), Success);
  EXPECT_EQ(rx4070test::ReadFile(path), rx4070test::SettingsFileText(settings));
}

TEST(NetworkConnect, SilentModuleFailsAfterTwoCommandTimeouts) {
  SimNetwork sim;
  sim.Silence();
  Device device(sim.DeviceText());

  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  const KvError result = Connect(device, true);
  const long long elapsed = MillisecondsSince(start);
  const KvError code = static_cast<KvError>(Kvlab_GetErrorCode(device.handle()));
  // The keeper's own attempt starts with a "CLOSECMD" that waits 1000 ms before it prints.
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, Success);
  EXPECT_EQ(code, 0x80000013u);
  EXPECT_GE(elapsed, 2000);
  EXPECT_EQ(out, "RX4070Dev::CmdConnect,8000000a\n");
  EXPECT_EQ(FirstAttempt(sim.Exchanges()), (std::vector<std::string>{"CLOSECMD", "GETTCPSTATUS"}));
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 0u);

  // Unreachable, the keeper keeps trying: a second attempt reaches the module.
  EXPECT_TRUE(sim.AwaitSenders(kCmdClose, 2));
  Connect(device, false);
}

// The module is away and its host reports the command port closed: the connect fails as a
// silent module's does, only at once, and the failed "CLOSECMD" prints its receive failure.
TEST(NetworkConnect, ModuleAwayFailsWithoutWaitingOutTheTimeouts) {
  SimNetwork sim;
  Device device(sim.DeviceText());
  sim.server.Stop();

  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  const KvError result = Connect(device, true);
  const long long elapsed = MillisecondsSince(start);
  const KvError code = static_cast<KvError>(Kvlab_GetErrorCode(device.handle()));
  Connect(device, false);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, Success);
  EXPECT_EQ(code, 0x80000013u);
  EXPECT_LT(elapsed, 1000);  // a silent module takes two time-outs, 2000 ms
  // The first attempt's line, and one for each attempt of the keeper before the disconnect.
  ASSERT_GE(ProgressLines(out), 1u);
  std::string lines;
  for (size_t i = 0; i < ProgressLines(out); ++i) lines += "RX4070Dev::CmdConnect,80000016\n";
  EXPECT_EQ(out, lines);
}

// A connect command whose datagram or reply is lost on the way is sent again from the same
// socket well within its time-out: the attempt goes on as if nothing was lost, with no progress
// line for a failed "CLOSECMD" and no failed status poll. A module that answers nothing gets
// each command at most every 50 ms, until the time-out.
TEST(NetworkConnect, ALostConnectCommandIsSentAgainWithinItsTimeout) {
  struct Case {
    const char* name;
    std::vector<std::string> lost;
  };
  const Case cases[] = {
      {"CLOSECMD", {kCmdClose}},
      {"GETTCPSTATUS", {kCmdTcpStatus}},
      {"both, twice each", {kCmdClose, kCmdClose, kCmdTcpStatus, kCmdTcpStatus}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimNetwork sim;
    for (const std::string& command : c.lost) sim.Silence(command, 1);
    Device device(sim.DeviceText());
    testing::internal::CaptureStdout();
    ASSERT_EQ(Connect(device, true), Success);
    const KvError code = static_cast<KvError>(Kvlab_GetErrorCode(device.handle()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, Success);
    EXPECT_EQ(out, "");
    EXPECT_EQ(sim.Exchanges(), (std::vector<std::string>{"CLOSECMD", "GETTCPSTATUS"}));
    EXPECT_EQ(sim.Commands().size(), 2 + c.lost.size());
    EXPECT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 1, kEventWait));
    Connect(device, false);
  }
  {
    SCOPED_TRACE("module that answers nothing");
    SimNetwork sim;
    sim.Silence();
    Device device(sim.DeviceText());
    ASSERT_EQ(Connect(device, true), Success);
    EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), 0x80000013u);
    Connect(device, false);
    const std::vector<Event> events = sim.module.Log().Events(EventKind::Command);
    ASSERT_FALSE(events.empty());
    for (const std::string& command : {std::string(kCmdClose), std::string(kCmdTcpStatus)}) {
      const auto first = std::find_if(events.begin(), events.end(), [&](const Event& e) { return e.text == command; });
      ASSERT_NE(first, events.end()) << command;
      const auto sent = std::count_if(events.begin(), events.end(),
                                      [&](const Event& e) { return e.text == command && e.peer == first->peer; });
      EXPECT_GE(sent, 2) << command;
      EXPECT_LE(sent, 1 + 1000 / 50) << command;
    }
  }
}

TEST(NetworkConnect, BusyModuleIsPolledUntilTheTimeout) {
  SimNetwork sim;
  // Every attempt first waits 1000 ms for "CLOSECMD", so the keeper prints nothing while the
  // first attempt's lines are captured.
  sim.Silence(kCmdClose);
  sim.module.Faults().SetTcpStatus(7);
  Device device(sim.DeviceText());

  testing::internal::CaptureStdout();
  const KvError result = Connect(device, true);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<std::string> first = FirstAttempt(sim.Exchanges());

  EXPECT_EQ(result, Success);
  EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), 0x8000002Au);
  ASSERT_GE(first.size(), 3u);  // "CLOSECMD" and at least two polls in 1000 ms
  // One line for the failed "CLOSECMD", then one per poll but the last, with the reply as sent
  // but for its own line end.
  std::string expected = "RX4070Dev::CmdConnect,8000000a\n";
  for (size_t poll = 1; poll + 1 < first.size(); ++poll) {
    EXPECT_EQ(first[poll], "GETTCPSTATUS");
    expected += "RX4070Dev::CmdConnect,GETTCPSTATUS,7\n";
  }
  EXPECT_EQ(out, expected);
  // At most one poll each 20 ms.
  EXPECT_LE(first.size(), 1u + 51u);
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 0u);
  Connect(device, false);
}

// A module that never becomes ready, for three seconds: the first attempt and the keeper's
// attempts after it poll it at most 50 times a second each, one line per poll.
TEST(NetworkConnect, ModuleBusyForEverIsPolledAtAModestRate) {
  SimNetwork sim;
  sim.module.Faults().SetTcpStatus(kTcpStatusConnected);  // 23, for ever
  Device device(sim.DeviceText());

  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  ASSERT_EQ(Connect(device, true), Success);
  EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), 0x8000002Au);
  std::this_thread::sleep_until(start + 3s);  // the span observed
  const size_t polls = sim.module.Log().Events(EventKind::Command).size();
  const std::string out = testing::internal::GetCapturedStdout();
  Connect(device, false);

  const size_t lines = ProgressLines(out);
  EXPECT_LE(polls, 200u);
  EXPECT_LE(lines, 200u);
  EXPECT_GE(polls, 2u * 3u);  // it does poll: "CLOSECMD" and more than one status each attempt
  EXPECT_NE(out.find("RX4070Dev::CmdConnect,GETTCPSTATUS,23\n"), std::string::npos);
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 0u);
}

// Busy for 300 ms from its first status reply on, then ready: the first attempt connects.
TEST(NetworkConnect, ModuleThatTurnsReadyWithinTheTimeoutIsConnectedByThatAttempt) {
  SimNetwork sim;
  sim.module.Faults().SetTcpStatusFor(kTcpStatusConnected, 300ms);
  Device device(sim.DeviceText());

  testing::internal::CaptureStdout();
  ASSERT_EQ(Connect(device, true), Success);
  const KvError code = static_cast<KvError>(Kvlab_GetErrorCode(device.handle()));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<std::string> commands = sim.Commands();

  EXPECT_EQ(code, Success);
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands.front(), "CLOSECMD");
  EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("CLOSECMD")), 1);
  // 300 ms of 20 ms steps, give or take a step, and one line per busy poll.
  EXPECT_LE(commands.size(), 1u + 17u);
  EXPECT_EQ(ProgressLines(out), commands.size() - 2);
  EXPECT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 1, kEventWait));
  Connect(device, false);
}

// A device made from a settings file with another slave id, whose first connect fails: the
// keeper's later connect makes the id 1 while the application reads the id and saves the
// settings. Run under ThreadSanitizer, it shows that both read the id under the lock.
TEST(NetworkConnect, TheSlaveIdIsReadUnderTheLockWhileTheKeeperConnects) {
  SimNetwork sim;
  CommandFault oneField;
  oneField.command = kCmdTcpStatus;
  oneField.kind = CommandFaultKind::Raw;
  oneField.payload = "BAD";
  oneField.count = 1;
  sim.module.Faults().AddCommandFault(oneField);
  rx4070test::DriverFolderFile file("rx4070conn");
  rx4070test::Settings settings;
  settings.ip = "127.0.0.1";
  settings.cmdPort = sim.port();
  settings.deviceInx = 200;
  rx4070test::WriteFile(file.path(), rx4070test::SettingsFileText(settings));
  rx4070test::TempFolder folder;
  const std::string saved = folder / "saved.ini";
  Device device(file.path());
  ASSERT_EQ(device.result(), Success);

  ASSERT_EQ(Connect(device, true), Success);
  EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), 0x80000013u);
  int index = 0;
  const auto deadline = Clock::now() + kEventWait;
  do {
    ASSERT_EQ(Kvlab_GetDeviceInx(device.handle(), &index), Success);
    ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), saved.c_str()), Success);
    ASSERT_TRUE(index == 200 || index == 1) << index;
  } while (index != 1 && Clock::now() < deadline);
  EXPECT_EQ(index, 1);
  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 1, kEventWait));
  Connect(device, false);
  ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), saved.c_str()), Success);
  EXPECT_NE(rx4070test::ReadFile(saved).find("DeviceInx=1\r\n"), std::string::npos);
}

TEST(NetworkConnect, StatusReplyIsReadFromItsSecondField) {
  struct Case {
    CommandFaultKind kind;
    std::string payload;
    uint32_t result;
  };
  const Case cases[] = {
      {CommandFaultKind::Raw, "20", 0x80000013},           // one field
      {CommandFaultKind::Raw, "", 0x80000013},             // empty reply: one empty field
      {CommandFaultKind::Error, "", 0x80000013},           // refused: the reply stays empty
      {CommandFaultKind::ErrorWithDetail, "", 0x80000013},
      {CommandFaultKind::Raw, "X, 20\r\n", 0},             // leading blank
      {CommandFaultKind::Raw, "X,+20,1,2", 0},             // sign, more fields
      {CommandFaultKind::Raw, "X,20abc", 0},               // digits first
      {CommandFaultKind::Raw, std::string("X,20\0,7", 7), 0},  // cut at the zero byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    SimNetwork sim;
    CommandFault fault;
    fault.command = kCmdTcpStatus;
    fault.kind = c.kind;
    fault.payload = c.payload;
    fault.count = 1;
    sim.module.Faults().AddCommandFault(fault);
    Device device(sim.DeviceText());

    ASSERT_EQ(Connect(device, true), Success);
    EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), c.result);
    EXPECT_EQ(FirstAttempt(sim.Exchanges()), (std::vector<std::string>{"CLOSECMD", "GETTCPSTATUS"}));
    // The failed ones are followed by the keeper's next attempt, which finds the module ready.
    ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::TcpAccept, 1, kEventWait));
    Connect(device, false);
  }
}

// A module that answers its commands while nothing listens on its Modbus TCP port.
class CommandOnlyModule {
 public:
  CommandOnlyModule() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CommandOnlyModule() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  size_t Closes() const { return closes_; }  // the "CLOSECMD" commands received

 private:
  void Serve() {
    char buffer[256];
    for (;;) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
      if (n <= 0) return;
      const bool status = std::string(buffer, static_cast<size_t>(n)) == kCmdTcpStatus;
      if (!status) ++closes_;
      const std::string reply = status ? "GETTCPSTATUS,20\r\n" : "CLOSECMD,OK\r\n";
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<size_t> closes_{0};
  std::thread thread_;
};

TEST(NetworkConnect, RefusedTcpConnectGivesItsCodeAndTheLibraryText) {
  CommandOnlyModule module;
  Device device("RX4070,127.0.0.1," + std::to_string(module.port()));
  DebugLines debug;
  ASSERT_EQ(Connect(device, true), Success);
  EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), 0x80000020u);
  EXPECT_NE(debug.Text().find("RX4070Dev::CmdConnect:Connection refused\n"), std::string::npos) << debug.Text();
  Connect(device, false);
}

}  // namespace

namespace {

// What a device did in about a second after its connect, while every attempt failed at once.
struct Attempts {
  size_t counted = 0;  // the attempts the module saw (its "CLOSECMD" commands), when it sees them
  std::string out;     // standard output
  size_t lines = 0;    // the progress lines on it
  long long ms = 0;    // from before the first attempt to the end of the disconnect
  double goodShare = 0;  // the share of error-code samples that read 0
  // The most attempts that may begin in that span: one at its start, then one per 100 ms.
  size_t Allowed() const { return static_cast<size_t>(ms / 100) + 1; }
};

Attempts WatchAttempts(const std::string& text, const std::function<size_t()>& counted) {
  Device device(text);
  Attempts seen;
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  Connect(device, true);
  size_t samples = 0;
  size_t good = 0;
  while (Clock::now() - start < 1s) {
    ++samples;
    if (Kvlab_GetErrorCode(device.handle()) == Success) ++good;
    std::this_thread::sleep_for(1ms);
  }
  if (counted) seen.counted = counted();
  Connect(device, false);
  seen.ms = MillisecondsSince(start);
  seen.out = testing::internal::GetCapturedStdout();
  seen.lines = ProgressLines(seen.out);
  seen.goodShare = static_cast<double>(good) / static_cast<double>(samples);
  return seen;
}

// However its attempts fail at once, the keeper begins each no sooner than 100 ms after the one
// before began: at most ten attempts, and ten progress lines, a second. It still retries.
TEST(KeeperPace, AttemptsThatFailAtOnceBeginAtMostTenTimesASecond) {
  {
    SCOPED_TRACE("module away, its port closed");
    SimNetwork sim;
    const std::string text = sim.DeviceText();
    sim.server.Stop();
    const Attempts seen = WatchAttempts(text, nullptr);
    EXPECT_LE(seen.lines, seen.Allowed()) << seen.ms << " ms";
    EXPECT_GE(seen.lines, 2u);  // one line per attempt, for its failed "CLOSECMD"
    EXPECT_EQ(seen.out.find("RX4070Dev::CmdConnect,80000016\n"), 0u);
  }
  {
    SCOPED_TRACE("module that accepts every session and ends it");
    SimNetwork sim(ModuleConfig(), true);
    const Attempts seen = WatchAttempts(sim.DeviceText(), [&sim] { return sim.Commands().size() / 2; });
    const size_t sessions = sim.CountEvents(EventKind::TcpAccept);
    EXPECT_LE(sessions, seen.Allowed()) << seen.ms << " ms";
    EXPECT_GE(seen.counted, 2u);
    EXPECT_EQ(seen.lines, 0u);
    // Watched from the moment it is made, a session that ends is reported lost at once: the
    // error code is not 0 for most of the time, while no request could succeed.
    EXPECT_LT(seen.goodShare, 0.5);
  }
  {
    SCOPED_TRACE("commands answered, Modbus TCP refused");
    CommandOnlyModule module;
    DebugLines debug;
    const Attempts seen = WatchAttempts("RX4070,127.0.0.1," + std::to_string(module.port()),
                                        [&module] { return module.Closes(); });
    EXPECT_LE(module.Closes(), seen.Allowed()) << seen.ms << " ms";
    EXPECT_GE(seen.counted, 2u);
    EXPECT_EQ(seen.lines, 0u);
  }
}

// In a network of its own with nothing but a loopback interface that is down, every address is
// unreachable: each attempt fails at its first send, and prints that failure.
TEST(KeeperPace, AttemptsToAnUnreachableNetworkBeginAtMostTenTimesASecond) {
  Attempts seen;
  int failure = 0;
  std::thread isolated([&] {
    // The keeper thread, started from this thread, shares its network.
    if (unshare(CLONE_NEWNET) != 0) {
      failure = errno;
      return;
    }
    seen = WatchAttempts("RX4070,127.0.0.1,502", nullptr);
  });
  isolated.join();
  if (failure == EPERM) GTEST_SKIP() << "no network namespace may be made here";
  ASSERT_EQ(failure, 0);
  EXPECT_LE(seen.lines, seen.Allowed()) << seen.ms << " ms";
  EXPECT_GE(seen.lines, 2u);
  EXPECT_EQ(seen.out.find("RX4070Dev::CmdConnect,80000015\n"), 0u);
}

}  // namespace
