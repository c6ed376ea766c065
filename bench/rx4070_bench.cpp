// Connect time and the round trip of one register-block read, through kvlab and the RX4070
// plug-in, against a libmodbus master doing the same request, all against one simulated module
// on loopback served from this process. Prints the ratio of the two round trips.
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "kvlab/kvlab.h"
#include "rx4070sim/network_server.h"

namespace {

constexpr int kBlockAddress = rx4070sim::kReadNetInfo;
constexpr int kBlockBytes = 22;

rx4070sim::SimModule* Module = nullptr;
rx4070sim::NetworkServer* Server = nullptr;

std::string DeviceText() { return "RX4070,127.0.0.1," + std::to_string(Server->Port()); }

// Kvlab_NeedConnect(1) of a fresh device, to a module that is ready: the UDP handshake and the
// Modbus TCP connect. Creating, disconnecting and deleting the device are not timed.
void BM_Connect(benchmark::State& state) {
  for (auto _ : state) {
    KvlabDevice* device = nullptr;
    if (Kvlab_Create(DeviceText().c_str(), &device) != KVLAB_SUCCESS) {
      state.SkipWithError("Kvlab_Create failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    Kvlab_NeedConnect(device, true);
    const auto stop = std::chrono::steady_clock::now();
    const KvError result = Kvlab_GetErrorCode(device);
    Kvlab_NeedConnect(device, false);
    Kvlab_Delete(device);
    if (result != KVLAB_SUCCESS) {
      state.SkipWithError("connect failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

void BM_KvlabRead(benchmark::State& state) {
  KvlabDevice* device = nullptr;
  if (Kvlab_Create(DeviceText().c_str(), &device) != KVLAB_SUCCESS) {
    state.SkipWithError("Kvlab_Create failed");
    return;
  }
  Kvlab_NeedConnect(device, true);
  uint8_t block[kBlockBytes];
  for (auto _ : state) {
    if (Kvlab_MDReadfn3(device, kBlockAddress, kBlockBytes, block) != KVLAB_SUCCESS) {
      state.SkipWithError("Kvlab_MDReadfn3 failed");
      break;
    }
    benchmark::DoNotOptimize(block);
  }
  Kvlab_NeedConnect(device, false);
  Kvlab_Delete(device);
}

// The same request on a plain libmodbus master with the driver's settings: 1 s response
// time-out and slave id 1, set before every request as the driver does.
void BM_LibmodbusRead(benchmark::State& state) {
  modbus_t* context = modbus_new_tcp("127.0.0.1", Server->Port());
  if (context == nullptr || modbus_connect(context) != 0) {
    state.SkipWithError("libmodbus connect failed");
    if (context != nullptr) modbus_free(context);
    return;
  }
  uint16_t registers[kBlockBytes / 2];
  for (auto _ : state) {
    modbus_set_response_timeout(context, 1, 0);
    modbus_set_slave(context, 1);
    if (modbus_read_registers(context, kBlockAddress, kBlockBytes / 2, registers) != kBlockBytes / 2) {
      state.SkipWithError("modbus_read_registers failed");
      break;
    }
    benchmark::DoNotOptimize(registers);
  }
  modbus_close(context);
  modbus_free(context);
}

// The console report, plus the real time per iteration of every benchmark, for the ratio at
// the end: the mean over the repetitions when there are several, else the one run.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      const std::string& name = run.run_name.function_name;
      if (mean || (run.run_type == Run::RT_Iteration && means_.count(name) == 0)) {
        seconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        if (mean) means_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;

 private:
  std::set<std::string> means_;
};

}  // namespace

int main(int argc, char** argv) {
  // --smoke: one iteration of each, to show that the benchmark still works.
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);

  rx4070sim::SimModule module;
  rx4070sim::NetworkServer server(module, rx4070sim::NetworkOptions{"127.0.0.1", 0, false});
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "rx4070_bench: simulator does not start: %s\n", error.c_str());
    return 1;
  }
  Module = &module;
  Server = &server;

  auto* connect = benchmark::RegisterBenchmark("BM_Connect", BM_Connect);
  connect->UseManualTime()->Unit(benchmark::kMicrosecond);
  auto* kvlab = benchmark::RegisterBenchmark("BM_KvlabRead", BM_KvlabRead);
  kvlab->Unit(benchmark::kMicrosecond);
  auto* direct = benchmark::RegisterBenchmark("BM_LibmodbusRead", BM_LibmodbusRead);
  direct->Unit(benchmark::kMicrosecond);
  if (smoke) {
    for (auto* b : {connect, kvlab, direct}) b->Iterations(1);
  }

  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  server.Stop();

  const auto through = reporter.seconds.find("BM_KvlabRead");
  const auto plain = reporter.seconds.find("BM_LibmodbusRead");
  if (through == reporter.seconds.end() || plain == reporter.seconds.end() || plain->second <= 0) {
    std::printf("no ratio: both read benchmarks must run\n");
    return 0;
  }
  std::printf("ratio of the round trips, Kvlab_MDReadfn3 / libmodbus: %.2f (%.1f us / %.1f us)\n",
              through->second / plain->second, through->second * 1e6, plain->second * 1e6);
  return 0;
}
