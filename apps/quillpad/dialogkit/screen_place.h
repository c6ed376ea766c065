#pragma once
// Where a window's frame goes when a saved position would leave its title bar where nobody can
// take hold of it: on a screen that has been unplugged since, or beyond the edge of a smaller
// one. Screens are given by the parts of them that windows may use.
#include <QPoint>
#include <QRect>

#include <vector>

namespace dialogkit {

// A title bar is on a screen when that screen holds its whole height over at least this many
// pixels of its width (over all of it when the frame is narrower): enough to drag it by.
constexpr int kTitleBarGrip = 48;

// Whether the title bar of frame, titleBar pixels high along its top edge, is on a screen.
bool TitleBarOnScreen(const QRect& frame, int titleBar, const std::vector<QRect>& screens);

// The upper-left corner that puts frame onto the screen nearest to its title bar, moved as
// little as possible: whole where it fits, with its upper-left part on the screen where it does
// not. The first of equally near screens is taken; without screens the corner stays.
QPoint OntoNearestScreen(const QRect& frame, int titleBar, const std::vector<QRect>& screens);

// The corner for a frame saved at frame's corner: that corner while its title bar is on a
// screen, otherwise the one onto the nearest screen.
QPoint ReachableFrameCorner(const QRect& frame, int titleBar, const std::vector<QRect>& screens);

}  // namespace dialogkit
