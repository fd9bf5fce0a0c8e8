#pragma once
// The toolbar's source picker: a segment button with the active source's name and symbol that
// opens a 380-wide list of this computer, the booted simulators and the known devices, with a
// filter field at the head and a note under a divider. Everything it decides is the model's.
#include <QSize>
#include <QWidget>

class DevicePickerModel;
class InstantPopover;
class QLabel;
class SegmentButton;
namespace SourceListPopup {
class ListContent;
}

class DevicePicker : public QWidget {
    Q_OBJECT
public:
    explicit DevicePicker(DevicePickerModel& model, QSize popoverSize = {380, 320}, QWidget* parent = nullptr);
    ~DevicePicker() override;

    SegmentButton& button() const { return *button_; }
    InstantPopover& popover() const { return *popover_; }
    /// The open list, or null.
    SourceListPopup::ListContent* list() const;
    /// The open list's note, or null.
    QLabel* note() const;

private:
    void showLabel();
    QWidget* makeList();
    void fillList(SourceListPopup::ListContent& list);

    DevicePickerModel& model_;
    SegmentButton* button_;
    InstantPopover* popover_;
};
