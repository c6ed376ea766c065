// What the connection keeper costs and how fast it restores a connection, against simulated
// modules on loopback served from this process:
// - idle: the CPU time and the wake-ups (voluntary context switches) of the keeper threads of
//   connected devices that make no request, per device;
// - restarts: the module stops, stays away for a pause and listens again on the same port; the
//   time from listening again to the first successful read, once with an application that
//   makes no request until the keeper has reconnected, once with one that reads every 10 ms;
//   by default with the module away 100 ms and 1500 ms. Goal: the first good read within
//   150 ms of the module listening again, the median within 100 ms;
// - failing attempts: the connect attempts a second and the progress lines a second of one
//   device whose every attempt fails at once: with the network unreachable (in a network
//   namespace of this program's own, which needs the right to make one) and with a module that
//   accepts each session and ends it. Goal: at most 10 attempts and 10 lines a second.
//
// - restarts as above also with a module that resets its sessions before it closes its command
//   port (losing the first command after the reset), and with the module on another host behind
//   a router (network namespaces of this program's own, root only), whose host limits its ICMP
//   errors as Linux does; 300 ms between a restore and the next stop, so that the keeper is
//   ready to attempt at once while the module is away.
//
//   keeper_bench [--devices N] [--idle-seconds S] [--restarts N] [--pause-ms P]
//                [--attempt-seconds S] [--smoke]
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvlab/kvlab.h"
#include "netns.h"
#include "rx4070sim/network_server.h"
#include "rx4070sim/sim_module.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBlockAddress = rx4070sim::kReadDhcpTime;
constexpr int kBlockBytes = 2;
constexpr auto kPollingPeriod = 10ms;
constexpr auto kRestoreBound = 10s;  // a restart not restored by then counts as failed
// The goals for a module that comes back: the first good read after it listens again.
constexpr double kRestoreGoalMaxMs = 150;
constexpr double kRestoreGoalMedianMs = 100;
// The goal for attempts that fail at once: per device and second.
constexpr double kAttemptGoalPerSecond = 10;

struct Options {
  int devices = 10;
  double idleSeconds = 5;
  int restarts = 50;
  std::vector<int> pausesMs{100, 1500};
  double attemptSeconds = 3;
};

std::set<long> ThreadIds() {
  std::set<long> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ids.insert(std::strtol(entry->d_name, nullptr, 10));
    }
    closedir(dir);
  }
  return ids;
}

struct ThreadUse {
  double cpuSeconds = 0;
  long long voluntarySwitches = 0;
};

// CPU time from schedstat (nanoseconds) where the kernel has it, else from stat (ticks).
ThreadUse Use(long tid) {
  ThreadUse use;
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream schedstat(task + "/schedstat");
  unsigned long long ns = 0;
  if (schedstat >> ns) {
    use.cpuSeconds = static_cast<double>(ns) / 1e9;
  } else {
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(line.substr(close + 2));
      std::string field;
      unsigned long long utime = 0, stime = 0;
      for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) {
          stime = std::strtoull(field.c_str(), nullptr, 10);
          break;
        }
      }
      use.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  std::ifstream status(task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      use.voluntarySwitches = std::atoll(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
    }
  }
  return use;
}

ThreadUse Sum(const std::vector<long>& tids) {
  ThreadUse total;
  for (long tid : tids) {
    const ThreadUse use = Use(tid);
    total.cpuSeconds += use.cpuSeconds;
    total.voluntarySwitches += use.voluntarySwitches;
  }
  return total;
}

std::string DeviceText(const rx4070sim::NetworkServer& server) {
  return "RX4070,127.0.0.1," + std::to_string(server.Port());
}

bool StartModule(rx4070sim::NetworkServer& server) {
  std::string error;
  if (server.Start(&error)) return true;
  std::fprintf(stderr, "keeper_bench: simulator does not start: %s\n", error.c_str());
  return false;
}

