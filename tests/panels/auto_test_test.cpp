// The loop-back tests against the simulated module wired in loop-back mode: full runs with
// their progress lines, a miswired input, a stop by either button, a module that stops
// answering, a close during the test, a count of 0 and a negative delay. Every message box is
// answered by the fixture; the test's own timers act between two cycles, as a user would.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <functional>

#include "panels_fixture.h"

namespace paneltest {
namespace {

using namespace rx4070sim;

const QString kEndBox = QString::fromUtf8("^(\\d+)次测试成功，用时：(\\d+\\.\\d{3})ms$");

class AutoTestTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    ASSERT_NE(StartConnected(), nullptr);
    State().SetLoopback(true);
    boxes.Clear();
  }

  // Runs action once, between two cycles, after the module has seen writes output writes.
  void AfterWrites(std::size_t writes, std::function<void()> action) {
    auto* timer = new QTimer(dialog_);
    QObject::connect(timer, &QTimer::timeout, [this, timer, writes, action] {
      if (Requests(15).size() < writes) return;
      timer->stop();
      timer->deleteLater();
      action();
    });
    timer->start(0);
  }

  // The cycle count of the end box; -1 when the one box shown is not the end box.
  int EndCount() const {
    if (boxes.Texts().size() != 1) return -1;
    const auto match = QRegularExpression(kEndBox).match(boxes.Texts()[0]);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
  }

  // The time of the end box in milliseconds; -1 when the one box shown is not the end box.
  double EndTime() const {
    if (boxes.Texts().size() != 1) return -1;
    const auto match = QRegularExpression(kEndBox).match(boxes.Texts()[0]);
    return match.hasMatch() ? match.captured(2).toDouble() : -1;
  }

  static QStringList Progress(int from, int step, int last) {
    QStringList lines;
    for (int n = from; n <= last; n += step) lines << QString::fromUtf8("第%1次测试成功").arg(n);
    return lines;
  }
};

TEST_F(AutoTestTest, FiveHundredAlternatingCyclesPassWithALineEveryTenCycles) {
  Click(1133);
  EXPECT_EQ(NewLines(), Progress(1, 10, 491));
  EXPECT_EQ(EndCount(), 500) << boxes.Texts().join("|").toStdString();
  EXPECT_EQ(Requests(15).size(), 500u);
  EXPECT_EQ(Requests(2).size(), 500u);
  // Cycle 0 writes 0, 1, 0, 1, ..; cycle 1 the other way round.
  const auto writes = Requests(15);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(writes[0].data[i], i % 2);
    EXPECT_EQ(writes[1].data[i], 1 - i % 2);
  }
  EXPECT_EQ(dialog_->ItemText(1133), QString::fromUtf8("自动测试"));
  EXPECT_TRUE(dialog_->m_bTestIdle);
}

TEST_F(AutoTestTest, FiveHundredWalkingOneCyclesPassWithALineEverySecondCycle) {
  Click(1136);
  EXPECT_EQ(NewLines(), Progress(2, 2, 500));
  EXPECT_EQ(EndCount(), 500) << boxes.Texts().join("|").toStdString();
  const auto writes = Requests(15);
  ASSERT_EQ(writes.size(), 500u);
  for (std::size_t n : {0u, 39u, 40u, 499u}) {
    Bytes expected(40, 0);
    expected[n % 40] = 1;
    EXPECT_EQ(writes[n].data, expected) << n;
  }
  EXPECT_EQ(dialog_->ItemText(1136), QString::fromUtf8("单通道自动测试"));
}

