/*
 * Turns Return or Enter on a focused button into a click by filtering the application's events.
 * What the filter declines goes on to its receiver as usual; what it clicks for stops there.
 */
#include "Support/ButtonKeys.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace ButtonKeys {

namespace {

class Filter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // The keypad's Enter carries KeypadModifier, so that one is let through; skipping
        // auto-repeat makes a held key click once.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat()) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled()) return false;
        // A dialog's push buttons answer Return themselves (the focused one, else the default).
        if (auto* push = qobject_cast<QPushButton*>(button); push && (push->autoDefault() || push->isDefault()))
            return false;
        button->click();
        return true;
    }
};

}  // namespace

void install(QApplication& app) {
    static const QString name = QStringLiteral("lumivane-button-keys");
    // The named direct child of `app` marks the filter as installed, so no press clicks twice.
    if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* filter = new Filter(&app);
    filter->setObjectName(name);
    app.installEventFilter(filter);
}

}  // namespace ButtonKeys
