/*
 * Paints one suggestion by hand and reports clicks and hovering through signals. sizeHint() and
 * paintEvent() share the same fonts, margins and gaps, so a change to one needs the matching
 * change in the other. The row holds its own copy of the suggestion, and its selected state is set
 * from outside.
 */
#include "Search/SuggestionRow.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "Search/SearchPalette.hpp"
#include "Support/SymbolIcons.hpp"

SuggestionRow::SuggestionRow(Suggestion suggestion, QWidget* parent)
    : QWidget(parent), suggestion_(std::move(suggestion)) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title());
}

void SuggestionRow::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QString SuggestionRow::title() const {
    return suggestion_.kind == Suggestion::Kind::value ? QString::fromStdString(suggestion_.value)
                                                       : QString::fromStdString(suggestion_.field) + ":";
}

QString SuggestionRow::kindText() const {
    return suggestion_.kind == Suggestion::Kind::value ? QString::fromStdString(suggestion_.field) : QString("field");
}

QFont SuggestionRow::titleFont() const {
    QFont f = font();
    f.setWeight(suggestion_.kind == Suggestion::Kind::field ? QFont::Medium : QFont::Normal);
    return f;
}

QFont SuggestionRow::captionFont() const {
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

QSize SuggestionRow::sizeHint() const {
    const QFontMetrics title(titleFont());
    const QFontMetrics caption(captionFont());
    // From the left: margin, icon box, gap, title, three gaps, kind, margin. The fixed parts come
    // to 61, and paintEvent() uses 47 of them around the two texts, so at this width the title has
    // 14 pixels to spare before it is shortened.
    const int width = 8 + 16 + 7 + title.horizontalAdvance(this->title()) + 7 + 8 + 7 +
                      caption.horizontalAdvance(kindText()) + 8;
    // The 10 is the 5 pixels that paintEvent() takes off at top and bottom; with small fonts the
    // 16 of the icon box decides, giving 26.
    return {width, std::max({title.height(), caption.height(), 16}) + 10};
}

void SuggestionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette p = palette();
    if (selected_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(path, SearchPalette::accent(p));
    }
    const QRect inner = rect().adjusted(8, 5, -8, -5);
    // The icon, tinted: white on the accent, else the secondary shade.
    const QPixmap icon = SymbolIcons::icon(suggestion_.icon).pixmap(12, 12);
    // The size is in device pixels. With the ratio set on the next line, a 24 by 24 pixmap at
    // ratio 2 is drawn as 12 by 12, as sharp as the icon itself.
    QPixmap tinted(icon.size());
    tinted.setDevicePixelRatio(icon.devicePixelRatio());
    tinted.fill(Qt::transparent);
    {
        // The block ends this painter before the pixmap is drawn into the row.
        QPainter tint(&tinted);
        tint.drawPixmap(0, 0, icon);
        // SourceIn keeps the icon's alpha and replaces its colour, so the fill takes the icon's
        // shape.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted.rect(), selected_ ? QColor(Qt::white) : SearchPalette::secondary(p));
    }
    const QRect iconBox(inner.left(), inner.top(), 16, inner.height());
    painter.drawPixmap(iconBox.center().x() - 6, iconBox.center().y() - 5, tinted);

    const QFontMetrics caption(captionFont());
    const int kindWidth = caption.horizontalAdvance(kindText());
    // QRect::right() is the last column inside the rectangle, hence the + 1 here and in the
    // title's box.
    const QRect kindBox(inner.right() - kindWidth + 1, inner.top(), kindWidth, inner.height());
    painter.setFont(captionFont());
    // On the accent the kind is white like the title, smaller: faded white reads under 4.5:1 there.
    painter.setPen(selected_ ? QColor(Qt::white) : SearchPalette::tertiary(p));
    painter.drawText(kindBox, Qt::AlignVCenter | Qt::AlignRight, kindText());

    // The kind is placed first at its full width and the title gets what is left, so in a narrow
    // row it is the title that is cut.
    const QRect titleBox(iconBox.right() + 1 + 7, inner.top(), kindBox.left() - 8 - (iconBox.right() + 1 + 7),
                         inner.height());
    painter.setFont(titleFont());
    painter.setPen(selected_ ? QColor(Qt::white) : SearchPalette::primary(p));
    painter.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(titleFont()).elidedText(title(), Qt::ElideRight, titleBox.width()));
}

// Accepted so that the press does not go on to the parent; QWidget's own handler would ignore it.
void SuggestionRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SuggestionRow::mouseReleaseEvent(QMouseEvent* event) {
    // The row that took the press also gets the release when the pointer has left it, so the
    // position is checked: dragging off the row cancels the pick.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT picked();
    event->accept();
}

// Sent once on entering, not for movement inside the row.
void SuggestionRow::enterEvent(QEnterEvent*) { Q_EMIT hovered(); }
