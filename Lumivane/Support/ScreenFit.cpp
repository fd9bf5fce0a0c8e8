#include "Support/ScreenFit.hpp"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace ScreenFit {

namespace {

/// The frame the window manager draws round a window, as far as one already on screen tells.
QMargins knownFrame() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && !window->frameMargins().isNull()) return window->frameMargins();
    return {};
}

QRect freeArea(const QWidget& window) {
    const QScreen* screen = window.screen();
    return screen ? screen->availableGeometry() : QRect();
}

/// Sizes `window` within `available` for a frame of `frame`, its minimum lowered where the area
/// is smaller.
void fit(QWidget& window, QSize wanted, const QRect& available, const QMargins& frame) {
    const QSize fitted = size(wanted, available, frame);
    if (const QSize least = window.minimumSize(); least.width() > fitted.width() || least.height() > fitted.height())
        window.setMinimumSize(least.boundedTo(fitted));
    window.resize(fitted);
}

/// Fits a window again by its own frame once it is on screen: when it shows, and when the window
/// manager has framed it (on X11 a move that follows the mapping). Then it lets go: any later
/// size or place is the user's.
class FirstShowing final : public QObject {
public:
    explicit FirstShowing(QWidget& window) : QObject(&window), window_(&window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        if (event->type() == QEvent::Show) {
            shown_ = true;
            QTimer::singleShot(0, this, [this] { refit(); });
        } else if (shown_ && event->type() == QEvent::Move) {
            QTimer::singleShot(0, this, [this] { refit(); });
        }
        return false;
    }

private:
    void refit() {
        if (!window_ || !window_->isVisible()) return;
        const QRect available = freeArea(*window_);
        const QRect frame = window_->frameGeometry();
        if (!available.isEmpty() && !available.contains(frame)) {
            const QRect inner = window_->geometry();
            const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                                   frame.right() - inner.right(), frame.bottom() - inner.bottom());
            fit(*window_, window_->size(), available, margins);
            window_->move(inside(window_->frameGeometry(), available).topLeft());
        }
        // The first move after showing is the framing; nothing after it is ours to undo.
        if (++checks_ >= 2) deleteLater();
    }

    QPointer<QWidget> window_;
    bool shown_ = false;
    int checks_ = 0;
};

}  // namespace

QSize size(QSize wanted, const QRect& available, const QMargins& frame) {
    if (available.isEmpty()) return wanted;
    const QSize room = available.marginsRemoved(frame).size();
    return wanted.boundedTo(room.expandedTo(QSize(1, 1)));
}

QRect inside(const QRect& outer, const QRect& available) {
    QRect placed = outer;
    placed.moveLeft(std::max(available.left(), std::min(outer.left(), available.right() + 1 - outer.width())));
    placed.moveTop(std::max(available.top(), std::min(outer.top(), available.bottom() + 1 - outer.height())));
    return placed;
}

void open(QWidget& window, QSize wanted) {
    fit(window, wanted, freeArea(window), knownFrame());
    new FirstShowing(window);
}

}  // namespace ScreenFit
