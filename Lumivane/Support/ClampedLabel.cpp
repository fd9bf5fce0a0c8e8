#include "Support/ClampedLabel.hpp"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

ClampedLabel::ClampedLabel(int maxLines, Qt::TextElideMode elide, QWidget* parent)
    : QWidget(parent), maxLines_(std::max(1, maxLines)), elide_(elide) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(maxLines_ > 1);
    setSizePolicy(policy);
}

void ClampedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    keepRoomForEnd();
    updateGeometry();
    update();
}

void ClampedLabel::setKeptEnd(const QString& end) {
    if (end == keptEnd_) return;
    keptEnd_ = end;
    keepRoomForEnd();
    updateGeometry();
    update();
}

void ClampedLabel::keepRoomForEnd() {
    if (maxLines_ != 1) return;
    const QFontMetrics metrics(font());
    if (keptEnd_.isEmpty() || !text_.endsWith(keptEnd_)) {
        setMinimumWidth(0);
        return;
    }
    setMinimumWidth(std::min(metrics.horizontalAdvance(text_), metrics.horizontalAdvance(QChar(0x2026) + keptEnd_)));
}

QStringList ClampedLabel::lines(int width) const {
    const QFontMetrics metrics(font());
    if (text_.isEmpty() || width <= 0) return {};
    if (maxLines_ == 1) {
        if (!keptEnd_.isEmpty() && text_.endsWith(keptEnd_) && metrics.horizontalAdvance(text_) > width) {
            // The cut goes into what comes before the kept end; with no room for any of that,
            // an ellipsis stands for it.
            const int room = width - metrics.horizontalAdvance(keptEnd_);
            const QString head = metrics.elidedText(text_.chopped(keptEnd_.size()), elide_, room);
            if (!head.isEmpty() && head != QString(QChar(0x2026))) return {head + keptEnd_};
            if (room >= metrics.horizontalAdvance(QChar(0x2026))) return {QChar(0x2026) + keptEnd_};
        }
        return {metrics.elidedText(text_, elide_, width)};
    }
    QStringList out;
    QTextLayout layout(text_, font());
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (out.size() == maxLines_ - 1) {
            // The last line takes the rest, elided at its end.
            out << metrics.elidedText(text_.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        out << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

QSize ClampedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int wide = metrics.horizontalAdvance(text_);
    const int width = maxLines_ == 1 ? wide : std::min(wide, 40 * metrics.averageCharWidth());
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {std::min(metrics.horizontalAdvance(text_), 3 * metrics.averageCharWidth()), metrics.height()};
}

int ClampedLabel::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    const auto count = std::max<qsizetype>(1, lines(width).size());
    return static_cast<int>(count) * metrics.lineSpacing();
}

void ClampedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetrics metrics(font());
    int y = 0;
    for (const auto& line : lines(width())) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}
