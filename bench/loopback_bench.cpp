// The loop-back test of the test dialog against a simulated module wired in loop-back mode:
// cycles per second through the dialog (button 1133, the real handler with its progress lines,
// message boxes and one round of events per cycle), next to the same cycle made of two bare
// libmodbus requests (write 40 coils, read 40 inputs, compare) in the same run.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "direct_client.h"
#include "info_dlg.h"
#include "lumo_dlg.h"
#include "module_dir.h"
#include "rx4070sim/network_server.h"
#include "rx4070sim/sim_module.h"

namespace {

// Each cycle writes and reads kChannels channels, and each timed iteration runs kCyclesPerRun
// cycles, so the items processed count cycles.
constexpr int kChannels = 40;
constexpr int kCyclesPerRun = 200;

// Holds the simulator, its server, the dialogs and a direct libmodbus connection for the whole
// program; Start must succeed before any benchmark runs, and the destructor undoes what Start set
// up.
struct Bench {
  rx4070sim::SimModule module;
  rx4070sim::NetworkServer server{module, {"127.0.0.1", 0, false}};
  std::unique_ptr<CInfoDlg> info;
  CLumoDlg* dialog = nullptr;
  modbus_t* direct = nullptr;
  QTimer answerer;
  std::string folder;
  std::string error;

  bool Start() {
    // Loop-back is switched on before the server starts, so the first request already sees it.
    module.State().SetLoopback(true);
    if (!server.Start(&error)) return false;
    char pattern[] = "/tmp/loopback_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return Fail("no temporary folder");
    folder = pattern;
    // The settings file names the product, the address and the port the server got, and the dialog
    // key built below uses the same three values.
    std::ofstream(folder + "/quillpadconfig.txt")
        << "[Product]\nProductName=RX4070\nIP=127.0.0.1\nCmdPort=" << server.Port() << "\nConnType=0\n";
    SetModuleDirForTesting(folder + "/");
    info = std::make_unique<CInfoDlg>();
    info->Create();
    const QString key = QString("RX4070,127.0.0.1,%1").arg(server.Port());
    if (info->m_mapDlg.count(key) == 0) return Fail("the test dialog did not open");
    dialog = info->m_mapDlg[key];
    if (!dialog->m_bConnected) return Fail("the test dialog did not connect");
    // The end box of every run is answered at once.
    QObject::connect(&answerer, &QTimer::timeout, [] {
      // Any visible message box gets its OK button clicked; the 1 ms timer fires during the events
      // each cycle processes, so a click on the run button never waits for a person.
      for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = dynamic_cast<QMessageBox*>(window);
        if (box != nullptr && box->isVisible()) box->button(QMessageBox::Ok)->click();
      }
    });
    answerer.start(1);
    // Each click of the run button then does kCyclesPerRun cycles, which is what SetItemsProcessed
    // counts.
    dialog->findChild<QLineEdit*>("1134")->setText(QString::number(kCyclesPerRun));

    direct = ConnectDirect(server.Port());
    if (direct == nullptr) return Fail("libmodbus did not connect");
    return true;
  }
  bool Fail(const char* why) {
    error = why;
    return false;
  }
  ~Bench() {
    // The info dialog is closed while the QApplication still exists, the folder override is
    // cleared, and the file is removed before its folder because removing a folder needs it empty.
    CloseDirect(direct);
    if (info) info->SendClose();
    info.reset();
    SetModuleDirForTesting("");
    if (!folder.empty()) {
      std::remove((folder + "/quillpadconfig.txt").c_str());
      std::remove(folder.c_str());
    }
  }
};

Bench* bench = nullptr;

// Runs before each benchmark run, so the module's log starts empty and does not grow from run to
// run.
void Fresh(const benchmark::State&) { bench->module.Log().Clear(); }

void LoopbackThroughTheDialog(benchmark::State& state) {
  auto* button = bench->dialog->findChild<QAbstractButton*>("1133");
  for (auto _ : state) {
    button->click();  // returns when the run and its end box are done
    bench->info->OnBnClickedClear();
  }
  // With 3 iterations of 200 cycles this counts 600 items, so items per second reads as cycles per
  // second.
  state.SetItemsProcessed(state.iterations() * kCyclesPerRun);
}

void TwoLibmodbusRequestsPerCycle(benchmark::State& state) {
  uint8_t even[kChannels], odd[kChannels], inputs[kChannels];
  // even is 0,1,0,1,... and odd is its complement; the cycles alternate them, so each write flips
  // every coil.
  for (int i = 0; i < kChannels; ++i) {
    even[i] = static_cast<uint8_t>(i % 2);
    odd[i] = static_cast<uint8_t>(1 - i % 2);
  }
  for (auto _ : state) {
    for (int n = 0; n < kCyclesPerRun; ++n) {
      const uint8_t* pattern = n % 2 == 0 ? even : odd;
      // Both calls return the number of bits handled, or -1 on error; anything other than 40 ends
      // the run.
      if (modbus_write_bits(bench->direct, 0, kChannels, pattern) != kChannels ||
          modbus_read_input_bits(bench->direct, 0, kChannels, inputs) != kChannels) {
        state.SkipWithError("request failed");
        break;
      }
      for (int i = 0; i < kChannels; ++i) {
        if (inputs[i] == pattern[i]) state.SkipWithError("loop-back mismatch");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kCyclesPerRun);
}

BENCHMARK(LoopbackThroughTheDialog)->Setup(Fresh)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TwoLibmodbusRequestsPerCycle)->Setup(Fresh)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the cycles and seconds of every benchmark for the summary.
class CycleReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The console output comes first; then only plain iterations of error-free runs with positive
    // real time are added, so aggregates from repetitions are not counted twice.
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.real_accumulated_time <= 0) continue;
      Total& total = totals[run.benchmark_name()];
      // For example 10 iterations over 2 s add 2000 cycles and 2 s, which gives 1000 cycles/s.
      total.cycles += static_cast<double>(run.iterations) * kCyclesPerRun;
      total.seconds += run.real_accumulated_time;
    }
  }
  struct Total {
    double cycles = 0;
    double seconds = 0;
  };
  std::map<std::string, Total> totals;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The platform plug-in is chosen when QApplication is built, so offscreen is set before that,
  // unless the caller already chose one.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  QApplication::setApplicationName("quillpad");
  int result = 0;
  {
    // The inner scope destroys Bench before the QApplication built earlier, so the dialogs close
    // while the application still exists.
    Bench setup;
    if (!setup.Start()) {
      std::fprintf(stderr, "loopback_bench: %s\n", setup.error.c_str());
      return 1;
    }
    bench = &setup;
    CycleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // UseRealTime adds "/real_time" to the run names.
    const auto dialog = reporter.totals.find("LoopbackThroughTheDialog/real_time");
    const auto direct = reporter.totals.find("TwoLibmodbusRequestsPerCycle/real_time");
    if (dialog != reporter.totals.end() && direct != reporter.totals.end()) {
      // For example, 500 cycles/s through the dialog and 2000 cycles/s through libmodbus print a
      // ratio of 0.250.
      const double throughDialog = dialog->second.cycles / dialog->second.seconds;
      const double bare = direct->second.cycles / direct->second.seconds;
      std::printf("\nloop-back cycles: dialog %.0f cycles/s, libmodbus %.0f cycles/s, ratio dialog/libmodbus %.3f\n",
                  throughDialog, bare, throughDialog / bare);
    } else {
      // The exit code is 1 when either benchmark has no counted run, such as when it was filtered
      // out or skipped with an error.
      result = 1;
    }
    bench = nullptr;
  }
  benchmark::Shutdown();
  return result;
}