// An input wired to follow its output fails cycle 1 at the first such index.
TEST_F(AutoTestTest, AnInputThatFollowsItsOutputFailsTheFirstCycle) {
  const struct {
    int button;
    const char* caption;
    const char* box;
  } cases[] = {{1133, "自动测试", "第1次测试失败！ doTest[7]=1,diS[7]=1"},
               {1136, "单通道自动测试", "第1次测试失败！ doTest[7]=0,diS[7]=0"}};
  State().SetInputFollowsOutput(7, true);
  State().SetInputFollowsOutput(12, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    boxes.Clear();
    ClearRequests();
    Mark();
    Click(c.button);
    EXPECT_EQ(boxes.Texts(), QStringList{QString::fromUtf8(c.box)});
    EXPECT_TRUE(NewLines().isEmpty());
    EXPECT_EQ(Requests(15).size(), 1u);
    EXPECT_EQ(dialog_->ItemText(c.button), QString::fromUtf8(c.caption));
    EXPECT_TRUE(dialog_->m_bTestIdle);
  }
}

// A stop click between cycles lets one more cycle run whole, which the end box does not count.
TEST_F(AutoTestTest, ASecondClickStopsAndReportsOneCycleFewerThanWereRun) {
  for (int button : {1133, 1136}) {
    SCOPED_TRACE(button);
    boxes.Clear();
    ClearRequests();
    AfterWrites(20, [this, button] {
      EXPECT_EQ(dialog_->ItemText(button), QString::fromUtf8("停止"));
      Click(button);
    });
    Click(button);
    const int reported = EndCount();
    ASSERT_GE(reported, 20) << boxes.Texts().join("|").toStdString();
    EXPECT_LT(reported, 500);
    EXPECT_EQ(Requests(15).size(), static_cast<std::size_t>(reported) + 1);
    EXPECT_EQ(Requests(2).size(), static_cast<std::size_t>(reported) + 1);
    EXPECT_TRUE(dialog_->m_bTestIdle);
  }
}

// The other test's button stops the running test and does not start its own.
TEST_F(AutoTestTest, TheWalkingOneButtonStopsTheAlternatingTestWithoutStartingItself) {
  AfterWrites(10, [this] { Click(1136); });
  Click(1133);
  const int reported = EndCount();
  ASSERT_GE(reported, 10) << boxes.Texts().join("|").toStdString();
  const auto writes = Requests(15);
  ASSERT_EQ(writes.size(), static_cast<std::size_t>(reported) + 1);
  for (std::size_t n = 0; n < writes.size(); ++n) EXPECT_EQ(writes[n].data[0], n % 2) << n;
  EXPECT_EQ(dialog_->ItemText(1133), QString::fromUtf8("自动测试"));
  EXPECT_EQ(dialog_->ItemText(1136), QString::fromUtf8("单通道自动测试"));
}

