#pragma once
// A window's first size on the screen it opens on: the size it asks for, no larger than the
// screen's free area (panels left out) once the window manager's frame is added, and placed
// wholly inside that area. The frame is known only once a window is on screen: before, the
// frame of a window already shown stands for it; once this window shows, its own frame is
// measured and the window is fitted again if it sticks out. A user's later resizing is theirs.
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace ScreenFit {

/// `wanted`, cut to what `available` leaves for a window inside a frame of `frame`.
QSize size(QSize wanted, const QRect& available, const QMargins& frame);

/// The place of a frame `outer` moved as little as it takes to stand inside `available`
/// (its top-left corner when it is larger).
QRect inside(const QRect& outer, const QRect& available);

/// Sizes `window` (a top-level widget not shown yet) to `wanted` fitted to the free area of
/// the screen it opens on, lowering its minimum size where that area is smaller, and fits it
/// again by its own frame when it first shows.
void open(QWidget& window, QSize wanted);

}  // namespace ScreenFit
