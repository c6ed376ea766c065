// Drives the real dialogs for scripts/screenshot.sh: the program's start from the settings file
// beside this executable, then commands on standard input, one per line:
//   loopback  start the alternating loop-back test (a long run with a pause, so it can be seen);
//             "quillpad_screens: loop-back running" is printed once progress lines show
//   refuse <field> <button> <text>
//             type the text into the test dialog's field of that number and click the button;
//             the message box that refuses the text stays open, and "quillpad_screens: message
//             shown" is printed once it shows
//   ok        answer that message box and give the field its text from before
//   quit      stop a running test, close the connection dialog and end
// Other message boxes are answered at once, so no command ever waits on one.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>

#include "info_dlg.h"
#include "lumo_app.h"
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
  LoadFrameworkTranslation();

  // While a refusal is to be shown, its box is left open and announced instead.
  bool holding = false;
  bool shown = false;
  QMessageBox* held = nullptr;
  std::function<void()> restore;
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = dynamic_cast<QMessageBox*>(window);
      if (box == nullptr || !box->isVisible()) continue;
      if (!holding) {
        box->button(QMessageBox::Ok)->click();
      } else if (!shown) {
        shown = true;
        held = box;
        Say("message shown");
      }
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
      } else if (command.rfind("refuse ", 0) == 0) {
        // "refuse <field> <button> <text>": the text is the rest of the line, spaces and all.
        const QString line = QString::fromStdString(command.substr(7));
        const QString field = line.section(' ', 0, 0);
        const QString button = line.section(' ', 1, 1);
        const QString text = line.section(' ', 2);
        holding = true;
        shown = false;
        if (auto* edit = dialog->findChild<QLineEdit*>(field)) {
          restore = [edit, before = edit->text()] { edit->setText(before); };
          edit->setText(text);
        } else if (auto* combo = dialog->findChild<QComboBox*>(field)) {
          restore = [combo, before = combo->currentText()] { combo->setEditText(before); };
          combo->setEditText(text);
        }
        // Posted: the refusal's box runs inside the click, and this notifier goes on meanwhile.
        QTimer::singleShot(0, dialog, [dialog, button] {
          if (auto* target = dialog->findChild<QAbstractButton*>(button)) target->click();
        });
      } else if (command == "ok") {
        if (held != nullptr) held->button(QMessageBox::Ok)->click();
        if (restore) restore();
        restore = nullptr;
        held = nullptr;
        holding = false;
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