// The module falls silent in the middle of a run: the failing request's box with the driver's
// code, then the idle caption.
TEST_F(AutoTestTest, AModuleThatStopsAnsweringEndsWithTheSendOrReceiveFailure) {
  const struct {
    int function;
    const char* box;
  } cases[] = {{2, "^第(\\d+)次接收失败！ err=8[0-9a-f]{7}$"}, {15, "^第(\\d+)次发送失败！ err=8[0-9a-f]{7}$"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    boxes.Clear();
    ClearRequests();
    AfterWrites(30, [this, &c] {
      ModbusFault fault;
      fault.kind = ModbusFaultKind::Silent;
      fault.function = c.function;
      fault.count = kForever;
      module_.Module().Faults().AddModbusFault(fault);
    });
    Click(1133);
    ASSERT_EQ(boxes.Texts().size(), 1);
    const auto match = QRegularExpression(QString::fromUtf8(c.box)).match(boxes.Texts()[0]);
    ASSERT_TRUE(match.hasMatch()) << boxes.Texts()[0].toStdString();
    EXPECT_GE(match.captured(1).toInt(), 30);
    EXPECT_EQ(dialog_->ItemText(1133), QString::fromUtf8("自动测试"));
    module_.Module().Faults().Clear();
    // The driver's keeper brings the connection back before the next case.
    ASSERT_TRUE(quilltest::WaitUntil([&] { return Kvlab_GetErrorCode(dialog_->m_hDevice) == 0; }));
    ASSERT_TRUE(quilltest::WaitUntil([&] {
      std::uint8_t states[40];
      return Kvlab_DiReadOnce(dialog_->m_hDevice, 0, 40, states) == 0;
    }));
  }
}

TEST_F(AutoTestTest, ClosingTheDialogDuringATestEndsItWithTheNullHandlesSendFailure) {
  AfterWrites(10, [this] { dialog_->close(); });
  Click(1133);
  ASSERT_EQ(boxes.Texts().size(), 1);
  EXPECT_TRUE(QRegularExpression(QString::fromUtf8("^第\\d+次发送失败！ err=80000005$")).match(boxes.Texts()[0]).hasMatch())
      << boxes.Texts()[0].toStdString();
  EXPECT_EQ(dialog_->m_hDevice, nullptr);
  EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(AutoTestTest, ACountOfZeroCallsNothingAndShowsTheEndBoxAtOnce) {
  SetText(1134, "0");
  Click(1133);
  EXPECT_EQ(EndCount(), 0) << boxes.Texts().join("|").toStdString();
  EXPECT_TRUE(Requests(15).empty());
  EXPECT_TRUE(NewLines().isEmpty());
}

// The end box's time is the run's own: at least the pauses the run made, at most the time this
// test measured around the click that ran it.
TEST_F(AutoTestTest, TheEndBoxGivesTheTimeOfTheRun) {
  const struct {
    const char* count;
    const char* delay;
    double pausesMs;  // two pauses per cycle
  } cases[] = {{"10", "5", 100.0}, {"3", "0", 0.0}, {"0", "0", 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.count) + " cycles, " + c.delay + " ms");
    SetText(1134, c.count);
    SetText(1135, c.delay);
    boxes.Clear();
    const auto before = std::chrono::steady_clock::now();
    Click(1133);
    const double measured =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    EXPECT_EQ(EndCount(), QString(c.count).toInt()) << boxes.Texts().join("|").toStdString();
    const double elapsed = EndTime();
    EXPECT_GE(elapsed, c.pausesMs);
    EXPECT_LE(elapsed, measured);
  }
}

// A negative pause is no pause: the run goes through as with 0.
TEST_F(AutoTestTest, ANegativeDelayIsTakenAsNoDelay) {
  SetText(1134, "40");
  SetText(1135, "-100000");
  Click(1136);
  EXPECT_EQ(EndCount(), 40) << boxes.Texts().join("|").toStdString();
  EXPECT_EQ(NewLines(), Progress(2, 2, 40));
}

// The log pane keeps the latest 2,000 lines. A walking-one run of more than twice as many cycles
// writes more progress lines than that: the pane holds exactly the last 2,000 of them, in order,
// and the end box counts every cycle.
TEST_F(AutoTestTest, ARunLongerThanTheLogPaneHoldsLeavesItsLatestLinesAndCountsEveryCycle) {
  constexpr int kept = 2000;
  constexpr int cycles = 2 * kept + 200;  // 2,100 progress lines
  // The pane is not painted meanwhile, which would take most of the run's time.
  info_->m_log->hide();
  SetText(1134, QString::number(cycles));
  Click(1136);
  EXPECT_EQ(EndCount(), cycles) << boxes.Texts().join("|").toStdString();
  EXPECT_EQ(Requests(15).size(), static_cast<std::size_t>(cycles));
  const QStringList lines = LogLines();
  EXPECT_EQ(lines.size(), kept);
  EXPECT_EQ(lines, Progress(cycles - 2 * (kept - 1), 2, cycles));
  info_->m_log->show();
}

// A device without loop-back wiring: every input reads 0, so the first output that is off fails.
TEST_F(AutoTestTest, AModuleWithoutWiringFailsAtTheFirstOutputThatIsOff) {
  State().SetLoopback(false);
  Click(1133);
  EXPECT_EQ(boxes.Texts(), QStringList{QString::fromUtf8("第1次测试失败！ doTest[0]=0,diS[0]=0")});
}

}  // namespace
}  // namespace paneltest
