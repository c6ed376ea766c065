// rx4070sim: one simulated RX4070 module on the command line. It prints one line when it
// listens (with the actual ports, so scripts wait for it instead of sleeping), then one line
// per request, and stops cleanly on SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rx4070sim/network_server.h"
#include "rx4070sim/rtu_line.h"
#include "rx4070sim/search_responder.h"
#include "rx4070sim/sim_module.h"

namespace {

using namespace rx4070sim;

void Usage() {
  std::printf(
      "usage: rx4070sim [options]\n"
      "  --address A        address to serve (default %s; 0.0.0.0 for all)\n"
      "  --port N           Modbus TCP and UDP command port (default %d; 0 picks a free one)\n"
      "  --no-network       no Modbus TCP / UDP command channel\n"
      "  --mac M            MAC address, 00:11:22:33:44:55 or 00-11-22-33-44-55\n"
      "  --module-ip A      IPv4 address in the module's network block (default: --address)\n"
      "  --serial PATH      serve Modbus RTU on a serial device; \"pty\" opens a pseudo-terminal\n"
      "                     pair and prints the path a master opens (serial=...)\n"
      "  --baud N           serial line speed (default 9600); answers take as long as they\n"
      "                     would on a real line at that speed\n"
      "  --no-wire-time     the serial line keeps no time: answers come at once\n"
      "  --wire-baud N      the serial line's bytes really travel at N baud, whatever --baud says\n"
      "  --slave-id N       Modbus slave id on the serial line (default %d); given again, adds\n"
      "                     another module with that id on the same line\n"
      "  --loopback         input i reads the complement of output i\n"
      "  --search-port N    search responder port (default %d; 0 picks a free one)\n"
      "  --search-address A address the search responder serves (default: --address)\n"
      "  --search-broadcast also hear 255.255.255.255 (only inside a test network namespace)\n"
      "  --no-search        no search responder\n"
      "  --single-session   CLOSECMD closes the open session; status 23 while one is open\n"
      "  --quiet            no request log\n",
      kDefaultAddress, kDefaultPort, kDefaultSlaveId, kDefaultSearchPort);
}

// Accepts only a whole decimal number inside [low, high]; out is left untouched on failure.
bool ParseInt(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // Fails on text with no digits, on trailing characters ("12x"), on strtol overflow (errno
  // ERANGE) and on values outside the bounds, so "--port 70000" is rejected.
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering sends each log line at once even when stdout is a pipe, so a script reading the
  // listening line is not held up by a full buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ModuleConfig config;
  NetworkOptions network;
  SearchOptions search;
  std::string moduleIp;
  std::string searchAddress;
  std::string serialPath;
  RtuOptions rtu;
  std::vector<int> slaveIds;
  bool withNetwork = true;
  bool withSearch = true;
  bool quiet = false;

  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Takes the next argument and advances i past it, so the loop does not read it as an option; a
    // missing value ends the program with status 2.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "rx4070sim: %s needs a value\n", option.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // Bad values and unknown options exit with 2, while failures of the servers to start return 1.
    auto bad = [&](const char* text) {
      std::fprintf(stderr, "rx4070sim: bad value for %s: %s\n", option.c_str(), text);
      std::exit(2);
    };
    if (option == "--address") {
      network.address = value();
    } else if (option == "--port") {
      const char* text = value();
      if (!ParseInt(text, 0, 65535, network.port)) bad(text);
    } else if (option == "--no-network") {
      withNetwork = false;
    } else if (option == "--mac") {
      const char* text = value();
      if (!ParseMac(text, config.mac)) bad(text);
    } else if (option == "--module-ip") {
      moduleIp = value();
      if (!ParseIpv4(moduleIp, config.ip)) bad(moduleIp.c_str());
    } else if (option == "--serial") {
      serialPath = value();
    } else if (option == "--baud") {
      const char* text = value();
      // The module's own speed is limited to 1200..115200, while --wire-baud allows up to 921600.
      if (!ParseInt(text, 1200, 115200, rtu.baud)) bad(text);
    } else if (option == "--no-wire-time") {
      rtu.noWireTime = true;
    } else if (option == "--wire-baud") {
      const char* text = value();
      if (!ParseInt(text, 1200, 921600, rtu.wireBaud)) bad(text);
    } else if (option == "--slave-id") {
      const char* text = value();
      int id = 0;
      // A repeated id is rejected, so every module on the line has a distinct slave id.
      if (!ParseInt(text, 1, 247, id)) bad(text);
      for (int known : slaveIds) {
        if (known == id) bad(text);
      }
      slaveIds.push_back(id);
    } else if (option == "--loopback") {
      config.loopback = true;
    } else if (option == "--search-port") {
      const char* text = value();
      if (!ParseInt(text, 0, 65535, search.port)) bad(text);
    } else if (option == "--search-address") {
      searchAddress = value();
    } else if (option == "--search-broadcast") {
      search.hearBroadcast = true;
    } else if (option == "--no-search") {
      withSearch = false;
    } else if (option == "--single-session") {
      network.singleSession = true;
    } else if (option == "--quiet") {
      quiet = true;
    } else if (option == "--help" || option == "-h") {
      Usage();
      return 0;
    } else {
      std::fprintf(stderr, "rx4070sim: unknown option %s\n", option.c_str());
      Usage();
      return 2;
    }
  }
  // The module reports the address it serves unless told otherwise.
  if (moduleIp.empty() && network.address != "0.0.0.0" && !ParseIpv4(network.address, config.ip)) {
    std::fprintf(stderr, "rx4070sim: bad value for --address: %s\n", network.address.c_str());
    return 2;
  }
  search.address = searchAddress.empty() ? network.address : searchAddress;

