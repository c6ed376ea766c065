// Drives the real dialogs for scripts/screenshot.sh: the program's start from the settings file
// beside this executable, then commands on standard input, one per line:
//   loopback  start the alternating loop-back test (a long run with a pause, so it can be seen);
//             "quillpad_screens: loop-back running" is printed once progress lines show
//   quit      stop a running test, close the connection dialog and end
// Message boxes are answered at once, so no command ever waits on one.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <string>

#include "info_dlg.h"
#include "lumo_dlg.h"

namespace {

void Say(const char* text) {
  std::printf("quillpad_screens: %s\n", text);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("quillpad");
  QApplication::setQuitOnLastWindowClosed(false);

  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = dynamic_cast<QMessageBox*>(window);
      if (box != nullptr && box->isVisible()) box->button(QMessageBox::Ok)->click();
    }
  });
  answerer.start(20);

  CInfoDlg info;
  info.Create();
  info.show();
  CLumoDlg* dialog = info.m_pLastDlg;
  if (dialog == nullptr || !dialog->m_bConnected) {
    Say("the test dialog did not connect");
    return 1;
  }
  Say("ready");

  bool running = false;
  bool quitting = false;
  bool announced = false;
  auto finish = [&] {
    info.SendClose();
    application.quit();
  };

  QTimer progress;
  QObject::connect(&progress, &QTimer::timeout, [&] {
    if (announced || !running || !info.m_log) return;
    if (info.m_log->toPlainText().count(QString::fromUtf8("测试成功")) >= 3) {
      announced = true;
      Say("loop-back running");
    }
  });
  progress.start(50);

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      input.setEnabled(false);
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (command == "loopback" && !running) {
        dialog->findChild<QLineEdit*>("1134")->setText("1000000");
        dialog->findChild<QLineEdit*>("1135")->setText("2");
        running = true;
        // Started from a posted call: the test runs inside the button's handler and takes one
        // round of events per cycle, this notifier's among them.
        QTimer::singleShot(0, dialog, [&] {
          dialog->findChild<QAbstractButton*>("1133")->click();
          running = false;
          if (quitting) finish();
        });
      } else if (command == "quit") {
        quitting = true;
        if (running) {
          dialog->findChild<QAbstractButton*>("1133")->click();  // stops the test
        } else {
          finish();
        }
      }
    }
  });
  return application.exec();
}
