#pragma once
// The toolbar's source picker: a segment button with the active source's name and symbol that
// opens a 380-wide list of this computer, the booted simulators and the known devices, with a
// filter field at the head and a note under a divider. Everything it decides is the model's.
#include "Widgets/PickerButton.hpp"

class DevicePickerModel;
class QLabel;

class DevicePicker : public PickerButton {
    Q_OBJECT
public:
    static constexpr QSize defaultPopoverSize{380, 320};

    explicit DevicePicker(DevicePickerModel& model, QSize popoverSize = defaultPopoverSize, QWidget* parent = nullptr,
                          Timekeeper& clock = Timekeeper::boot());
    ~DevicePicker() override;

    /// The open list's note, or null.
    QLabel* note() const;

private:
    void showLabel();
    SourceListPopup::ListContent* makeList();
    void fillList(SourceListPopup::ListContent& list);

    DevicePickerModel& model_;
};
