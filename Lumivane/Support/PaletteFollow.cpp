/*
 * Keeps a widget's colours and tinted symbols in step with the palette it inherits. `colour` and
 * `symbol` wrap a Shade in a step and hand it to `follow`, which finds or makes a `Follower` child
 * of the widget under the step's name. The follower runs the step at once, then again from its
 * event filter when the widget, its parent or the application changes palette or style. Shades are
 * worked out from the inherited palette, not the widget's own, so the result of one run never
 * feeds the next.
 */
#include "Support/PaletteFollow.hpp"

#include <string>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "Support/AppStyle.hpp"
#include "Support/SymbolIcons.hpp"

namespace PaletteFollow {

namespace {

// Sets follower names apart from object names that other children of the widget may carry.
constexpr const char* namePrefix = "lumivane-palette-follow:";

// A window takes the application's palette even when it has a parent, because Qt does not hand
// palettes down into windows by default. `widget->palette()` would not do here: it already holds
// the colours that earlier steps set.
QPalette inherited(const QWidget* widget) {
    if (const QWidget* parent = widget->parentWidget(); parent && !widget->isWindow()) return parent->palette();
    return QApplication::palette(widget);
}

/// Watches its widget and the widget's parent, and runs its step when the palette the widget
/// inherits may have changed. The parent is watched too: a widget whose own palette sets the
/// only role that changed would not hear of the change itself.
class Follower : public QObject {
public:
    // The widget is also the QObject parent, so the follower dies with it and `widget_` cannot
    // outlive its target.
    Follower(QWidget* widget, const QString& name) : QObject(widget), widget_(widget) {
        setObjectName(QString::fromLatin1(namePrefix) + name);
        widget->installEventFilter(this);
        watchParent();
    }

    void setStep(std::function<void(const QPalette&)> step) {
        step_ = std::move(step);
        run();
    }

    // It only observes: returning false lets each event go on to the object it was meant for.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_) {
            switch (event->type()) {
            case QEvent::ParentChange:
                // The filter moves to the new parent before the step runs, so no later change
                // there is missed.
                watchParent();
                run();
                break;
            case QEvent::PaletteChange:
            case QEvent::ApplicationPaletteChange:
            case QEvent::StyleChange: run(); break;
            default: break;
            }
        } else if (watched == parent_ && event->type() == QEvent::PaletteChange) {
            run();
        }
        return false;
    }

private:
    // Moves the event filter from the old parent to the present one. A window has no watched
    // parent, in line with `inherited`, which reads the application's palette for it.
    void watchParent() {
        QWidget* parent = widget_->isWindow() ? nullptr : widget_->parentWidget();
        if (parent == parent_) return;
        if (parent_) parent_->removeEventFilter(this);
        parent_ = parent;
        if (parent_) parent_->installEventFilter(this);
    }

    void run() {
        // The step sets the widget's own palette, which comes back here as a palette change.
        if (running_ || !step_) return;
        running_ = true;
        step_(inherited(widget_));
        running_ = false;
    }

    QWidget* widget_;
    // Reads as null once the parent is destroyed, so the filter is not removed from a dead object.
    QPointer<QWidget> parent_;
    std::function<void(const QPalette&)> step_;
    bool running_ = false;
};

}  // namespace

Shade text(double alpha) {
    return [alpha](const QPalette& palette) {
        QColor colour = palette.color(QPalette::WindowText);
        // The factor scales the alpha the palette already has: 0.5 on a colour of alpha 0.8 gives
        // 0.4.
        colour.setAlphaF(static_cast<float>(alpha * colour.alphaF()));
        return colour;
    };
}

Shade secondary() { return role(QPalette::PlaceholderText); }

Shade tertiary() {
    return [](const QPalette& palette) { return AppStyle::tertiaryText(palette); };
}

Shade green() {
    return [](const QPalette& palette) { return AppStyle::greenText(palette); };
}

Shade orange() {
    return [](const QPalette& palette) { return AppStyle::orangeText(palette); };
}

Shade red() {
    return [](const QPalette& palette) { return AppStyle::redText(palette); };
}

Shade role(QPalette::ColorRole role) {
    return [role](const QPalette& palette) { return palette.color(role); };
}

Shade fixed(QColor colour) {
    return [colour](const QPalette&) { return colour; };
}

void follow(QWidget* widget, const QString& name, std::function<void(const QPalette&)> apply) {
    const QString objectName = QString::fromLatin1(namePrefix) + name;
    // Direct children only: a child widget may have a follower of the same name, which must keep
    // its own step.
    auto* follower = widget->findChild<Follower*>(objectName, Qt::FindDirectChildrenOnly);
    if (!follower) follower = new Follower(widget, name);
    follower->setStep(std::move(apply));
}

// The role is part of the name, so one widget can follow several roles side by side, while a
// second shade for the same role replaces the first.
void colour(QWidget* widget, Shade shade, QPalette::ColorRole role) {
    follow(widget, QStringLiteral("colour/%1").arg(int(role)),
           [widget, shade = std::move(shade), role](const QPalette& from) {
               // Starts from the widget's own palette so that roles set by other steps stay; only
               // the shade reads the inherited one.
               QPalette palette = widget->palette();
               palette.setColor(role, shade(from));
               widget->setPalette(palette);
           });
}

// The name is copied into a std::string because the step runs again long after the caller's view
// may have gone.
void symbol(QLabel* label, std::string_view symbol, int size, Shade shade) {
    follow(label, QStringLiteral("symbol"),
           [label, name = std::string(symbol), size, shade = std::move(shade)](const QPalette& from) {
               label->setPixmap(SymbolIcons::tinted(name, size, shade(from)));
           });
}

}  // namespace PaletteFollow
