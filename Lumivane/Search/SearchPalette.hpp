#pragma once
// The search bar's colours, from the widget's palette: the accent and the secondary and
// tertiary text shades.
#include <QColor>
#include <QPalette>

namespace SearchPalette {

inline QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}
inline QColor accent(const QPalette& p, double alpha = 1.0) { return withAlpha(p.color(QPalette::Highlight), alpha); }
inline QColor primary(const QPalette& p, double alpha = 1.0) { return withAlpha(p.color(QPalette::WindowText), alpha); }
inline QColor secondary(const QPalette& p, double alpha = 1.0) { return primary(p, 0.55 * alpha); }
inline QColor tertiary(const QPalette& p) { return primary(p, 0.35); }

}  // namespace SearchPalette
