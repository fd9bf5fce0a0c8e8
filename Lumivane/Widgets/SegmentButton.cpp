/*
 * Draws a borderless button by hand over QAbstractButton, which keeps the pressed state and sends
 * the clicks. The enter and leave handlers set the hover flag and ask for a repaint, which turns
 * that flag and the pressed state into the capsule's opacity. The size hint and the painting lay
 * out padding, icon, gap and title by the same numbers, so they must change together.
 */
#include "Widgets/SegmentButton.hpp"

#include <cmath>

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include "Widgets/FocusRing.hpp"

SegmentButton::SegmentButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setIconSize({iconSize, iconSize});
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

double SegmentButton::fillOpacity() const {
    if (isDown()) return 0.16;
    if (hovering_) return 0.1;
    return 0;
}

int SegmentButton::titleWidth() const {
    // Whole pixels that surely hold the text: eliding compares fractional widths.
    return std::min(maxTitleWidth, static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))));
}

QSize SegmentButton::sizeHint() const {
    // With an icon and a 50-px title the width is 20 + 16 + 6 + 50 = 92; with the icon alone it is
    // 36, as the gap needs both.
    int width = 2 * padX;
    if (!icon().isNull()) width += iconSize;
    if (!icon().isNull() && !text().isEmpty()) width += 6;
    width += titleWidth();
    const int height = std::max(iconSize, fontMetrics().height()) + 2 * padY;
    return {width, height};
}

QSize SegmentButton::minimumSizeHint() const { return sizeHint(); }

// The mouse counts only inside the painted capsule: the corners cut off by the round ends do not
// press the button.
bool SegmentButton::hitButton(const QPoint& pos) const {
    QPainterPath capsule;
    const qreal radius = height() / 2.0;
    capsule.addRoundedRect(QRectF(rect()), radius, radius);
    return capsule.contains(QPointF(pos));
}

void SegmentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double opacity = fillOpacity();
    if (opacity > 0) {
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(static_cast<float>(opacity));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
    const QRect inner = rect().adjusted(padX, padY, -padX, -padY);
    int x = inner.left();
    if (!icon().isNull()) {
        // QRect::center() rounds down on an even height, and the + 1 makes up for it: 16 px from y
        // = 6 have their centre at 13, and 13 - 8 + 1 = 6.
        const QRect iconRect(x, inner.center().y() - iconSize / 2 + 1, iconSize, iconSize);
        icon().paint(&painter, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        x += iconSize + 6;
    }
    if (!text().isEmpty()) {
        const QRect textRect(x, inner.top(), inner.right() + 1 - x, inner.height());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    }
    // It draws itself, so it draws its keyboard focus too: a Tab stop without a mark is lost.
    FocusRing::paint(painter, *this, QRectF(rect()), height() / 2.0);
}

void SegmentButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SegmentButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}
