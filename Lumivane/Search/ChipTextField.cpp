#include "Search/ChipTextField.hpp"

#include <algorithm>

#include <QKeyEvent>
#include <QTimer>

#include "Support/PaletteFollow.hpp"

ChipTextField::ChipTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(60);
    setStyleSheet("QLineEdit { background: transparent; border: none; }");
    // A widget with a style sheet keeps the text colour it was polished with when the look
    // changes (dark text on the dark field); take the look's text colour with every change.
    PaletteFollow::colour(this, PaletteFollow::role(QPalette::Text), QPalette::Text);
}

ChipTextField::Range ChipTextField::clamp(Range range, int length) {
    const int location = std::clamp(range.location, 0, length);
    return {location, std::clamp(range.length, 0, length - location)};
}

bool ChipTextField::offer(QKeyEvent* event) {
    const auto command = chipKeyCommand(event->key(), event->modifiers(), text().isEmpty(), hasFocus());
    if (!command || !onCommand) return false;
    return onCommand(*command);
}

bool ChipTextField::event(QEvent* event) {
    // Tab and Backtab reach QWidget::event's focus chaining before keyPressEvent, so ask here.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && offer(key)) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void ChipTextField::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab && offer(event)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void ChipTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (onFocusChange) onFocusChange(true);
}

void ChipTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A menu opening over the field or the window going to the background does not end editing.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
    if (onFocusChange) onFocusChange(false);
}

void ChipTextField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    if (focusPending_) QTimer::singleShot(0, this, &ChipTextField::focusField);
}

void ChipTextField::requestFocus() {
    focusPending_ = true;
    QTimer::singleShot(0, this, &ChipTextField::focusField);
}

void ChipTextField::requestSelection(Range range) {
    selectionPending_ = range;
    if (!focusPending_) QTimer::singleShot(0, this, &ChipTextField::applySelection);
}

void ChipTextField::focusField() {
    if (!focusPending_ || !isVisible()) return;
    if (!hasFocus()) setFocus(Qt::OtherFocusReason);
    applySelection();
    focusPending_ = false;
    if (onFocusDone) onFocusDone();
}

void ChipTextField::applySelection() {
    if (!selectionPending_) return;
    const Range range = clamp(*selectionPending_, static_cast<int>(text().size()));
    if (range.length == 0) setCursorPosition(range.location);
    else setSelection(range.location, range.length);
    selectionPending_.reset();
    if (onSelectionDone) onSelectionDone();
}
