#pragma once
// What the connection tests share: a simulated module on loopback, devices made through kvlab
// that point at it, and the driver's diagnostic lines.
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../rx4070/rx4070_test_support.h"
#include "rx4070sim/network_server.h"
#include "rx4070sim/rtu_line.h"

namespace conntest {

using namespace std::chrono_literals;

// Generous bounds for waits on events; a passing test never reaches them.
constexpr auto kEventWait = std::chrono::seconds(20);

// One simulated module with its Ethernet side on 127.0.0.1 and a free port.
class SimNetwork {
 public:
  explicit SimNetwork(const rx4070sim::ModuleConfig& config = rx4070sim::ModuleConfig(),
                      bool endSessionsAtOnce = false);
  // With these options (its address and port are 127.0.0.1 and a free one whatever they say).
  explicit SimNetwork(rx4070sim::NetworkOptions options);
  rx4070sim::SimModule module;
  rx4070sim::NetworkServer server;
  int port() { return server.Port(); }
  // "RX4070,127.0.0.1,<port>"
  std::string DeviceText();
  std::vector<std::string> Commands();  // the command datagrams, in order
  // The command exchanges, in order: a datagram that its exchange sent again (the same command
  // from the same socket right after it) is not counted again.
  std::vector<std::string> Exchanges();
  // The exchanges of one command (their sockets' addresses); for "CLOSECMD", one per attempt.
  std::set<std::string> Senders(const std::string& command);
  // Waits, bounded, until that many exchanges of the command have reached the module.
  bool AwaitSenders(const std::string& command, size_t count);
  // The module answers the command (every command when empty) no more, count times.
  void Silence(const std::string& command = "", int count = rx4070sim::kForever);
  size_t CountEvents(rx4070sim::EventKind kind);
  // The Modbus requests the module logged, in order.
  std::vector<rx4070sim::Event> Requests();
};

// Two simulated modules, slave ids 1 and 2, on one pseudo-terminal line that keeps the time of
// a line at that rate; their watchdog blocks hold their slave id, so a read tells which one
// answered.
class SimLine {
 public:
  // thinking: how long a module works on each request before it answers.
  explicit SimLine(int baud = 9600, std::chrono::milliseconds thinking = std::chrono::milliseconds(0));
  rx4070sim::SimModule one;
  rx4070sim::SimModule two;
  rx4070sim::RtuLine line;
  const int baud;
  // "RX4070,<slave>,<line>,<baud>,N,1"
  std::string DeviceText(int slave);
};

// The lines the driver writes to its debug output (KVLAB_DEBUG names a file of this process,
// set before any device exists) from the moment the object is made.
class DebugLines {
 public:
  DebugLines();
  std::string Text() const;  // everything written since
 private:
  long long start_;
};

// Connects or disconnects a device the way an application does: Kvlab_NeedConnect.
KvError Connect(rx4070test::Device& device, bool on);

// Repeats the read until it succeeds, at most for the event wait; the last result.
KvError ReadUntilSuccess(rx4070test::Device& device, int address, std::vector<uint8_t>& data);

// Milliseconds since the time.
long long ElapsedMs(std::chrono::steady_clock::time_point since);

// The threads of this process, by id.
std::set<long> ThreadIds();
// The one thread there now that was not there before (the keeper a connect started), or -1.
long NewThread(const std::set<long>& before);
// Waits, bounded, until the process has exactly these threads. A thread that was joined may
// still be listed for a moment after.
bool AwaitThreads(const std::set<long>& ids);
// The state letter of a thread (R, S, D...), or 0 when it is gone.
char ThreadState(long tid);
// Waits, bounded, until the thread sleeps in a wait (its state is S).
bool AwaitAsleep(long tid);
// The processor time the thread has used so far.
std::chrono::nanoseconds ThreadCpuTime(long tid);
// The bytes waiting unread in this process's TCP socket with this local port on 127.0.0.1; -1
// when there is no such socket.
long UnreadBytes(int localPort);
// The state of this process's TCP socket with this local port on 127.0.0.1, as the kernel
// numbers it (1 established, 8 close-wait: the peer's end has arrived), or -1 when there is none.
int TcpState(int localPort);
// The times the thread went to sleep of its own accord so far (its wake-ups, give or take one).
long long VoluntarySwitches(long tid);
// The port of an "a.b.c.d:port" text, as the simulator logs its peers.
int PeerPort(const std::string& peer);

// The module's read block at address, cut to length bytes.
std::vector<uint8_t> BlockStart(rx4070sim::SimModule& module, int address, size_t length);

}  // namespace conntest
