#include "Widgets/InstantPopover.hpp"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

/// The popup window; it tells its owner when it has been hidden, whatever hid it.
class PopoverFrame final : public QFrame {
public:
    explicit PopoverFrame(std::function<void()> onHidden) : QFrame(nullptr, Qt::Popup), onHidden_(std::move(onHidden)) {
        setFrameShape(QFrame::StyledPanel);
        setAttribute(Qt::WA_DeleteOnClose, false);
    }

    void disarm() { onHidden_ = nullptr; }

protected:
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (onHidden_) {
            auto onHidden = std::move(onHidden_);
            onHidden_ = nullptr;
            onHidden();
        }
    }

private:
    std::function<void()> onHidden_;
};

}  // namespace

InstantPopover::InstantPopover(QWidget* anchor, QSize size, ArrowEdge arrowEdge, std::function<bool()> isPresented,
                               std::function<void(bool)> setPresented, std::function<QWidget*()> makeContent,
                               std::function<void(QWidget*)> refresh, Timekeeper& clock)
    : QObject(anchor),
      anchor_(anchor),
      isPresented_(isPresented),
      size_(size),
      arrowEdge_(arrowEdge),
      makeContent_(std::move(makeContent)),
      refresh_(std::move(refresh)),
      coordinator_(std::move(isPresented), std::move(setPresented), *this, clock) {}

InstantPopover::~InstantPopover() {
    // The popup is a top-level window of its own: it goes with its anchor, quietly.
    if (popup_) {
        static_cast<PopoverFrame*>(popup_.data())->disarm();
        delete popup_.data();
    }
}

void InstantPopover::update() { coordinator_.sync(isPresented_()); }

bool InstantPopover::anchorExists() const { return anchor_ != nullptr; }

bool InstantPopover::anchorInWindow() const {
    return anchor_ && anchor_->isVisible() && anchor_->window()->isVisible();
}

QPoint InstantPopover::placement(const QWidget& anchor, QSize size, ArrowEdge edge) {
    const QRect box(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
    QPoint at;
    switch (edge) {
    case ArrowEdge::bottom: at = {box.center().x() - size.width() / 2, box.bottom() + 1}; break;
    case ArrowEdge::top: at = {box.center().x() - size.width() / 2, box.top() - size.height()}; break;
    case ArrowEdge::leading: at = {box.left() - size.width(), box.center().y() - size.height() / 2}; break;
    case ArrowEdge::trailing: at = {box.right() + 1, box.center().y() - size.height() / 2}; break;
    }
    if (const QScreen* screen = anchor.screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    return at;
}

void InstantPopover::open() {
    auto* frame = new PopoverFrame([guard = QPointer<InstantPopover>(this)] {
        if (guard) guard->coordinator_.popoverDidClose();
    });
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* content = makeContent_ ? makeContent_() : new QWidget;
    layout->addWidget(content);
    frame->setFixedSize(size_);
    popup_ = frame;
    content_ = content;
    // Content with a field to type into (its focus proxy) has it focused as the popup opens,
    // so what the user types at once goes there.
    if (content->focusProxy()) content->setFocus(Qt::PopupFocusReason);
    frame->move(placement(*anchor_, size_, arrowEdge_));
    frame->show();
}

bool InstantPopover::isOpen() const { return popup_ && popup_->isVisible(); }

void InstantPopover::close() {
    if (popup_) popup_->hide();
}

void InstantPopover::release() {
    if (!popup_) return;
    QFrame* frame = popup_.data();
    static_cast<PopoverFrame*>(frame)->disarm();
    frame->hide();
    popup_ = nullptr;
    content_ = nullptr;
    // Released from inside the popup's own hide handling: delete it once that has returned.
    frame->deleteLater();
}

void InstantPopover::refreshContent() {
    if (!popup_) return;
    if (refresh_) {
        if (content_) refresh_(content_.data());
        return;
    }
    // No way to update in place: the content is made anew inside the same popup.
    auto* layout = popup_->layout();
    if (content_) {
        layout->removeWidget(content_.data());
        content_->deleteLater();
    }
    content_ = makeContent_ ? makeContent_() : new QWidget;
    layout->addWidget(content_.data());
}

void InstantPopover::defer(std::function<void()> step) { QTimer::singleShot(0, this, std::move(step)); }
