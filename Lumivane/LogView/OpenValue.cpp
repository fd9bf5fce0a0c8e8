/*
 * Shows a text beside an arrow symbol as one clickable widget. Entering and leaving it switch the
 * text between its normal look and an underlined highlight, and a left press emits activated,
 * which leaves the action to the receiver.
 */
#include "LogView/OpenValue.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "Support/PaletteFollow.hpp"

OpenValue::OpenValue(const QString& text, const QString& help, QWidget* parent)
    : QWidget(parent), label_(new QLabel(text, this)), arrow_(new QLabel(this)) {
    setToolTip(help);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QFont mono = label_->font();
    mono.setFamily("monospace");
    mono.setStyleHint(QFont::Monospace);
    label_->setFont(mono);
    // Plain text keeps angle brackets in the value from being read as rich text.
    label_->setTextFormat(Qt::PlainText);
    PaletteFollow::symbol(arrow_, "arrow.up.right", 10, PaletteFollow::text());
    layout->addWidget(label_);
    layout->addWidget(arrow_);
    // The stretch takes the spare width, so the arrow stays right beside the text.
    layout->addStretch(1);
}

QString OpenValue::text() const { return label_->text(); }

void OpenValue::setHovering(bool hovering) {
    QFont f = label_->font();
    f.setUnderline(hovering);
    label_->setFont(f);
    PaletteFollow::colour(label_, PaletteFollow::role(hovering ? QPalette::Highlight : QPalette::WindowText));
}

void OpenValue::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QWidget::enterEvent(event);
}

void OpenValue::leaveEvent(QEvent* event) {
    setHovering(false);
    QWidget::leaveEvent(event);
}

void OpenValue::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to QWidget, whose default ignores the press so that a parent can have it.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    Q_EMIT activated();
}
