#pragma once
// The keyboard focus of a control that draws itself, or that a style sheet draws (whose rules
// leave out the style's focus frame): a 2 px ring in the palette's highlight, shown once the
// keyboard has moved the focus in the control's window, as the style's own focus frames are.
#include <QString>

class QPainter;
class QPalette;
class QRectF;
class QWidget;

namespace FocusRing {

/// Whether `widget` has the focus and its window has seen the keyboard move it.
bool shows(const QWidget& widget);

/// Strokes the ring inside `box` with corners of `radius` when `shows(widget)`.
void paint(QPainter& painter, const QWidget& widget, const QRectF& box, qreal radius);

/// A style sheet for widgets of `type` (QToolButton, QPushButton): `rules` (without a border),
/// a transparent 2 px border with corners of `radius`, drawn in `palette`'s highlight while the
/// widget has the focus. The border's room is kept without the focus, so nothing moves.
QString sheet(const QString& type, const QPalette& palette, int radius, const QString& rules = {});

}  // namespace FocusRing
