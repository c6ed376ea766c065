// The loop-back tests of the test dialog: 1133 over all channels, 1136 channel by channel, with
// the cycle count 1134 and the pause 1135. Output i is wired to input i so that the input reads
// the complement of the output.
#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "dialogkit/message_box.h"
#include "info_dlg.h"
#include "lumo_dlg.h"

namespace {

// The high-resolution counter and its ticks per second.
long long Counter() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
constexpr long long kCounterFrequency =
    std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num;

// A negative pause would be no pause at all rather than an endless one.
void Pause(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

void CLumoDlg::OnBnClickedAutoTest() {
  std::vector<std::uint8_t> even(static_cast<std::size_t>(m_nDoCount));
  std::vector<std::uint8_t> odd(even.size());
  for (std::size_t i = 0; i < even.size(); ++i) {
    even[i] = static_cast<std::uint8_t>(i % 2);
    odd[i] = static_cast<std::uint8_t>(1 - i % 2);
  }
  RunLoopbackTest(
      1133, QString::fromUtf8("自动测试"),
      [&](int n) -> const std::vector<std::uint8_t>& { return n % 2 == 0 ? even : odd; },
      [](int n) { return n % 10 == 0; });
}

void CLumoDlg::OnBnClickedSingleChTest() {
  std::vector<std::uint8_t> walking;
  RunLoopbackTest(
      1136, QString::fromUtf8("单通道自动测试"),
      [&](int n) -> const std::vector<std::uint8_t>& {
        walking.assign(static_cast<std::size_t>(m_nDoCount), 0);
        if (m_nDoCount > 0) walking[static_cast<std::size_t>(n % m_nDoCount)] = 1;
        return walking;
      },
      [](int n) { return n % 2 == 1; });
}

void CLumoDlg::RunLoopbackTest(int button, const QString& idleCaption, const PatternOfCycle& pattern,
                               const std::function<bool(int)>& progress) {
  if (!m_bTestIdle) {
    SetItemText(button, idleCaption);
    m_bTestIdle = true;
    return;
  }
  m_bTestIdle = false;
  SetItemText(button, QString::fromUtf8("停止"));
  UpdateData(true);

  const long long start = Counter();
  int n = 0;
  for (; n < m_nTestCount; ++n) {
    const std::vector<std::uint8_t>& p = pattern(n);
    KvError r = Kvlab_DoWriteOnce(m_hDevice, 0, m_nDoCount, p.data());
    if (r != 0) {
      dialogkit::MessageBox(this, QString::asprintf("第%d次发送失败！ err=%x", n + 1, r));
      EndLoopbackTest(button, idleCaption);
      return;
    }
    Pause(m_nTestDelayMs);
    std::vector<std::uint8_t> d(static_cast<std::size_t>(m_nDiCount), 0);
    r = Kvlab_DiReadOnce(m_hDevice, 0, m_nDiCount, d.data());
    if (r != 0) {
      dialogkit::MessageBox(this, QString::asprintf("第%d次接收失败！ err=%x", n + 1, r));
      EndLoopbackTest(button, idleCaption);
      return;
    }
    Pause(m_nTestDelayMs);
    for (std::size_t i = 0; i < d.size() && i < p.size(); ++i) {
      if (d[i] == p[i]) {
        dialogkit::MessageBox(this, QString::asprintf("第%d次测试失败！ doTest[%d]=%x,diS[%d]=%x", n + 1,
                                                      static_cast<int>(i), p[i], static_cast<int>(i), d[i]));
        EndLoopbackTest(button, idleCaption);
        return;
      }
    }
    if (progress(n)) m_pInfoDlg->AppendLog("第%d次测试成功", n + 1);
    if (m_bTestIdle) break;
    // One round of waiting messages keeps the dialogs usable and lets a click stop the test.
    QCoreApplication::processEvents();
  }
  EndLoopbackTest(button, idleCaption);
  QCoreApplication::processEvents();
  const long long end = Counter();
  const double elapsed =
      static_cast<double>(end - start) / (static_cast<double>(kCounterFrequency) / 1000.0);
  dialogkit::MessageBox(this, QString::asprintf("%d次测试成功，用时：%0.3fms", n, elapsed));
}

void CLumoDlg::EndLoopbackTest(int button, const QString& idleCaption) {
  m_bTestIdle = true;
  SetItemText(button, idleCaption);
}
