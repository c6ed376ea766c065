#pragma once
// What the GUI tests share: a QApplication on the offscreen platform for the whole test program,
// message boxes that are answered as soon as they show, and bounded waits that run the event
// loop while they wait.
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <ostream>

// Texts in a failed expectation, as they read.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) { *out << '{' << texts.join("|").toStdString() << '}'; }

namespace quilltest {

// Creates the application once, on the platform given: offscreen, so that no display is
// needed, unless a test of a real desktop asks for xcb on the display of DISPLAY.
void EnsureApplication(const char* platform = "offscreen");
// Deletes the application, before the display it uses goes away.
void EndApplication();

// Clicks OK on every message box that shows while the object lives, and keeps their texts.
class MessageBoxAnswerer {
 public:
  MessageBoxAnswerer();
  ~MessageBoxAnswerer();
  MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
  MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

  const QStringList& Texts() const { return texts_; }
  // The text of the button that answered each box.
  const QStringList& ButtonTexts() const { return buttons_; }
  void Clear() {
    texts_.clear();
    buttons_.clear();
  }

 private:
  void Answer();
  QTimer timer_;
  QStringList texts_;
  QStringList buttons_;
};

// Runs the event loop until done() holds or the time is up; returns done().
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs the event loop until nothing more is waiting (posted events, zero-time timers).
void SettleEvents();

// A key pressed and released as the user does it: control's window is made the active one,
// control gets the focus as a click would give it (an edit field's text is not selected), and
// the key goes to the window through the platform, which hands it to the focused control.
// False when the window or the focus could not be had.
bool PressKey(QWidget* control, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

}  // namespace quilltest
