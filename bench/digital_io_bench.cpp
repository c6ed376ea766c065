// Reading the 40 inputs and writing the 40 outputs of a simulated module: through kvlab and the
// RX4070 driver, and with libmodbus directly, in one run against modules alike, over Modbus TCP
// on loopback and over Modbus RTU on a pseudo-terminal line that keeps a real line's time
// (kvlab's device and the bare master take turns on one line and module), at 115200 and at
// 921600 baud, and on one that keeps no time at all (set to 9600 baud, it answers at once, as a
// software slave on a pseudo-terminal pair does). Prints each rate and how the driver's rate compares with the bare library's. Over
// RTU, where the driver looks for bytes nobody asked for before every request, the two run in
// pairs (one request each per iteration, timed apart), which keeps a busy machine's swings out
// of their ratio, and the look is timed alone.
#include <benchmark/benchmark.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <vector>

#include "direct_client.h"
#include "kvlab/kvlab.h"
#include "rx4070sim/network_server.h"
#include "rx4070sim/rtu_line.h"
#include "rx4070sim/sim_module.h"

namespace {

constexpr int kChannels = 40;

// The RTU runs: the line's setting, and whether it keeps the time of a wire at that rate.
struct SerialKind {
  int baud;
  bool paced;
};
constexpr SerialKind kSerialKinds[] = {{115200, true}, {921600, true}, {9600, false}};

rx4070sim::RtuOptions OptionsOf(const SerialKind& kind) {
  rx4070sim::RtuOptions options{"", kind.baud, 'N', 1};
  options.noWireTime = !kind.paced;
  return options;
}

// One serial line of a kind, with its module, a device of kvlab's and a bare master on it.
struct SerialBench {
  explicit SerialBench(const SerialKind& kind)
      : baud(kind.baud), name(std::to_string(kind.baud) + (kind.paced ? "" : "-unpaced")), line(OptionsOf(kind)) {}
  const int baud;
  const std::string name;
  rx4070sim::SimModule module;
  rx4070sim::RtuLine line;
  KvlabDevice* device = nullptr;
  modbus_t* direct = nullptr;
};

struct Bench {
  rx4070sim::SimModule module;
  rx4070sim::NetworkServer server{module, {"127.0.0.1", 0, false}};
  std::vector<std::unique_ptr<SerialBench>> serial;
  KvlabDevice* device = nullptr;
  modbus_t* direct = nullptr;
  std::string error;

