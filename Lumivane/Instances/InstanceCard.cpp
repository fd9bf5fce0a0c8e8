#include "Instances/InstanceCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QProgressBar>
#include <QVBoxLayout>
#include <qdrawutil.h>

#include "Support/PaletteFollow.hpp"
#include "Support/SymbolIcons.hpp"

namespace {

// The card's corners and the half-pixel inset of its border, in whole pixels.
constexpr int tileMargin = 9;

void paintShape(QPainter& painter, const QRectF& area, const QColor& fill, const QColor& border) {
    painter.setRenderHint(QPainter::Antialiasing);
    // The border is stroked inside the edge: half a pixel in.
    const QRectF inner = area.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(inner, 8, 8);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

// The shape drawn once per colour and pixel ratio at the least size that holds its corners and
// a pixel of each edge; a card of any size is this tile with its middle stretched. Filling and
// stroking the card's own rounded path costs far more: the raster engine hands a large
// antialiased path to its thread pool, and a list of cards waits on those threads.
QPixmap cardTile(const QColor& fill, const QColor& border, qreal ratio) {
    const QString key =
        QStringLiteral("lumivane.card.%1.%2.%3").arg(fill.rgba(), 8, 16).arg(border.rgba(), 8, 16).arg(ratio);
    QPixmap tile;
    if (QPixmapCache::find(key, &tile)) return tile;
    const int side = 2 * tileMargin + 1;
    QImage image(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintShape(painter, QRectF(0, 0, side, side), fill, border);
    }
    tile = QPixmap::fromImage(image);
    QPixmapCache::insert(key, tile);
    return tile;
}

}  // namespace

InstanceCard::InstanceCard(std::string_view symbol, PaletteFollow::Shade tint, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(24);
    icon_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(icon_, 0, Qt::AlignTop);
    content_ = new QVBoxLayout;
    content_->setSpacing(4);
    content_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(content_, 1);
    // Its height follows its width (wrapped text, wrapped commands): a most of its size hint,
    // taken at the widest, would cut it short on a narrow screen.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setSymbol(symbol, std::move(tint));
}

void InstanceCard::setSymbol(std::string_view symbol, PaletteFollow::Shade tint) {
    // A row is updated at every status: the same symbol in the same colour is not painted again.
    if (symbol_ == symbol && tint_ && tint_(palette()) == tint(palette())) return;
    symbol_ = std::string(symbol);
    tint_ = tint;
    const int size = static_cast<int>(QFontInfo(font()).pixelSize() * title3);
    PaletteFollow::symbol(icon_, symbol, size, std::move(tint));
}

QColor InstanceCard::orange() { return {255, 149, 0}; }

QLabel* InstanceCard::label(const QString& text, double scale, bool semibold, QColor colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    if (semibold) font.setWeight(QFont::DemiBold);
    label->setFont(font);
    if (colour.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    return label;
}

PaletteFollow::Shade InstanceCard::secondary() { return PaletteFollow::secondary(); }

QLabel* InstanceCard::label(const QString& text, double scale, bool semibold, PaletteFollow::Shade shade,
                            QWidget* parent) {
    auto* made = label(text, scale, semibold, QColor(), parent);
    PaletteFollow::colour(made, std::move(shade));
    return made;
}

QLabel* InstanceCard::label(const QString& text, double scale, bool semibold, QWidget* parent) {
    return label(text, scale, semibold, QColor(), parent);
}

QProgressBar* InstanceCard::spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);  // no amount, only motion
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    return bar;
}

QHBoxLayout* InstanceCard::sheetHeader(std::string_view symbol, const QString& title, const QString& subtitle,
                                       QWidget* sheet) {
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(sheet);
    const int size = static_cast<int>(QFontInfo(sheet->font()).pixelSize() * title2);
    PaletteFollow::symbol(icon, symbol, size, PaletteFollow::role(QPalette::Highlight));
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(label(title, 1.0, true, sheet));
    titles->addWidget(label(subtitle, subheadline, false, secondary(), sheet));
    header->addLayout(titles, 1);
    return header;
}

void InstanceCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor fill = palette().color(QPalette::WindowText);
    QColor border = fill;
    fill.setAlphaF(0.04f);
    border.setAlphaF(0.1f);
    if (width() <= 2 * tileMargin || height() <= 2 * tileMargin) {
        paintShape(painter, QRectF(rect()), fill, border);
        return;
    }
    const QMargins margins(tileMargin, tileMargin, tileMargin, tileMargin);
    qDrawBorderPixmap(&painter, rect(), margins, cardTile(fill, border, devicePixelRatioF()));
}
