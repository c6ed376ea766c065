#pragma once
// A desktop of the test's own: an X server without a screen (Xvfb) on a display number that it
// picks itself, so that tests running at once never meet, and a window manager that frames and
// places the windows as on a user's desktop. Both are started by the object, waited for by
// their own signs of readiness (bounded), and stopped by their process ids when it goes.
#include <sys/types.h>

#include <QPoint>
#include <QSize>

#include <string>
#include <vector>

#include "test_support.h"

struct xcb_connection_t;

namespace quilltest {

class Desktop {
 public:
  // The one screen of the desktop.
  static constexpr int kScreenWidth = 2560;
  static constexpr int kScreenHeight = 1600;

  // The window managers a desktop can have. openbox puts a new dialog whole onto the screen by
  // rules of its own; twm puts every frame where the program asks, as far off the screen as that
  // may be, and adds a frame of another size (a border all around, its own title bar).
  enum class Manager { kOpenbox, kTwm };

  explicit Desktop(Manager manager = Manager::kOpenbox);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool Ok() const { return ok_; }
  // A program that the desktop needs is not installed: a test skips rather than fails.
  bool Missing() const { return missing_; }
  // Why the desktop is not there.
  const std::string& Why() const { return why_; }
  // The display name, such as ":3".
  const std::string& Display() const { return display_; }

  // A top-level window as the X server has it: whether the window manager has put it into a
  // frame of its own, whether that is shown, where the frame's upper-left corner stands and how
  // large the frame is, its border included.
  struct Frame {
    bool framed = false;
    bool viewable = false;
    QPoint corner;
    QSize size;
  };
  Frame FrameOf(unsigned long window) const;

 private:
  bool Fail(const std::string& why);
  bool StartServer();
  bool StartWindowManager();
  bool StartOpenbox(const std::string& program);
  bool StartTwm(const std::string& program);
  pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int displayFd,
              const std::string& log);

  Manager managerKind_;
  testing_support::TempFolder folder_;
  pid_t server_ = -1;
  pid_t manager_ = -1;
  xcb_connection_t* connection_ = nullptr;
  unsigned root_ = 0;
  std::string display_;
  bool ok_ = false;
  bool missing_ = false;
  std::string why_;
};

}  // namespace quilltest
