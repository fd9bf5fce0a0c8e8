/*
 * Draws a log level as a faint capsule holding a coloured dot and the level's name. The size hint
 * and the painting repeat the same measures (8 before the dot, 7 for it, 5 after it) and share
 * captionFont(), so a change to one has to be made in the other, or the name is cut or sits off
 * its place.
 */
#include "LogView/LevelBadge.hpp"

#include <QPainter>
#include <QPainterPath>

LevelBadge::LevelBadge(LumivaneLogLevel level, QWidget* parent) : QWidget(parent), level_(level) {
    // Fixed both ways, so a layout gives the badge its sizeHint() and does not stretch the
    // capsule.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor LevelBadge::colour(LumivaneLogLevel level) {
    switch (level) {
    case LumivaneLogLevel::Info: return QColor(0, 122, 255);
    case LumivaneLogLevel::Warning: return QColor(255, 204, 0);
    case LumivaneLogLevel::Error: return QColor(255, 149, 0);
    case LumivaneLogLevel::Fatal: return QColor(255, 59, 48);
    case LumivaneLogLevel::Trace:
    case LumivaneLogLevel::Debug: return QColor(142, 142, 147);
    }
    // Reached only by a value outside the levels listed above, which gets the grey of Debug.
    return QColor(142, 142, 147);
}

QFont LevelBadge::captionFont() const {
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    f.setWeight(QFont::DemiBold);
    return f;
}

QSize LevelBadge::sizeHint() const {
    const QFontMetrics metrics(captionFont());
    const QString name = QString::fromUtf8(LogLevel::name(level_).data(),
                                           static_cast<qsizetype>(LogLevel::name(level_).size()));
    // A name 30 wide gives 8 + 7 + 5 + 30 + 8 = 58, the last 8 being the room at the right end.
    return {8 + 7 + 5 + metrics.horizontalAdvance(name) + 8, metrics.height() + 6};
}

void LevelBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QPainterPath capsule;
    // A radius of half the height makes both ends half circles.
    capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.08f);
    painter.fillPath(capsule, fill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(level_));
    painter.drawEllipse(QRectF(8, area.center().y() - 3.5, 7, 7));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(captionFont());
    const auto name = LogLevel::name(level_);
    painter.drawText(QRectF(8 + 7 + 5, 0, area.width(), area.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}
