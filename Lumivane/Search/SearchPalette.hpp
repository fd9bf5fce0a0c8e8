#pragma once
// The search bar's colours, from the widget's palette: the accent and the secondary and
// tertiary text shades. The text shades are the look's own, not faded window text, which reads
// under 4.5:1 on the bar's field and on a chip's fill.
#include <QColor>
#include <QPalette>

#include "Support/AppStyle.hpp"

namespace SearchPalette {

inline QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}
inline QColor accent(const QPalette& p, double alpha = 1.0) { return withAlpha(p.color(QPalette::Highlight), alpha); }
inline QColor primary(const QPalette& p, double alpha = 1.0) { return withAlpha(p.color(QPalette::WindowText), alpha); }
inline QColor secondary(const QPalette& p) { return p.color(QPalette::PlaceholderText); }
inline QColor tertiary(const QPalette& p) { return AppStyle::tertiaryText(p); }

}  // namespace SearchPalette