bool Idle(const Options& options) {
  rx4070sim::SimModule module;
  rx4070sim::NetworkServer server(module, rx4070sim::NetworkOptions{"127.0.0.1", 0, false});
  if (!StartModule(server)) return false;
  const std::set<long> before = ThreadIds();
  std::vector<KvlabDevice*> devices;
  bool connected = true;
  for (int i = 0; i < options.devices; ++i) {
    KvlabDevice* device = nullptr;
    if (Kvlab_Create(DeviceText(server).c_str(), &device) != KVLAB_SUCCESS) break;
    devices.push_back(device);
    Kvlab_NeedConnect(device, true);
    if (Kvlab_GetErrorCode(device) != KVLAB_SUCCESS) connected = false;
  }
  std::vector<long> keepers;
  for (long tid : ThreadIds()) {
    if (before.count(tid) == 0) keepers.push_back(tid);
  }
  std::this_thread::sleep_for(200ms);  // past the keepers' first look

  const ThreadUse start = Sum(keepers);
  const auto begin = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.idleSeconds));
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const ThreadUse end = Sum(keepers);

  const double perDevice = static_cast<double>(std::max<size_t>(devices.size(), 1));
  const double cpu = (end.cpuSeconds - start.cpuSeconds) / seconds / perDevice;
  const double wakes = static_cast<double>(end.voluntarySwitches - start.voluntarySwitches) / seconds / perDevice;
  std::printf("idle, %zu connected devices (%zu keeper threads), %.1f s%s:\n", devices.size(), keepers.size(),
              seconds, connected ? "" : " (NOT ALL CONNECTED)");
  std::printf("  CPU per device: %.4f %% of a core (%.1f us/s); wake-ups per device: %.1f /s\n", cpu * 100,
              cpu * 1e6, wakes);

  for (KvlabDevice* device : devices) {
    Kvlab_NeedConnect(device, false);
    Kvlab_Delete(device);
  }
  return connected && keepers.size() == devices.size();
}

