/*
 * A word-wrapping monospace label that reports a left press together with the state of Shift.
 * Entering it underlines the text, picks the cursor and puts an event filter on the application;
 * leaving or hiding it takes the filter off again. While the filter is on, a Shift key event
 * switches the cursor.
 */
#include "LogView/PivotValue.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "Support/PaletteFollow.hpp"

PivotValue::PivotValue(const QString& text, const QString& help, QWidget* parent) : QLabel(text, parent) {
    setToolTip(help + " · Shift-click adds to the filter");
    setTextFormat(Qt::PlainText);
    QFont mono = font();
    mono.setFamily("monospace");
    mono.setStyleHint(QFont::Monospace);
    setFont(mono);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setWordWrap(true);
}

void PivotValue::setHovering(bool hovering) {
    hovering_ = hovering;
    QFont f = font();
    f.setUnderline(hovering);
    setFont(f);
    PaletteFollow::colour(this, PaletteFollow::role(hovering ? QPalette::Highlight : QPalette::WindowText));
    // Shift pressed or released while hovered switches the cursor without a move.
    if (hovering && !watchingKeys_) qApp->installEventFilter(this);
    if (!hovering && watchingKeys_) qApp->removeEventFilter(this);
    // Set after both checks, which need the earlier state, so repeated calls with one value
    // neither install nor remove the filter twice.
    watchingKeys_ = hovering;
}

void PivotValue::showCursorFor(bool shift) { setCursor(shift ? Qt::DragCopyCursor : Qt::PointingHandCursor); }

void PivotValue::enterEvent(QEnterEvent* event) {
    setHovering(true);
    showCursorFor(event->modifiers() & Qt::ShiftModifier ||
                  QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
    QLabel::enterEvent(event);
}

void PivotValue::leaveEvent(QEvent* event) {
    setHovering(false);
    unsetCursor();
    QLabel::leaveEvent(event);
}

void PivotValue::hideEvent(QHideEvent* event) {
    // Hiding ends the hover too, or the application-wide filter would stay on for a label that is
    // out of sight.
    if (watchingKeys_) setHovering(false);
    QLabel::hideEvent(event);
}

bool PivotValue::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift)
        showCursorFor(event->type() == QEvent::KeyPress);
    // The base returns false, so the key still reaches the widget it was meant for.
    return QLabel::eventFilter(watched, event);
}

void PivotValue::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
    event->accept();
    Q_EMIT activated(event->modifiers() & Qt::ShiftModifier);
}
