// Where a frame goes whose saved position would leave its title bar on no screen: the rule by
// which a title bar counts as on a screen, and the nearest screen that takes the frame
// otherwise, with two screens side by side of different sizes and with one of them unplugged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogkit/screen_place.h"

namespace {

using dialogkit::ReachableFrameCorner;

// 1366 by 768 on the left, 1920 by 1080 on its right.
const QRect kSmall(0, 0, 1366, 768);
const QRect kLarge(1366, 0, 1920, 1080);
const std::vector<QRect> kBoth{kSmall, kLarge};
const std::vector<QRect> kSmallOnly{kSmall};

// A frame of the test dialog's size with a title bar 20 pixels high.
const QSize kFrame(1026, 652);
constexpr int kTitleBar = 20;

struct Placement {
  const char* what;
  std::vector<QRect> screens;
  QPoint saved;
  QPoint placed;
  QSize frame = kFrame;
};

std::string Text(const QPoint& point) { return std::to_string(point.x()) + "," + std::to_string(point.y()); }

TEST(ScreenPlace, ATitleBarOnNoScreenTakesTheFrameOntoTheNearestScreen) {
  const Placement cases[] = {
      {"on the small screen", kSmallOnly, {100, 100}, {100, 100}},
      {"0,0", kSmallOnly, {0, 0}, {0, 0}},
      {"on the large screen, which is gone", kSmallOnly, {3840, 100}, {340, 100}},
      {"on the large screen", kBoth, {3840, 100}, {2260, 100}},
      {"48 pixels of the title bar on the right", kSmallOnly, {1366 - 48, 100}, {1366 - 48, 100}},
      {"47 pixels of the title bar on the right", kSmallOnly, {1366 - 47, 100}, {340, 100}},
      {"48 pixels of the title bar on the left", kSmallOnly, {48 - 1026, 100}, {48 - 1026, 100}},
      {"47 pixels of the title bar on the left", kSmallOnly, {47 - 1026, 100}, {0, 100}},
      {"the whole title bar at the lower edge", kSmallOnly, {100, 768 - 20}, {100, 768 - 20}},
      {"a title bar cut by the lower edge", kSmallOnly, {100, 768 - 19}, {100, 768 - 652}},
      {"a title bar cut by the upper edge", kSmallOnly, {100, -1}, {100, 0}},
      {"far off to the upper left", kSmallOnly, {-30000, -30000}, {0, 0}},
      {"across both screens, 30 pixels on the small one", kBoth, {1366 - 30, 100}, {1366 - 30, 100}},
      {"below the small screen, left of the large one", kBoth, {100, 900}, {100, 768 - 652}},
      {"below the small screen's height, on the large one", kBoth, {2000, 900}, {2000, 900}},
      {"below the large screen", kBoth, {2000, 1100}, {2000, 1080 - 652}},
      {"a frame larger than the screen", kSmallOnly, {5000, 5000}, {0, 0}, QSize(2000, 1000)},
      {"no screen at all", {}, {5000, 5000}, {5000, 5000}},
      // The title bar is what has to be reached: it is nearer the upper screen, while the frame's
      // lower part reaches as far down as the lower one.
      {"nearer the upper screen by its title bar", {QRect(0, 0, 1000, 500), QRect(0, 1500, 1000, 500)}, {2000, 600},
       {400, 0}, QSize(600, 1000)},
      // Equally near both: the first one listed takes it.
      {"between two equal screens", {QRect(0, 0, 100, 100), QRect(200, 0, 100, 100)}, {145, 300}, {90, 90},
       QSize(10, 10)},
  };
  for (const Placement& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Text(ReachableFrameCorner(QRect(c.saved, c.frame), kTitleBar, c.screens)), Text(c.placed));
  }
}

}  // namespace