// Prints the figures of one way of restarting; whether they meet the goal.
bool Report(const char* what, std::vector<double> ms, int failed) {
  if (ms.empty()) {
    std::printf("  %s: no restart restored (%d failed)\n", what, failed);
    return false;
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  const bool met = failed == 0 && ms.back() <= kRestoreGoalMaxMs && median <= kRestoreGoalMedianMs;
  std::printf("  %s: min %.1f ms, median %.1f ms, max %.1f ms over %zu restarts", what, ms.front(), median,
              ms.back(), ms.size());
  if (failed > 0) std::printf(", %d not restored within %lld s", failed, static_cast<long long>(kRestoreBound.count()));
  std::printf(" (goal: max %.0f ms, median %.0f ms: %s)\n", kRestoreGoalMaxMs, kRestoreGoalMedianMs,
              met ? "met" : "NOT MET");
  return met;
}

double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Where the module of a restart case runs: its server's options, and how to run a call on its
// host (for a module in a network namespace, with the calling thread inside it).
struct ModuleSite {
  const char* what = "loopback";
  rx4070sim::NetworkOptions options{"127.0.0.1", 0, false};
  std::function<bool(const std::function<void()>&)> onHost = [](const std::function<void()>& call) {
    call();
    return true;
  };
  // After each restore, before the next stop: long enough that the keeper's pause between
  // attempts has passed, so that it attempts at once while the module is away.
  int gapMs = 0;
};

bool Restarts(const Options& options, int pauseMs, const ModuleSite& site = ModuleSite()) {
  rx4070sim::SimModule module;
  rx4070sim::NetworkServer server(module, site.options);
  bool started = false;
  site.onHost([&] { started = StartModule(server); });
  if (!started) return false;
  const auto stopModule = [&] { site.onHost([&] { server.Stop(); }); };
  const auto startModule = [&] {
    bool ok = false;
    site.onHost([&] { ok = StartModule(server); });
    return ok;
  };
  KvlabDevice* device = nullptr;
  const std::string text = "RX4070," + site.options.address + "," + std::to_string(server.Port());
  if (Kvlab_Create(text.c_str(), &device) != KVLAB_SUCCESS) return false;
  Kvlab_NeedConnect(device, true);
  uint8_t block[kBlockBytes];
  if (Kvlab_MDReadfn3(device, kBlockAddress, kBlockBytes, block) != KVLAB_SUCCESS) {
    std::fprintf(stderr, "keeper_bench: the device does not read\n");
    Kvlab_NeedConnect(device, false);
    Kvlab_Delete(device);
    return false;
  }
  std::printf("restarts, %s, the module away for %d ms each time%s:\n", site.what, pauseMs,
              site.gapMs > 0 ? (", " + std::to_string(site.gapMs) + " ms between restore and stop").c_str() : "");

  // The application is silent: it waits until the module has a new connection, then reads
  // (again every millisecond until the keeper has stored it).
  std::vector<double> silent;
  int silentFailed = 0;
  int selfRestored = 0;
  for (int i = 0; i < options.restarts; ++i) {
    stopModule();
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const size_t accepts = module.Log().Events(rx4070sim::EventKind::TcpAccept).size();
    if (!startModule()) break;
    const auto listening = Clock::now();
    if (module.Log().WaitFor(rx4070sim::EventKind::TcpAccept, accepts + 1, kRestoreBound)) ++selfRestored;
    bool read = false;
    while (Clock::now() - listening < kRestoreBound) {
      if (Kvlab_MDReadfn3(device, kBlockAddress, kBlockBytes, block) == KVLAB_SUCCESS) {
        read = true;
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    if (read) {
      silent.push_back(MsSince(listening));
    } else {
      ++silentFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(site.gapMs));
  }
  bool met = Report("application silent", silent, silentFailed);
  std::printf("    (the keeper reconnected by itself after %d of %d restarts)\n", selfRestored, options.restarts);

  // The application reads every 10 ms throughout; a read counts when it began after the module
  // listened again.
  std::atomic<bool> stop{false};
  std::atomic<long long> listeningAt{-1};  // steady clock, ns; -1 while the module is away
  std::atomic<long long> firstRead{-1};
  const auto now = [] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); };
  std::thread poller([&] {
    uint8_t bytes[kBlockBytes];
    while (!stop) {
      const long long began = now();
      const bool ok = Kvlab_MDReadfn3(device, kBlockAddress, kBlockBytes, bytes) == KVLAB_SUCCESS;
      const long long since = listeningAt;
      long long none = -1;
      if (ok && since >= 0 && began >= since) firstRead.compare_exchange_strong(none, now());
      std::this_thread::sleep_for(kPollingPeriod);
    }
  });
  std::vector<double> polling;
  int pollingFailed = 0;
  for (int i = 0; i < options.restarts; ++i) {
    listeningAt = -1;
    stopModule();
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    if (!startModule()) break;
    firstRead = -1;
    const long long at = now();
    listeningAt = at;
    const auto deadline = Clock::now() + kRestoreBound;
    while (firstRead < 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (firstRead >= 0) {
      polling.push_back(static_cast<double>(firstRead - at) / 1e6);
    } else {
      ++pollingFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(site.gapMs));
  }
  stop = true;
  poller.join();
  met = Report("application reading every 10 ms", polling, pollingFailed) && met;

  Kvlab_NeedConnect(device, false);
  Kvlab_Delete(device);
  if (!met) std::printf("  (a goal not met: repeat on a quiet machine before taking it as the figure)\n");
  return silentFailed == 0 && pollingFailed == 0;
}

// A module on another host behind a router: namespaces "device" (10.79.1.1), "router" and
// "module" (10.79.2.2) of this program's own, with Linux's own limit on the module host's ICMP
// errors. The restarts run with this thread in the device's namespace; the keeper and the
// reading thread, started from it, share it.
struct RoutedHosts {
  kvtest::NetworkNamespace device{"bd"};
  kvtest::NetworkNamespace router{"br"};
  kvtest::NetworkNamespace module{"bm"};
  bool Make() {
    return device.Ok() && router.Ok() && module.Ok() &&
           device.Ip({"link", "add", "kvd0", "type", "veth", "peer", "name", "kvr0", "netns", router.Name()}) &&
           router.Ip({"link", "add", "kvr1", "type", "veth", "peer", "name", "kvm0", "netns", module.Name()}) &&
           device.Ip({"addr", "add", "10.79.1.1/24", "dev", "kvd0"}) && router.Ip({"addr", "add", "10.79.1.2/24", "dev", "kvr0"}) &&
           router.Ip({"addr", "add", "10.79.2.1/24", "dev", "kvr1"}) && module.Ip({"addr", "add", "10.79.2.2/24", "dev", "kvm0"}) &&
           device.Ip({"link", "set", "kvd0", "up"}) && router.Ip({"link", "set", "kvr0", "up"}) &&
           router.Ip({"link", "set", "kvr1", "up"}) && module.Ip({"link", "set", "kvm0", "up"}) &&
           device.Ip({"route", "add", "default", "via", "10.79.1.2"}) &&
           module.Ip({"route", "add", "default", "via", "10.79.2.1"}) &&
           kvtest::RunCommand({"ip", "netns", "exec", router.Name(), "sysctl", "-qw", "net.ipv4.ip_forward=1"});
  }
};

bool OtherHostRestarts(const Options& options) {
  if (!kvtest::CanMakeNamespaces()) {
    std::printf("restarts, module on another host: skipped (network namespaces need root)\n");
    return true;
  }
  RoutedHosts hosts;
  if (!hosts.Make()) {
    std::fprintf(stderr, "keeper_bench: the namespaces for a module on another host cannot be made\n");
    return false;
  }
  ModuleSite site;
  site.what = "module on another host behind a router";
  site.options = rx4070sim::NetworkOptions{"10.79.2.2", 0, false};
  site.onHost = [&hosts](const std::function<void()>& call) {
    kvtest::NamespaceEntry entry(hosts.module);
    if (!entry.Ok()) return false;
    call();
    return true;
  };
  site.gapMs = 300;
  bool done = false;
  std::thread inside([&] {
    kvtest::NamespaceEntry entry(hosts.device);
    if (!entry.Ok()) return;
    for (int pauseMs : options.pausesMs) done = Restarts(options, pauseMs, site) || done;
  });
  inside.join();
  return done;
}

struct AttemptFigures {
  bool ran = false;
  double seconds = 0;
  size_t attempts = 0;
  size_t lines = 0;     // the driver's progress lines on standard output
  double goodShare = 0;  // the share of error-code samples that read 0
};

// One device connected for the span with the driver's standard output sent to a file, whose
// progress lines are counted. attempts() counts the attempts where the module sees them; without
// it every attempt is one line (its failed first command).
AttemptFigures WatchAttempts(const std::string& text, double seconds, const std::function<size_t()>& attempts) {
  AttemptFigures figures;
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) return figures;
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);

  KvlabDevice* device = nullptr;
  if (Kvlab_Create(text.c_str(), &device) == KVLAB_SUCCESS) {
    const auto start = Clock::now();
    Kvlab_NeedConnect(device, true);
    size_t samples = 0;
    size_t good = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
      ++samples;
      if (Kvlab_GetErrorCode(device) == KVLAB_SUCCESS) ++good;
      std::this_thread::sleep_for(1ms);
    }
    if (attempts) figures.attempts = attempts();
    Kvlab_NeedConnect(device, false);
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Kvlab_Delete(device);
    figures.goodShare = samples ? static_cast<double>(good) / static_cast<double>(samples) : 0;
    figures.ran = true;
  }

  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::rewind(capture);
  char line[512];
  while (std::fgets(line, sizeof line, capture)) {
    if (std::strstr(line, "RX4070Dev::CmdConnect,") != nullptr) ++figures.lines;
  }
  std::fclose(capture);
  if (!attempts) figures.attempts = figures.lines;
  return figures;
}

