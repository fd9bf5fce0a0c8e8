/*
 * Draws the focus ring in two ways: painted directly by paint, or described by sheet as style
 * rules.
 */
#include "Widgets/FocusRing.hpp"

#include <algorithm>

#include <QPainter>
#include <QPalette>
#include <QWidget>

namespace FocusRing {

bool shows(const QWidget& widget) {
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint(QPainter& painter, const QWidget& widget, const QRectF& box, qreal radius) {
    if (!shows(widget)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(widget.palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The pen straddles its path, so moving the path in by 1 keeps the 2 px stroke inside the box;
    // radius 6 becomes 5 there, and the outer edge still curves at 6.
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), std::max<qreal>(radius - 1, 0), std::max<qreal>(radius - 1, 0));
    painter.restore();
}

QString sheet(const QString& type, const QPalette& palette, int radius, const QString& rules) {
    return QString("%1 { %2 border: 2px solid transparent; border-radius: %3px; } %1:focus { border-color: %4; }")
        .arg(type, rules)
        .arg(radius)
        .arg(palette.color(QPalette::Highlight).name());
}

}  // namespace FocusRing