  bool Start() {
    if (!server.Start(&error)) return false;
    const std::string text = "RX4070,127.0.0.1," + std::to_string(server.Port());
    if (Kvlab_Create(text.c_str(), &device) != KVLAB_SUCCESS) return Fail("Kvlab_Create failed");
    Kvlab_NeedConnect(device, true);
    if (Kvlab_GetErrorCode(device) != KVLAB_SUCCESS) return Fail("the driver did not connect");
    direct = ConnectDirect(server.Port());
    if (direct == nullptr) return Fail("libmodbus did not connect");

    for (const SerialKind& kind : kSerialKinds) {
      const int baud = kind.baud;
      serial.push_back(std::make_unique<SerialBench>(kind));
      SerialBench& s = *serial.back();
      if (!s.line.AddModule(s.module) || !s.line.Start(&error)) return Fail(("serial line: " + error).c_str());
      const std::string port = "RX4070,1," + s.line.DevicePath() + "," + std::to_string(baud) + ",N,1";
      if (Kvlab_Create(port.c_str(), &s.device) != KVLAB_SUCCESS) return Fail("Kvlab_Create (serial) failed");
      if (Kvlab_NeedConnect(s.device, true) != KVLAB_SUCCESS) return Fail("the driver did not open its line");
      s.direct = ConnectDirectRtu(s.line.DevicePath(), baud);
      if (s.direct == nullptr) return Fail("libmodbus did not open its line");
    }
    return true;
  }
  bool Fail(const char* why) {
    error = why;
    return false;
  }
  ~Bench() {
    CloseDirect(direct);
    if (device != nullptr) {
      Kvlab_NeedConnect(device, false);
      Kvlab_Delete(device);
    }
    for (auto& s : serial) {
      CloseDirect(s->direct);
      if (s->device == nullptr) continue;
      Kvlab_NeedConnect(s->device, false);
      Kvlab_Delete(s->device);
    }
  }
};

Bench* bench = nullptr;

// The modules' request logs would grow with every iteration.
void Fresh(const benchmark::State&) {
  bench->module.Log().Clear();
  for (auto& s : bench->serial) {
    s->module.Log().Clear();
    s->line.ClearFrames();
  }
}

// Repeats one request; it reports whether it succeeded.
void Requests(benchmark::State& state, const std::function<bool()>& request) {
  for (auto _ : state) {
    if (!request()) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

uint8_t inputs[kChannels];
uint8_t outputs[kChannels];

bool KvlabRead(KvlabDevice* device) {
  const bool done = Kvlab_DiReadOnce(device, 0, kChannels, inputs) == KVLAB_SUCCESS;
  benchmark::DoNotOptimize(inputs);
  return done;
}

bool DirectRead(modbus_t* direct) {
  const bool done = modbus_read_input_bits(direct, 0, kChannels, inputs) == kChannels;
  benchmark::DoNotOptimize(inputs);
  return done;
}

bool KvlabWrite(KvlabDevice* device) {
  outputs[0] ^= 1;
  return Kvlab_DoWriteOnce(device, 0, kChannels, outputs) == KVLAB_SUCCESS;
}

bool DirectWrite(modbus_t* direct) {
  outputs[0] ^= 1;
  return modbus_write_bits(direct, 0, kChannels, outputs) == kChannels;
}

// The paired runs: the time of each side's requests, over every repetition.
struct Pair {
  double kvlabSeconds = 0;
  double directSeconds = 0;
  double requests = 0;
};
std::map<std::string, Pair> pairs;

void Paired(benchmark::State& state, const std::string& name, const std::function<bool()>& kvlab,
            const std::function<bool()>& direct) {
  using Clock = std::chrono::steady_clock;
  Pair& pair = pairs[name];
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const bool kvlabDone = kvlab();
    const Clock::time_point middle = Clock::now();
    const bool directDone = direct();
    const Clock::time_point end = Clock::now();
    if (!kvlabDone || !directDone) {
      state.SkipWithError("request failed");
      break;
    }
    pair.kvlabSeconds += std::chrono::duration<double>(middle - start).count();
    pair.directSeconds += std::chrono::duration<double>(end - middle).count();
    pair.requests += 1;
  }
}

void Register(const char* name, std::function<bool()> request) {
  benchmark::RegisterBenchmark(name, [request](benchmark::State& state) { Requests(state, request); })
      ->Setup(Fresh)
      ->UseRealTime();
}

void RegisterAll() {
  Register("InputsThroughKvlab", [] { return KvlabRead(bench->device); });
  Register("InputsThroughLibmodbus", [] { return DirectRead(bench->direct); });
  Register("OutputsThroughKvlab", [] { return KvlabWrite(bench->device); });
  Register("OutputsThroughLibmodbus", [] { return DirectWrite(bench->direct); });
  for (size_t i = 0; i < bench->serial.size(); ++i) {
    SerialBench* s = bench->serial[i].get();
    const std::string baud = s->name;
    benchmark::RegisterBenchmark(("RtuInputsInPairs/" + baud).c_str(), [s, baud](benchmark::State& state) {
      Paired(state, "RTU " + baud + ", read 40 inputs", [s] { return KvlabRead(s->device); },
             [s] { return DirectRead(s->direct); });
    })->Setup(Fresh)->UseRealTime();
    benchmark::RegisterBenchmark(("RtuOutputsInPairs/" + baud).c_str(), [s, baud](benchmark::State& state) {
      Paired(state, "RTU " + baud + ", write 40 outputs", [s] { return KvlabWrite(s->device); },
             [s] { return DirectWrite(s->direct); });
    })->Setup(Fresh)->UseRealTime();
  }
  // What the driver adds before every request on a healthy line: one look at what waits.
  Register("RtuLookAlone", [] {
    int waiting = 0;
    return ioctl(modbus_get_socket(bench->serial.front()->direct), FIONREAD, &waiting) == 0;
  });
}

// Keeps the request rate of every benchmark for the summary.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.real_accumulated_time <= 0) continue;
      // Repetitions add up to one rate.
      Total& total = totals[run.benchmark_name()];
      total.requests += static_cast<double>(run.iterations);
      total.seconds += run.real_accumulated_time;
    }
  }
  struct Total {
    double requests = 0;
    double seconds = 0;
  };
  std::map<std::string, Total> totals;
};

void PrintComparison(const RateReporter& reporter, const char* what, const std::string& driver, const std::string& library) {
  const auto d = reporter.totals.find(driver + "/real_time");
  const auto l = reporter.totals.find(library + "/real_time");
  if (d == reporter.totals.end() || l == reporter.totals.end()) return;
  const double kvlab = d->second.requests / d->second.seconds;
  const double direct = l->second.requests / l->second.seconds;
  std::printf("%s: kvlab %.0f requests/s, libmodbus %.0f requests/s, ratio kvlab/libmodbus %.3f\n", what, kvlab, direct,
              kvlab / direct);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Bench setup;
  if (!setup.Start()) {
    std::fprintf(stderr, "digital_io_bench: %s\n", setup.error.c_str());
    return 1;
  }
  bench = &setup;
  RegisterAll();
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  PrintComparison(reporter, "TCP, read 40 inputs", "InputsThroughKvlab", "InputsThroughLibmodbus");
  PrintComparison(reporter, "TCP, write 40 outputs", "OutputsThroughKvlab", "OutputsThroughLibmodbus");
  for (const auto& [what, pair] : pairs) {
    if (pair.requests == 0) continue;
    std::printf("%s, in pairs: kvlab %.1f us, libmodbus %.1f us per request, ratio of rates kvlab/libmodbus %.3f\n",
                what.c_str(), pair.kvlabSeconds / pair.requests * 1e6, pair.directSeconds / pair.requests * 1e6,
                pair.directSeconds / pair.kvlabSeconds);
  }
  if (const auto look = reporter.totals.find("RtuLookAlone/real_time"); look != reporter.totals.end()) {
    std::printf("RTU, the look at the line alone: %.2f us\n", look->second.seconds / look->second.requests * 1e6);
  }
  benchmark::Shutdown();
  bench = nullptr;
  return 0;
}
