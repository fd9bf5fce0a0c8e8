/*
 * Wires a button to a popover through a flag that the picker owns. A click only flips the flag;
 * the popover opens or closes when its update() next reads it, so the picker must call that after
 * a change.
 */
#include "Widgets/PickerButton.hpp"

#include <QHBoxLayout>
#include <QIcon>

#include "Widgets/InstantPopover.hpp"
#include "Widgets/SegmentButton.hpp"
#include "Widgets/SourceListPopup.hpp"

PickerButton::PickerButton(QSize popoverSize, const QString& toolTip, Popup popup, QWidget* parent, Timekeeper& clock)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new SegmentButton(this);
    button_->setToolTip(toolTip);
    layout->addWidget(button_);
    // The button becomes the popover's parent and deletes it. The flag's callbacks are copied, not
    // moved, because the click handler below needs them too.
    popover_ = new InstantPopover(
        button_, popoverSize, InstantPopover::ArrowEdge::bottom, popup.presented, popup.setPresented,
        [make = std::move(popup.make)]() -> QWidget* { return make(); },
        [fill = std::move(popup.fill)](QWidget* content) {
            // The cast holds because this popover's content comes from `make`, which returns a
            // ListContent.
            fill(*static_cast<SourceListPopup::ListContent*>(content));
        },
        clock);
    connect(button_, &QAbstractButton::clicked, this,
            [presented = popup.presented, setPresented = popup.setPresented] { setPresented(!presented()); });
}

SourceListPopup::ListContent* PickerButton::list() const {
    return qobject_cast<SourceListPopup::ListContent*>(popover_->content());
}

void PickerButton::showChoice(const QString& text, const QIcon& icon) {
    button_->setText(text);
    button_->setIcon(icon);
    button_->updateGeometry();
    button_->adjustSize();
}
