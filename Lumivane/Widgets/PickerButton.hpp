#pragma once
// What every toolbar picker with a popup list is built on: a segment button in a margin-free row
// that toggles the picker's `presented` flag, and the popover that shows the list while the
// flag is set. A picker hands in its flag and how to make and refill its list, and sets the
// choice the button shows.
#include <functional>

#include <QSize>
#include <QWidget>

#include "Platform/Timekeeper.hpp"

class InstantPopover;
class QIcon;
class SegmentButton;
namespace SourceListPopup {
class ListContent;
}

class PickerButton : public QWidget {
    Q_OBJECT
public:
    struct Popup {
        std::function<bool()> presented;
        std::function<void(bool)> setPresented;
        /// A new list, filled.
        std::function<SourceListPopup::ListContent*()> make;
        /// Brings the open list in line with the picker's state.
        std::function<void(SourceListPopup::ListContent&)> fill;
    };

    /// The callbacks run only after construction, so they may reach members of a subclass.
    /// `clock` times the guard against the click that closed the popover reopening it.
    PickerButton(QSize popoverSize, const QString& toolTip, Popup popup, QWidget* parent = nullptr,
                 Timekeeper& clock = Timekeeper::boot());

    SegmentButton& button() const { return *button_; }
    InstantPopover& popover() const { return *popover_; }
    /// The open list, or null.
    SourceListPopup::ListContent* list() const;

protected:
    /// Shows `text` and `icon` on the button, sized to them.
    void showChoice(const QString& text, const QIcon& icon);

private:
    SegmentButton* button_;
    InstantPopover* popover_;
};