  // The servers' threads inherit the blocked signals, so only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // This must come before any server starts a thread, or that thread would not inherit the mask.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // The first --slave-id goes to the main module; with none given, the config's default id stays.
  if (!slaveIds.empty()) config.slaveId = slaveIds.front();
  config.baud = static_cast<uint32_t>(rtu.baud);
  SimModule module(config);
  // Further modules on the serial line, each with its own id, state and MAC.
  std::vector<std::unique_ptr<SimModule>> others;
  for (size_t i = 1; i < slaveIds.size(); ++i) {
    ModuleConfig other = config;
    other.slaveId = slaveIds[i];
    // The last MAC byte grows by the module's position, wrapping through the uint8_t cast: with
    // ...:55, the second module gets ...:56, and 0xFF plus 1 gives 0x00.
    other.mac[5] = static_cast<uint8_t>(other.mac[5] + i);
    others.push_back(std::make_unique<SimModule>(other));
  }
  if (!quiet) {
    // A single listener prints the events of every module, so lines from different modules share
    // one stream.
    auto print = [](const Event& event) {
      std::printf("rx4070sim: %s\n", Describe(event).c_str());
    };
    module.Log().SetListener(print);
    for (auto& other : others) other->Log().SetListener(print);
  }

  std::unique_ptr<NetworkServer> server;
  std::unique_ptr<SearchResponder> responder;
  std::unique_ptr<RtuLine> line;
  std::string error;
  std::string listening = "rx4070sim: listening";
  if (withNetwork) {
    server = std::make_unique<NetworkServer>(module, network);
    if (!server->Start(&error)) {
      std::fprintf(stderr, "rx4070sim: %s\n", error.c_str());
      return 1;
    }
    // Set after Start so that a requested port 0 is replaced by the port actually bound.
    module.State().SetCmdPort(server->Port());
    listening += " address=" + network.address + " port=" + std::to_string(server->Port());
  }
  if (withSearch) {
    responder = std::make_unique<SearchResponder>(module, search);
    if (!responder->Start(&error)) {
      std::fprintf(stderr, "rx4070sim: %s\n", error.c_str());
      return 1;
    }
    listening += " search=" + search.address + ":" + std::to_string(responder->Port());
  }
  if (!serialPath.empty()) {
    // "pty" is handed on as an empty device path, and the printed serial= value is then read back
    // from line->DevicePath().
    rtu.devicePath = serialPath == "pty" ? "" : serialPath;
    line = std::make_unique<RtuLine>(rtu);
    // Modules are added before Start; the main module is added first, then the others in
    // command-line order.
    line->AddModule(module);
    for (auto& other : others) line->AddModule(*other);
    if (!line->Start(&error)) {
      std::fprintf(stderr, "rx4070sim: %s\n", error.c_str());
      return 1;
    }
    // With ids 1 and 2 this gives " serial=<path> slave=1,2".
    listening += " serial=" + line->DevicePath() + " slave=" + std::to_string(config.slaveId);
    for (auto& other : others) listening += "," + std::to_string(other->State().SlaveId());
  }
  listening += " mac=" + MacText(module.State().Mac());
  std::printf("%s\n", listening.c_str());

  int received = 0;
  // Blocks the main thread until SIGINT or SIGTERM arrives; received holds which one.
  sigwait(&stopSignals, &received);
  // The servers are stopped in the reverse order of their start, each only if it was created.
  if (line) line->Stop();
  if (responder) responder->Stop();
  if (server) server->Stop();
  // Only SIGINT and SIGTERM are in the waited set, so anything other than SIGINT is SIGTERM.
  std::printf("rx4070sim: stopped (%s)\n", received == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
