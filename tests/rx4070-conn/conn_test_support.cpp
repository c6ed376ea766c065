/*
 * Shared helpers of the connection tests. SimNetwork and SimLine start simulated modules, one on
 * loopback and two on a pseudo-terminal line, and read back the events a module logged. DebugLines
 * reads the driver's debug file from the size it had when the object was made. The free functions
 * poll /proc for this process's threads and TCP sockets, waiting at most kEventWait with short
 * sleeps. A static object names the debug file in KVLAB_DEBUG before main and removes it at exit,
 * so every DebugLines in the process reads that one file.
 */
#include "conn_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace conntest {
namespace {

// The process id in the name keeps test processes that run side by side from sharing one file.
std::string DebugFilePath() { return "/tmp/rx4070-conn-debug-" + std::to_string(getpid()) + ".log"; }

// Before main, so that no thread of the driver reads the environment while it changes.
struct DebugFile {
  // The third argument 1 overwrites any KVLAB_DEBUG the environment already held.
  DebugFile() { setenv("KVLAB_DEBUG", DebugFilePath().c_str(), 1); }
  ~DebugFile() { std::remove(DebugFilePath().c_str()); }
} debugFile;

long long FileSize(const std::string& path) {
  struct stat info {};
  // A file that does not exist yet counts as empty, so a DebugLines made before the first write
  // reads from offset 0.
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

}  // namespace

// Port 0 lets the kernel pick a free port, and a server that fails to start throws, so the test
// stops at its construction.
SimNetwork::SimNetwork(const rx4070sim::ModuleConfig& config, bool endSessionsAtOnce)
    : module(config), server(module, rx4070sim::NetworkOptions{"127.0.0.1", 0, false, endSessionsAtOnce}) {
  std::string error;
  if (!server.Start(&error)) throw std::runtime_error("simulator does not start: " + error);
}

namespace {

// Whatever address and port the caller gave are replaced, so this server always listens on
// loopback.
rx4070sim::NetworkOptions OnLoopback(rx4070sim::NetworkOptions options) {
  options.address = "127.0.0.1";
  options.port = 0;
  return options;
}

}  // namespace

// The server is handed the module, which is declared before it and so is constructed first.
SimNetwork::SimNetwork(rx4070sim::NetworkOptions options) : server(module, OnLoopback(std::move(options))) {
  std::string error;
  if (!server.Start(&error)) throw std::runtime_error("simulator does not start: " + error);
}

std::string SimNetwork::DeviceText() { return "RX4070,127.0.0.1," + std::to_string(port()); }

std::vector<std::string> SimNetwork::Commands() {
  std::vector<std::string> commands;
  for (const auto& event : module.Log().Events(rx4070sim::EventKind::Command)) commands.push_back(event.text);
  return commands;
}

// A command from the same peer right after an identical one is dropped. For example, CLOSECMD,
// CLOSECMD, GETTCPSTATUS all from one peer gives {CLOSECMD, GETTCPSTATUS}, while the same command
// from another socket counts again.
std::vector<std::string> SimNetwork::Exchanges() {
  std::vector<std::string> exchanges;
  std::string last;
  for (const auto& event : module.Log().Events(rx4070sim::EventKind::Command)) {
    const std::string key = event.peer + "/" + event.text;
    if (key != last) exchanges.push_back(event.text);
    last = key;
  }
  return exchanges;
}

// Being a set, this holds one entry per socket, however often that socket sent the command.
std::set<std::string> SimNetwork::Senders(const std::string& command) {
  std::set<std::string> senders;
  for (const auto& event : module.Log().Events(rx4070sim::EventKind::Command)) {
    if (event.text == command) senders.insert(event.peer);
  }
  return senders;
}

// The predicate recounts distinct senders over the whole event list each time WaitUntil checks it.
bool SimNetwork::AwaitSenders(const std::string& command, size_t count) {
  return module.Log().WaitUntil(
      [&](const std::vector<rx4070sim::Event>& events) {
        std::set<std::string> senders;
        for (const auto& event : events) {
          if (event.kind == rx4070sim::EventKind::Command && event.text == command) senders.insert(event.peer);
        }
        return senders.size() >= count;
      },
      kEventWait);
}

void SimNetwork::Silence(const std::string& command, int count) {
  rx4070sim::CommandFault fault;
  fault.command = command;
  fault.kind = rx4070sim::CommandFaultKind::Silent;
  fault.count = count;
  module.Faults().AddCommandFault(fault);
}

size_t SimNetwork::CountEvents(rx4070sim::EventKind kind) { return module.Log().Events(kind).size(); }

std::vector<rx4070sim::Event> SimNetwork::Requests() {
  return module.Log().Events(rx4070sim::EventKind::Modbus);
}

namespace {

rx4070sim::ModuleConfig WithSlave(int slave) {
  rx4070sim::ModuleConfig config;
  config.slaveId = slave;
  return config;
}

}  // namespace

// The watchdog blocks are set before Start. Because of the short-circuit, error is filled only by
// Start, so a failed AddModule throws with an empty message.
SimLine::SimLine(int rate, std::chrono::milliseconds thinking)
    : one(WithSlave(1)), two(WithSlave(2)), line(rx4070sim::RtuOptions{"", rate, 'N', 1, thinking}), baud(rate) {
  one.State().SetReadBlock(rx4070sim::kReadWatchdog, {0x00, 0x01});
  two.State().SetReadBlock(rx4070sim::kReadWatchdog, {0x00, 0x02});
  std::string error;
  if (!line.AddModule(one) || !line.AddModule(two) || !line.Start(&error)) {
    throw std::runtime_error("serial line does not start: " + error);
  }
}

std::string SimLine::DeviceText(int slave) {
  return "RX4070," + std::to_string(slave) + "," + line.DevicePath() + "," + std::to_string(baud) + ",N,1";
}

DebugLines::DebugLines() : start_(FileSize(DebugFilePath())) {}

std::string DebugLines::Text() const {
  const std::string all = rx4070test::ReadFile(DebugFilePath());
  // If the file is no longer than it was at construction, for instance when nothing was written,
  // the result is empty.
  return all.size() > static_cast<size_t>(start_) ? all.substr(static_cast<size_t>(start_)) : std::string();
}

KvError Connect(rx4070test::Device& device, bool on) { return Kvlab_NeedConnect(device.handle(), on); }

// The do-while reads at least once even if the deadline has passed, and on timeout it returns the
// last failing code.
KvError ReadUntilSuccess(rx4070test::Device& device, int address, std::vector<uint8_t>& data) {
  // Bounded polling: until the keeper has stored its new connection the request finds none.
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  KvError result;
  do {
    result = device->MDReadfn3(address, data);
    if (result == Success) break;
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return result;
}

long long ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Each entry of /proc/self/task is a thread id; "." and ".." are skipped. If the folder cannot be
// opened, the set is empty.
std::set<long> ThreadIds() {
  std::set<long> ids;
  if (DIR* folder = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.') ids.insert(std::strtol(entry->d_name, nullptr, 10));
    }
    closedir(folder);
  }
  return ids;
}

// -1 stands both for no new thread and for more than one.
long NewThread(const std::set<long>& before) {
  long found = -1;
  for (long id : ThreadIds()) {
    if (before.count(id) != 0) continue;
    if (found >= 0) return -1;  // more than one
    found = id;
  }
  return found;
}

bool AwaitThreads(const std::set<long>& ids) {
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  // The sets must be equal, so a joined thread that is still listed keeps this loop waiting.
  while (ThreadIds() != ids) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

char ThreadState(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The state letter comes two characters after the last ')'. For example, in "12 (a) b) S 1" the
  // last ')' is followed by a space and then 'S'.
  const size_t close = line.rfind(')');  // the name in brackets may hold anything
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

bool AwaitAsleep(long tid) {
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  while (ThreadState(tid) != 'S') {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::chrono::nanoseconds ThreadCpuTime(long tid) {
  // The first field of schedstat: the time spent on a processor, in nanoseconds.
  std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long ns = 0;
  // If the file cannot be read, ns stays 0.
  schedstat >> ns;
  return std::chrono::nanoseconds(ns);
}

namespace {

// The fields of the row of /proc/self/net/tcp whose local address is 127.0.0.1:localPort, from
// the row's slot to its queues ("tx:rx"); false when there is none.
bool TcpRow(int localPort, std::string& state, std::string& queues) {
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[32];
  // The port is written as four uppercase hex digits, so 502 gives "0100007F:01F6".
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(localPort));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote;
    // Rows with fewer than five fields are skipped, and the first row that matches wins.
    if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
    if (local == wanted) return true;
  }
  return false;
}

}  // namespace

long UnreadBytes(int localPort) {
  std::string state, queues;
  if (!TcpRow(localPort, state, queues)) return -1;
  const size_t colon = queues.find(':');
  if (colon == std::string::npos) return -1;
  // The part after the colon is the receive queue in hex: "00000000:0000000A" gives 10.
  return std::strtol(queues.c_str() + colon + 1, nullptr, 16);
}

int TcpState(int localPort) {
  std::string state, queues;
  if (!TcpRow(localPort, state, queues)) return -1;
  // The state column is hex; "01" gives 1.
  return static_cast<int>(std::strtol(state.c_str(), nullptr, 16));
}

long long VoluntarySwitches(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  std::string line;
  while (std::getline(status, line)) {
    // atoll skips the whitespace after the key. If the key never appears, the result is -1.
    if (line.compare(0, key.size(), key) == 0) return std::atoll(line.c_str() + key.size());
  }
  return -1;
}

int PeerPort(const std::string& peer) {
  const size_t colon = peer.rfind(':');
  // rfind takes the last colon, so only the final part is read as the port.
  return colon == std::string::npos ? -1 : std::atoi(peer.c_str() + colon + 1);
}

std::vector<uint8_t> BlockStart(rx4070sim::SimModule& module, int address, size_t length) {
  std::vector<uint8_t> block = module.State().ReadBlock(address);
  // resize cuts a longer block and pads a shorter one with zero bytes.
  block.resize(length);
  return block;
}

}  // namespace conntest
