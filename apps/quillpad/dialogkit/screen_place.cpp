#include "dialogkit/screen_place.h"

#include <algorithm>
#include <cstdint>

namespace dialogkit {
namespace {

QRect TitleBar(const QRect& frame, int titleBar) {
  return QRect(frame.topLeft(), QSize(frame.width(), std::max(titleBar, 1)));
}

// The gap between two ranges [a, a + aLength) and [b, b + bLength), 0 when they meet.
std::int64_t Gap(int a, int aLength, int b, int bLength) {
  const std::int64_t aEnd = static_cast<std::int64_t>(a) + aLength;
  const std::int64_t bEnd = static_cast<std::int64_t>(b) + bLength;
  return std::max<std::int64_t>({0, b - aEnd, a - bEnd});
}

// The square of the distance between two rectangles, 0 when they meet or overlap.
std::int64_t Distance(const QRect& a, const QRect& b) {
  const std::int64_t x = Gap(a.x(), a.width(), b.x(), b.width());
  const std::int64_t y = Gap(a.y(), a.height(), b.y(), b.height());
  return x * x + y * y;
}

// The start of a length placed inside [low, low + room), as near to start as it can be; at low
// when it does not fit.
int Inside(int start, int length, int low, int room) {
  return std::max(low, std::min(start, low + room - length));
}

}  // namespace

bool TitleBarOnScreen(const QRect& frame, int titleBar, const std::vector<QRect>& screens) {
  const QRect bar = TitleBar(frame, titleBar);
  const int grip = std::min(kTitleBarGrip, bar.width());
  return std::any_of(screens.begin(), screens.end(), [&](const QRect& screen) {
    const QRect held = bar.intersected(screen);
    return held.height() == bar.height() && held.width() >= grip;
  });
}

QPoint OntoNearestScreen(const QRect& frame, int titleBar, const std::vector<QRect>& screens) {
  if (screens.empty()) return frame.topLeft();
  const QRect bar = TitleBar(frame, titleBar);
  const QRect* nearest = &screens.front();
  for (const QRect& screen : screens) {
    if (Distance(bar, screen) < Distance(bar, *nearest)) nearest = &screen;
  }
  return QPoint(Inside(frame.x(), frame.width(), nearest->x(), nearest->width()),
                Inside(frame.y(), frame.height(), nearest->y(), nearest->height()));
}

QPoint ReachableFrameCorner(const QRect& frame, int titleBar, const std::vector<QRect>& screens) {
  if (screens.empty() || TitleBarOnScreen(frame, titleBar, screens)) return frame.topLeft();
  return OntoNearestScreen(frame, titleBar, screens);
}

}  // namespace dialogkit
