#include "Widgets/FocusRing.hpp"

#include <QPalette>

namespace FocusRing {

QString toolButtonSheet(const QPalette& palette, int radius, const QString& rules) {
    return QString("QToolButton { %1 border: 2px solid transparent; border-radius: %2px; } "
                   "QToolButton:focus { border-color: %3; }")
        .arg(rules)
        .arg(radius)
        .arg(palette.color(QPalette::Highlight).name());
}

}  // namespace FocusRing
