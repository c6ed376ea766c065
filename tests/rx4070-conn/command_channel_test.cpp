// The UDP command channel, seen through Kvlab_ResetClient: one datagram of the command's bytes
// per exchange, the reply checks and their codes, replies from another address ignored.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "conn_test_support.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using rx4070test::Device;

using Clock = std::chrono::steady_clock;

TEST(CommandChannel, ResetReplyChecks) {
  struct Case {
    const char* name;
    std::optional<CommandFaultKind> kind;  // none: the module's own reply "RESET,OK\r\n"
    std::string payload;
    uint32_t result;
  };
  const std::string longest(255, 'x');
  const Case cases[] = {
      {"ok", std::nullopt, "", 0},
      {"refusal", CommandFaultKind::Error, "", 0x80000014},
      {"error report", CommandFaultKind::ErrorWithDetail, "", 0x80000013},
      {"refusal with a comma only", CommandFaultKind::Raw, "ERROR,RESET", 0x80000014},
      {"refusal with a line end only", CommandFaultKind::Raw, "ERROR\r\n", 0x80000014},
      {"255 bytes", CommandFaultKind::Raw, longest, 0},
      {"255 bytes ending in a refusal", CommandFaultKind::Raw, longest.substr(5) + "ERROR", 0x80000014},
      {"256 bytes", CommandFaultKind::Raw, longest + "x", 0x80000016},
      {"cut at a zero byte", CommandFaultKind::Raw, std::string("OK\0ERROR,\r\n", 11), 0},
      {"empty", CommandFaultKind::Raw, "", 0},
      {"another sender's refusal first", CommandFaultKind::ForeignThenReply, "ERROR", 0},
  };
  SimNetwork sim;
  Device device(sim.DeviceText());
  size_t exchanges = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.module.Faults().Clear();
    if (c.kind) {
      CommandFault fault;
      fault.command = kCmdReset;
      fault.kind = *c.kind;
      fault.payload = c.payload;
      sim.module.Faults().AddCommandFault(fault);
    }
    EXPECT_EQ(Kvlab_ResetClient(device.handle()), c.result);
    const auto commands = sim.Commands();
    ASSERT_EQ(commands.size(), ++exchanges);
    EXPECT_EQ(commands.back(), std::string("RESET"));
  }
  // An unconnected device sends its reset all the same, and nothing else.
  EXPECT_EQ(sim.CountEvents(EventKind::TcpAccept), 0u);
}

TEST(CommandChannel, NoReplyWithinTheTimeout) {
  struct Case {
    const char* name;
    CommandFaultKind kind;
  };
  const Case cases[] = {
      {"silent module", CommandFaultKind::Silent},
      {"only another sender answers", CommandFaultKind::ForeignOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimNetwork sim;
    CommandFault fault;
    fault.kind = c.kind;
    fault.payload = "RESET,OK\r\n";
    fault.foreignSource = kDefaultForeignSource;  // 127.0.0.2
    sim.module.Faults().AddCommandFault(fault);
    Device device(sim.DeviceText());
    const auto start = Clock::now();
    EXPECT_EQ(Kvlab_ResetClient(device.handle()), 0x8000000Au);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1000);
    EXPECT_EQ(sim.Commands().size(), 1u);
  }
}

// Another sender's datagram late in the wait does not start the wait anew: what is left of it
// still ends 1000 ms after the command. The module's own reply comes 1300 ms after the
// command, which a wait restarted at the foreign datagram (700 ms) would take; arriving after
// the time-out, it is never taken, however slow the machine.
TEST(CommandChannel, AForeignDatagramLeavesOnlyWhatIsLeftOfTheWait) {
  SimNetwork sim;
  sim.Silence(kCmdReset);
  Device device(sim.DeviceText());
  const auto start = Clock::now();
  KvError result = Success;
  std::thread reset([&] { result = Kvlab_ResetClient(device.handle()); });

  ASSERT_TRUE(sim.module.Log().WaitFor(EventKind::Command, 1, kEventWait));
  const auto seen = Clock::now();  // no earlier than the command was sent
  const std::string peer = sim.module.Log().Events(EventKind::Command).at(0).peer;
  sockaddr_in driver{};
  driver.sin_family = AF_INET;
  driver.sin_port = htons(static_cast<uint16_t>(std::stoi(peer.substr(peer.find(':') + 1))));
  driver.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto sendFrom = [&driver](const char* address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_aton(address, &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    const std::string reply = "RESET,OK\r\n";
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&driver), sizeof driver);
    close(fd);
  };
  std::this_thread::sleep_until(seen + 700ms);
  sendFrom(kDefaultForeignSource);  // 127.0.0.2
  std::this_thread::sleep_until(seen + 1300ms);
  sendFrom("127.0.0.1");  // the module's address, too late
  reset.join();

  EXPECT_EQ(result, 0x8000000Au);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1000);
}

// An address in any form the system's dotted-address conversion takes: fewer parts, octal or
// hexadecimal numbers. Such an address comes only from a settings file; a connection string
// takes the four decimal parts alone.
TEST(CommandChannel, AddressFormsOfTheDottedConversion) {
  for (const char* address : {"127.1", "0x7f.0.0.1", "0177.0.0.1", "127.0.1"}) {
    SCOPED_TRACE(address);
    SimNetwork sim;
    rx4070test::DriverFolderFile file("rx4070conn");
    rx4070test::Settings settings;
    settings.ip = address;
    settings.cmdPort = sim.port();
    rx4070test::WriteFile(file.path(), rx4070test::SettingsFileText(settings));
    Device device(file.path());
    ASSERT_EQ(device.result(), Success);
    EXPECT_EQ(Kvlab_ResetClient(device.handle()), Success);
    EXPECT_EQ(sim.Commands(), std::vector<std::string>{"RESET"});
  }
}

// The module is away: nothing listens on its command port, and its host says so. That report
// ends the exchange at once as a failed receive; it does not wait out the time-out.
TEST(CommandChannel, AClosedPortFailsTheReceiveAtOnce) {
  SimNetwork sim;
  Device device(sim.DeviceText());
  sim.server.Stop();
  const auto start = Clock::now();
  EXPECT_EQ(Kvlab_ResetClient(device.handle()), 0x80000016u);
  EXPECT_LT(ElapsedMs(start), 500);
}

TEST(CommandChannel, SerialDeviceSendsNoReset) {
  SimNetwork sim;
  // A serial device whose address and port are the simulator's: a reset sent by mistake would
  // be seen there.
  rx4070test::DriverFolderFile file("rx4070conn");
  rx4070test::Settings settings;
  settings.connType = 1;
  settings.ip = "127.0.0.1";
  settings.cmdPort = sim.port();
  settings.spName = "ttyKVLAB";
  rx4070test::WriteFile(file.path(), rx4070test::SettingsFileText(settings));
  Device serial(file.path());
  ASSERT_EQ(serial.result(), Success);
  EXPECT_EQ(Kvlab_ResetClient(serial.handle()), 0x80000006u);

  Device network(sim.DeviceText());
  EXPECT_EQ(Kvlab_ResetClient(network.handle()), Success);
  // Datagrams to one port arrive in order: only the network device's reset came.
  EXPECT_EQ(sim.Commands(), std::vector<std::string>{"RESET"});
}

TEST(CommandChannel, AddressThatIsNoIpv4AddressSendsNothing) {
  Device device("RX4070,1.2.3.4.,1502");  // a network device whose address keeps the dot
  ASSERT_EQ(device.result(), Success);
  EXPECT_EQ(Kvlab_ResetClient(device.handle()), 0x80000015u);
}

}  // namespace
