#pragma once
// The keyboard focus of a button drawn by a style sheet (whose own rules leave out the style's
// focus frame): a 2 px ring in the palette's highlight. The ring's room is kept, transparent,
// while the button has no focus, so nothing moves when the focus comes.
#include <QString>

class QPalette;

namespace FocusRing {

/// A style sheet for a QToolButton: `rules` (without a border), a transparent 2 px border with
/// corners of `radius`, drawn in `palette`'s highlight while the button has the focus.
QString toolButtonSheet(const QPalette& palette, int radius, const QString& rules = {});

}  // namespace FocusRing
