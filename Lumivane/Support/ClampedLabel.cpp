/*
 * Draws a text on a bounded number of lines, cutting what does not fit. Painting and height both
 * go through lines(), which handles the kept end of a single line and leaves the rest to clamp().
 * Nothing laid out is stored: each call measures again with the current font and width.
 */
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

// The minimum depends on both the text and the kept end, so both setters call this. The whole text
// can be narrower than an ellipsis plus the end, hence the smaller of the two; zero takes back an
// earlier minimum.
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
    if (maxLines_ == 1 && !text_.isEmpty() && width > 0 && !keptEnd_.isEmpty() && text_.endsWith(keptEnd_) &&
        metrics.horizontalAdvance(text_) > width) {
        // The cut goes into what comes before the kept end; with no room for any of that, an
        // ellipsis stands for it.
        const int room = width - metrics.horizontalAdvance(keptEnd_);
        const QString head = metrics.elidedText(text_.chopped(keptEnd_.size()), elide_, room);
        if (!head.isEmpty() && head != QString(QChar(0x2026))) return {head + keptEnd_};
        // When not even an ellipsis fits beside the kept end, clamp() below cuts the end as well.
        if (room >= metrics.horizontalAdvance(QChar(0x2026))) return {QChar(0x2026) + keptEnd_};
    }
    return clamp(text_, font(), width, maxLines_, elide_);
}

QString ClampedLabel::elideAtWord(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const QString ellipsis(QChar(0x2026));
    // A word's trailing comma, semicolon, colon or dash would read as if more followed at once.
    const auto head = [&](qsizetype end) {
        QString kept = text.left(end);
        while (!kept.isEmpty() && (kept.back().isSpace() || QStringLiteral(",;:\u2014\u2013-").contains(kept.back())))
            kept.chop(1);
        return kept;
    };
    QString best;
    // Tries the text up to each space and stops at the first one too wide, as longer ones only
    // grow. For "one, two three" the candidates are "one" and "one, two"; if the second is too
    // wide with its ellipsis, "one…" is the result.
    for (qsizetype at = text.indexOf(' '); at > 0; at = text.indexOf(' ', at + 1)) {
        const QString kept = head(at);
        if (kept.isEmpty()) continue;
        if (metrics.horizontalAdvance(kept + ellipsis) > width) break;
        best = kept;
    }
    if (!best.isEmpty()) return best + ellipsis;
    return metrics.elidedText(text, Qt::ElideRight, width);
}

QStringList ClampedLabel::clamp(const QString& text, const QFont& font, int width, int maxLines,
                                Qt::TextElideMode elide) {
    const QFontMetrics metrics(font);
    if (text.isEmpty() || width <= 0) return {};
    maxLines = std::max(1, maxLines);
    if (maxLines == 1) {
        if (elide == Qt::ElideRight) return {elideAtWord(text, metrics, width)};
        return {metrics.elidedText(text, elide, width)};
    }
    QStringList out;
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width decides how much text the line takes, so it must be set before the line's
        // length is read or the next line is created.
        line.setLineWidth(width);
        // With three lines allowed, the layout breaks the first two and the third gets all the
        // remaining text. A shorter text runs out of lines before this.
        if (out.size() == maxLines - 1) {
            // The last line takes the rest, cut after a whole word.
            out << elideAtWord(text.mid(line.textStart()).trimmed(), metrics, width);
            break;
        }
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

QSize ClampedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int wide = metrics.horizontalAdvance(text_);
    // A text of several lines asks for at most 40 average characters of width and wraps beyond
    // that.
    const int width = maxLines_ == 1 ? wide : std::min(wide, 40 * metrics.averageCharWidth());
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {std::min(metrics.horizontalAdvance(text_), 3 * metrics.averageCharWidth()), metrics.height()};
}

int ClampedLabel::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    // An empty text has no lines but still takes the height of one.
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
