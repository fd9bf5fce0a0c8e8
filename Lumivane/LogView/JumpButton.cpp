/*
 * Paints the round button by hand in layers (ring, disc, arrow, focus line), each over the last
 * and all in palette colours, so that it follows the theme.
 */
#include "LogView/JumpButton.hpp"

#include <QPainter>

#include "Support/SymbolIcons.hpp"

void JumpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the 1-pixel outline, which straddles its path, inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawEllipse(box);
    QColor disc = palette().color(QPalette::Highlight);
    // Pressed is asked first, as a pressed button is normally under the mouse too.
    if (isDown()) disc = disc.darker(115);
    else if (underMouse()) disc = disc.lighter(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(box.adjusted(2.5, 2.5, -2.5, -2.5));
    constexpr int arrowSize = 16;
    // Rendered in device pixels but drawn into 16 logical ones: at a ratio of 2, a 32-pixel arrow
    // fills the same box and stays sharp.
    const QPixmap arrow = SymbolIcons::tinted("arrow.down.circle.fill", arrowSize * devicePixelRatio(),
                                              palette().color(QPalette::HighlightedText));
    const QRectF arrowBox(QPointF(box.center().x() - arrowSize / 2.0, box.center().y() - arrowSize / 2.0),
                          QSizeF(arrowSize, arrowSize));
    painter.drawPixmap(arrowBox, arrow, QRectF(arrow.rect()));
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Text), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
    }
}
