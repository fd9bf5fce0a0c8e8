#include "Instances/InstanceCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include "Support/PaletteFollow.hpp"
#include "Support/SymbolIcons.hpp"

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
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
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

PaletteFollow::Shade InstanceCard::secondary() { return PaletteFollow::text(0.55); }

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
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    QColor border = fill;
    fill.setAlphaF(0.04f);
    border.setAlphaF(0.1f);
    // The border is stroked inside the edge: half a pixel in.
    const QRectF inner = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(inner, 8, 8);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}
