// Reading the 40 inputs and writing the 40 outputs of one simulated module: through kvlab and
// the RX4070 driver, and with libmodbus directly, in one run against the same module. Prints
// each rate and how the driver's rate compares with the bare library's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "direct_client.h"
#include "kvlab/kvlab.h"
#include "rx4070sim/network_server.h"
#include "rx4070sim/sim_module.h"

namespace {

constexpr int kChannels = 40;

struct Bench {
  rx4070sim::SimModule module;
  rx4070sim::NetworkServer server{module, {"127.0.0.1", 0, false}};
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
  }
};

Bench* bench = nullptr;

// The module's request log would grow with every iteration.
void Fresh(const benchmark::State&) { bench->module.Log().Clear(); }

void InputsThroughKvlab(benchmark::State& state) {
  uint8_t states[kChannels];
  for (auto _ : state) {
    if (Kvlab_DiReadOnce(bench->device, 0, kChannels, states) != KVLAB_SUCCESS) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(states);
  }
  state.SetItemsProcessed(state.iterations());
}

void InputsThroughLibmodbus(benchmark::State& state) {
  uint8_t states[kChannels];
  for (auto _ : state) {
    if (modbus_read_input_bits(bench->direct, 0, kChannels, states) != kChannels) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(states);
  }
  state.SetItemsProcessed(state.iterations());
}

void OutputsThroughKvlab(benchmark::State& state) {
  uint8_t states[kChannels] = {};
  for (auto _ : state) {
    states[0] ^= 1;
    if (Kvlab_DoWriteOnce(bench->device, 0, kChannels, states) != KVLAB_SUCCESS) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void OutputsThroughLibmodbus(benchmark::State& state) {
  uint8_t states[kChannels] = {};
  for (auto _ : state) {
    states[0] ^= 1;
    if (modbus_write_bits(bench->direct, 0, kChannels, states) != kChannels) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(InputsThroughKvlab)->Setup(Fresh)->UseRealTime();
BENCHMARK(InputsThroughLibmodbus)->Setup(Fresh)->UseRealTime();
BENCHMARK(OutputsThroughKvlab)->Setup(Fresh)->UseRealTime();
BENCHMARK(OutputsThroughLibmodbus)->Setup(Fresh)->UseRealTime();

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
  const auto d = reporter.totals.find(driver);
  const auto l = reporter.totals.find(library);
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
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  PrintComparison(reporter, "read 40 inputs", "InputsThroughKvlab/real_time", "InputsThroughLibmodbus/real_time");
  PrintComparison(reporter, "write 40 outputs", "OutputsThroughKvlab/real_time", "OutputsThroughLibmodbus/real_time");
  benchmark::Shutdown();
  bench = nullptr;
  return 0;
}