bool ReportAttempts(const char* what, const AttemptFigures& figures) {
  if (!figures.ran) {
    std::printf("  %s: not measured\n", what);
    return false;
  }
  const double attempts = static_cast<double>(figures.attempts) / figures.seconds;
  const double lines = static_cast<double>(figures.lines) / figures.seconds;
  const bool met = attempts <= kAttemptGoalPerSecond + 0.5 && lines <= kAttemptGoalPerSecond + 0.5;
  std::printf("  %s: %.1f attempts/s, %.1f lines/s over %.1f s, error code 0 in %.1f %% of samples"
              " (goal: at most %.0f of each a second: %s)\n",
              what, attempts, lines, figures.seconds, figures.goodShare * 100, kAttemptGoalPerSecond,
              met ? "met" : "NOT MET");
  return met;
}

bool FailingAttempts(const Options& options) {
  std::printf("attempts that fail at once, one device:\n");
  bool met = true;

  // A network of its own, with nothing but its loopback interface, which is down: every
  // address is unreachable there, and nothing leaves it. The keeper thread, started from this
  // thread, shares it.
  AttemptFigures unreachable;
  bool isolated = false;
  std::thread inside([&] {
    isolated = unshare(CLONE_NEWNET) == 0;
    if (isolated) unreachable = WatchAttempts("RX4070,127.0.0.1,502", options.attemptSeconds, nullptr);
  });
  inside.join();
  if (isolated) {
    met = ReportAttempts("network unreachable", unreachable) && met;
  } else {
    std::printf("  network unreachable: skipped (no network namespace may be made here)\n");
  }

  // The module on another host, away for the whole span: its host reports the closed command
  // port within its ICMP limit only, so most commands get no report and are sent again until
  // their time-out. Every attempt prints one line (its failed "CLOSECMD").
  if (kvtest::CanMakeNamespaces()) {
    RoutedHosts hosts;
    AttemptFigures away;
    if (hosts.Make()) {
      std::thread onDeviceHost([&] {
        kvtest::NamespaceEntry entry(hosts.device);
        if (entry.Ok()) away = WatchAttempts("RX4070,10.79.2.2,502", options.attemptSeconds, nullptr);
      });
      onDeviceHost.join();
    }
    met = ReportAttempts("module on another host away (its ICMP errors limited)", away) && met;
  } else {
    std::printf("  module on another host away: skipped (network namespaces need root)\n");
  }

  rx4070sim::SimModule module;
  rx4070sim::NetworkServer server(module, rx4070sim::NetworkOptions{"127.0.0.1", 0, false, true});
  if (!StartModule(server)) return false;
  const AttemptFigures closing = WatchAttempts(DeviceText(server), options.attemptSeconds, [&module] {
    return module.Log().Events(rx4070sim::EventKind::TcpAccept).size();
  });
  met = ReportAttempts("module that accepts each session and ends it", closing) && met;
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--smoke") {
      options.devices = 2;
      options.idleSeconds = 0.5;
      options.restarts = 2;
      options.pausesMs = {100};
      options.attemptSeconds = 0.5;
    } else if (arg == "--devices" && hasValue) {
      options.devices = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--idle-seconds" && hasValue) {
      options.idleSeconds = std::max(0.1, std::atof(argv[++i]));
    } else if (arg == "--restarts" && hasValue) {
      options.restarts = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--pause-ms" && hasValue) {
      options.pausesMs = {std::max(0, std::atoi(argv[++i]))};
    } else if (arg == "--attempt-seconds" && hasValue) {
      options.attemptSeconds = std::max(0.1, std::atof(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: keeper_bench [--devices N] [--idle-seconds S] [--restarts N] [--pause-ms P]"
                   " [--attempt-seconds S] [--smoke]\n");
      return 2;
    }
  }
  // The driver prints each connect's progress on standard output; the figures go there too.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Only a failure to measure fails the program: a goal not met on a busy machine is a figure.
  const bool idle = Idle(options);
  bool restarts = true;
  for (int pauseMs : options.pausesMs) restarts = (options.restarts == 0 || Restarts(options, pauseMs)) && restarts;
  if (options.restarts > 0) {
    // A module that resets its sessions before it closes its command port: the first command
    // after the reset is taken and never answered.
    ModuleSite losing;
    losing.what = "loopback, the first command after the reset lost";
    losing.options.dropSessionsBeforeCommandPort = true;
    losing.gapMs = 300;
    for (int pauseMs : options.pausesMs) restarts = Restarts(options, pauseMs, losing) && restarts;
    restarts = OtherHostRestarts(options) && restarts;
  }
  FailingAttempts(options);
  return idle && restarts ? 0 : 1;
}
