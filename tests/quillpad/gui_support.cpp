#include "gui_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <thread>

namespace quilltest {

namespace {

QtMessageHandler standardHandler = nullptr;

// The offscreen platform's notes about what it cannot do are no news for a test.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith("This plugin does not support") || text.contains("XDG_RUNTIME_DIR")) return;
  if (standardHandler) standardHandler(type, context, text);
}

}  // namespace

void EnsureApplication(const char* platform) {
  if (QApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", platform, 1);
  standardHandler = qInstallMessageHandler(FilterMessages);
  static int argc = 1;
  static char name[] = "quillpad_tests";
  static char* argv[] = {name, nullptr};
  auto* application = new QApplication(argc, argv);
  QApplication::setApplicationName("quillpad");
  QApplication::setQuitOnLastWindowClosed(false);
  (void)application;
}

void EndApplication() { delete QApplication::instance(); }

MessageBoxAnswerer::MessageBoxAnswerer() {
  EnsureApplication();
  QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
  timer_.start(5);
}

MessageBoxAnswerer::~MessageBoxAnswerer() { timer_.stop(); }

void MessageBoxAnswerer::Answer() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = dynamic_cast<QMessageBox*>(window);
    if (!box || !box->isVisible()) continue;
    texts_ << box->text();
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      buttons_ << ok->text();
      ok->click();
    } else {
      box->reject();
    }
  }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void SettleEvents() {
  for (int round = 0; round < 20; ++round) QApplication::processEvents(QEventLoop::AllEvents);
}

bool PressKey(QWidget* control, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QWidget* window = control->window();
  // An activation asked for earlier (a dialog shown by the program) may still arrive after this
  // one: the window counts as active only once the events have settled with it active.
  bool active = false;
  for (int attempt = 0; attempt < 5 && !active; ++attempt) {
    window->raise();
    window->activateWindow();
    WaitUntil([&] { return QApplication::activeWindow() == window; }, std::chrono::seconds(2));
    SettleEvents();
    active = QApplication::activeWindow() == window;
  }
  if (!active) return false;
  control->setFocus(Qt::OtherFocusReason);
  // An editable combo box hands its focus to its edit field.
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || (focused != control && !control->isAncestorOf(focused))) return false;
  QTest::keyClick(window->windowHandle(), key, modifiers);
  SettleEvents();
  return true;
}

}  // namespace quilltest

// Under LeakSanitizer: fontconfig keeps caches that it never frees, and the offscreen platform
// loads it for every program that shows a widget; on a desktop (the xcb platform) Qt also asks
// D-Bus for a session bus, and libdbus keeps what it allocated for the failed look-up. Only
// those libraries' own allocations are let through; a leak of this project's code never has a
// frame of theirs.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
