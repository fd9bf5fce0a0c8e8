/*
 * Draws one search filter as a rounded chip and turns clicks on it into requests. The constructor
 * puts a text label and a remove button in a row; eventFilter() catches the label's clicks, while
 * the button's go straight out as removeRequested(). The chip neither edits nor removes itself:
 * whoever connects to the two signals does that.
 */
#include "Search/SearchChip.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "Search/SearchPalette.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/SymbolIcons.hpp"

SearchChip::SearchChip(const QString& field, const QString& value, bool prominent, bool editable, QWidget* parent)
    : QWidget(parent),
      field_(field),
      value_(value),
      prominent_(prominent),
      editable_(editable),
      text_(new QLabel),
      remove_(new QToolButton) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(7, 3, 5, 3);
    row->setSpacing(3);

    text_->setTextFormat(Qt::RichText);
    // The colours are in the text, so it is written again when the look changes.
    PaletteFollow::follow(this, "chip-text", [this](const QPalette& p) {
        // Rich text needs field and value escaped, or a value such as <b> would be read as markup.
        // The four-argument arg() fills the places in one pass, so a %1 inside the value stays as
        // typed.
        text_->setText(QString("<span style=\"color:%1\">%2:</span><span style=\"color:%3; font-weight:500\">%4</span>")
                           .arg(SearchPalette::secondary(p).name(QColor::HexArgb), field_.toHtmlEscaped(),
                                SearchPalette::primary(p).name(QColor::HexArgb), value_.toHtmlEscaped()));
    });
    text_->setToolTip("Edit " + field + ":" + value);
    text_->setFocusPolicy(Qt::NoFocus);
    text_->installEventFilter(this);
    row->addWidget(text_);

    remove_->setIcon(SymbolIcons::icon("xmark"));
    remove_->setIconSize(QSize(10, 10));
    remove_->setAutoRaise(true);
    remove_->setFocusPolicy(Qt::NoFocus);
    remove_->setAccessibleName("Remove " + field + ":" + value);
    remove_->setToolTip("Remove " + field + ":" + value);
    remove_->setStyleSheet("QToolButton { border: none; padding: 1px; }");
    connect(remove_, &QToolButton::clicked, this, &SearchChip::removeRequested);
    row->addWidget(remove_);
}

bool SearchChip::eventFilter(QObject* watched, QEvent* event) {
    // A release outside the label, as after dragging off it, or on a chip that is not editable
    // asks for nothing, but it is consumed all the same.
    if (watched == text_ && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && text_->rect().contains(mouse->position().toPoint()) && editable_)
            Q_EMIT editRequested();
        return true;
    }
    if (watched == text_ && event->type() == QEvent::MouseButtonPress) return true;
    return QWidget::eventFilter(watched, event);
}

void SearchChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette p = palette();
    // Inset by half a pixel so that the 1-pixel outline, which is centred on the path, stays
    // inside the widget: at width 100 the path runs from 0.5 to 99.5 and the line covers 0 to 100.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 5, 5);
    painter.fillPath(path, prominent_ ? SearchPalette::accent(p, 0.18) : SearchPalette::primary(p, 0.14));
    painter.setPen(QPen(prominent_ ? SearchPalette::accent(p, 0.45) : SearchPalette::primary(p, 0.25), 1));
    painter.drawPath(path);
}
