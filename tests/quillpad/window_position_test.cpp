// The dialogs' screen positions on a desktop with a window manager, which puts every window
// into a frame with a title bar: the position that the settings file holds is where the frame
// stands after the start, and the close saves the same numbers back, run after run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "desktop.h"
#include "dialogkit/private_profile.h"
#include "quillpad_fixture.h"

namespace quilltest {
namespace {

class WindowPositionTest : public QuillpadTest {
 protected:
  static void SetUpTestSuite() { StartDesktop(Desktop::Manager::kOpenbox); }
  static void StartDesktop(Desktop::Manager manager) {
    desktop_ = new Desktop(manager);
    if (!desktop_->Ok()) return;
    setenv("DISPLAY", desktop_->Display().c_str(), 1);
    // Widgets need no OpenGL: the desktop has none to offer.
    setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    EnsureApplication("xcb");
  }
  static void TearDownTestSuite() {
    EndApplication();
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    if (!desktop_->Ok()) {
      if (desktop_->Missing()) GTEST_SKIP() << desktop_->Why();
      FAIL() << desktop_->Why();
    }
    QuillpadTest::SetUp();
  }

  // Waits (bounded) until the window manager has framed and shown the window with its frame's
  // corner at the place (which may depend on the frame's size), and the program knows where the
  // frame stands; false when it does not. The place it stands at is given back.
  bool ExpectFrameAt(QWidget& window, const std::function<QPoint(const QSize& frame)>& place,
                     QPoint* standing = nullptr) {
    Desktop::Frame frame;
    QPoint corner;
    const bool there = WaitUntil(
        [&] {
          frame = desktop_->FrameOf(window.winId());
          corner = place(frame.size);
          return frame.framed && frame.viewable && frame.corner == corner &&
                 window.frameGeometry().topLeft() == corner;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(there) << window.windowTitle().toStdString() << ": framed " << frame.framed << ", shown "
                       << frame.viewable << ", frame at " << frame.corner.x() << "," << frame.corner.y()
                       << ", the program sees it at " << window.frameGeometry().x() << ","
                       << window.frameGeometry().y() << ", not at " << corner.x() << "," << corner.y();
    if (standing != nullptr) *standing = frame.corner;
    return there;
  }
  bool ExpectFrameAt(QWidget& window, const QPoint& corner) {
    return ExpectFrameAt(window, [corner](const QSize&) { return corner; });
  }

  // The positions of both dialogs in the settings file.
  void SavePositions(const QPoint& info, const QPoint& test) {
    WriteSettings({{"infoDlg/left", std::to_string(info.x())},
                   {"infoDlg/top", std::to_string(info.y())},
                   {"_LumoDlg/left", std::to_string(test.x())},
                   {"_LumoDlg/top", std::to_string(test.y())}});
  }

  // The dialogs started from saved positions at which their title bars would be on no screen.
  void ExpectFramesOnTheScreen();

  QPoint Saved(const char* section) const {
    return QPoint(dialogkit::GetPrivateProfileInt(section, "left", -1, SettingsPath()),
                  dialogkit::GetPrivateProfileInt(section, "top", -1, SettingsPath()));
  }

  static Desktop* desktop_;
};

Desktop* WindowPositionTest::desktop_ = nullptr;

// The same desktop with twm, which leaves each frame where the program asks for it and makes
// frames of other sizes than the program can tell before the window is shown.
class TwmWindowPositionTest : public WindowPositionTest {
 protected:
  static void SetUpTestSuite() { StartDesktop(Desktop::Manager::kTwm); }
};

std::string Point(const QPoint& point) { return std::to_string(point.x()) + "," + std::to_string(point.y()); }

TEST_F(WindowPositionTest, FiveStartsAndClosesLeaveBothDialogsWhereTheFileSays) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  const struct {
    const char* what;
    QPoint info;
    QPoint test;
  } placements[] = {
      {"the first run's 0,0", {0, 0}, {0, 0}},
      {"a middle position", {260, 180}, {600, 300}},
  };
  for (const auto& placement : placements) {
    SCOPED_TRACE(placement.what);
    PointAt(module);
    SavePositions(placement.info, placement.test);
    for (int run = 1; run <= 5; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      CInfoDlg& info = Start();
      ASSERT_NE(info.m_pLastDlg, nullptr);
      const bool there = ExpectFrameAt(info, placement.info) & ExpectFrameAt(*info.m_pLastDlg, placement.test);
      CloseInfo();
      info_.reset();
      EXPECT_EQ(Point(Saved("infoDlg")), Point(placement.info));
      EXPECT_EQ(Point(Saved("_LumoDlg")), Point(placement.test));
      // Once a dialog is not where it should be, the runs after it tell nothing new.
      if (!there) break;
    }
  }
}

// A start whose automatic connect opens no test dialog: the connection dialog is the first
// window the program makes.
TEST_F(WindowPositionTest, WithoutATestDialogTheConnectionDialogStandsWhereTheFileSays) {
  for (const QPoint& corner : {QPoint(0, 0), QPoint(260, 180)}) {
    SCOPED_TRACE(Point(corner));
    // "RX40" names a product without a driver: the connect fails at once.
    WriteSettings({{"ProductName", "RX40"},
                   {"IP", "127.0.0.1"},
                   {"CmdPort", "1"},
                   {"infoDlg/left", std::to_string(corner.x())},
                   {"infoDlg/top", std::to_string(corner.y())}});
    for (int run = 1; run <= 5; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      CInfoDlg& info = Start();
      ASSERT_EQ(info.m_pLastDlg, nullptr);
      const bool there = ExpectFrameAt(info, corner);
      CloseInfo();
      info_.reset();
      EXPECT_EQ(Point(Saved("infoDlg")), Point(corner));
      if (!there) break;
    }
  }
}

// Where a frame whose saved title bar is on no screen of the 2560 by 1600 desktop stands: on
// the screen, as near to the saved place as it fits; the coordinates of the saved place that
// already are on the screen stay.
QPoint OnTheScreen(const QPoint& saved, const QSize& frame) {
  return QPoint(std::clamp(saved.x(), 0, Desktop::kScreenWidth - frame.width()),
                std::clamp(saved.y(), 0, Desktop::kScreenHeight - frame.height()));
}

// A saved position at which a dialog's title bar would be on no screen of the desktop (beyond its
// right or lower edge, as where a larger screen stood that is unplugged now, or far off above
// and to the left) opens the dialog with its frame whole on the screen, as near to that place
// as it fits. The close saves where it stands, and the next start finds it there. A frame whose
// title bar is on the screen, if only in part, stays where the file says. The connection dialog
// is placed before it is shown, the test dialog after.
TEST_F(WindowPositionTest, AFrameWhoseTitleBarWouldBeOnNoScreenOpensWholeOnTheScreen) {
  ExpectFramesOnTheScreen();
}

// Here nothing but the program brings a frame onto the screen, and the frame of a dialog placed
// before it is shown is taller than the program can tell then (the window and a title bar of the
// style's height): it has to be moved once more when it shows.
TEST_F(TwmWindowPositionTest, AFrameWhoseTitleBarWouldBeOnNoScreenOpensWholeOnTheScreen) {
  // "RX40" names a product without a driver: the connect fails at once.
  WriteSettings({{"ProductName", "RX40"}, {"IP", "127.0.0.1"}, {"CmdPort", "1"}});
  CInfoDlg& dialog = Start();
  QWindow* window = dialog.windowHandle();
  ASSERT_TRUE(WaitUntil([&] { return desktop_->FrameOf(dialog.winId()).framed && window->frameMargins().top() > 0; }));
  ASSERT_GT(window->frameMargins().top(), dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog));
  CloseInfo();
  info_.reset();
  ExpectFramesOnTheScreen();
}

void WindowPositionTest::ExpectFramesOnTheScreen() {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  const int right = Desktop::kScreenWidth;
  const int bottom = Desktop::kScreenHeight;
  const struct {
    const char* what;
    QPoint info;
    QPoint test;
    bool infoMoves;
    bool testMoves;
  } placements[] = {
      {"left of the screen, right of it", {-30000, 100}, {3840, 100}, true, true},
      {"above the screen, below it", {100, -30000}, {100, bottom}, true, true},
      {"below and right of it, above and left of it", {5000, 5000}, {-5000, -5000}, true, true},
      {"as far as the file's numbers go", {2147483647, 0}, {0, -2147483647 - 1}, true, true},
      {"title bars cut by the upper and the lower edge", {300, -10}, {300, bottom - 10}, true, true},
      {"below the screen, left of it", {300, bottom + 400}, {-3000, 300}, true, true},
      {"title bars cut by the lower and the upper edge", {300, bottom - 10}, {300, -10}, true, true},
      {"a title bar in part on the screen", {300, 100}, {right - 200, 300}, false, false},
      {"a title bar near the lower edge", {300, 100}, {300, bottom - 100}, false, false},
  };
  for (const auto& placement : placements) {
    SCOPED_TRACE(placement.what);
    PointAt(module);
    SavePositions(placement.info, placement.test);
    auto place = [](const QPoint& saved, bool moves) {
      return [saved, moves](const QSize& frame) { return moves ? OnTheScreen(saved, frame) : saved; };
    };
    QPoint info, test;
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      CInfoDlg& dialog = Start();
      ASSERT_NE(dialog.m_pLastDlg, nullptr);
      const bool there = run == 1 ? ExpectFrameAt(dialog, place(placement.info, placement.infoMoves), &info) &
                                        ExpectFrameAt(*dialog.m_pLastDlg, place(placement.test, placement.testMoves), &test)
                                  : ExpectFrameAt(dialog, info) & ExpectFrameAt(*dialog.m_pLastDlg, test);
      CloseInfo();
      info_.reset();
      EXPECT_EQ(Point(Saved("infoDlg")), Point(info));
      EXPECT_EQ(Point(Saved("_LumoDlg")), Point(test));
      if (!there) break;
    }
  }
}

}  // namespace
}  // namespace quilltest
