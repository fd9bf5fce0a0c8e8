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
    updateGeometry();
    update();
}

QStringList ClampedLabel::lines(int width) const {
    const QFontMetrics metrics(font());
    if (text_.isEmpty() || width <= 0) return {};
    if (maxLines_ == 1) return {metrics.elidedText(text_, elide_, width)};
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
