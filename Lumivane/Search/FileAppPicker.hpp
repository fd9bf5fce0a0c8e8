#pragma once
// The toolbar picker of one app present in an opened file: a segment button that names the
// process scope ("All Apps" without one) and opens a 380 x 420 list of the file's most
// frequent apps with their counts.
#include <functional>

#include "Widgets/PickerButton.hpp"

class FileAppPickerModel;

class FileAppPicker : public PickerButton {
    Q_OBJECT
public:
    static constexpr QSize defaultPopoverSize{380, 420};

    /// `onApply` hands the window's query to its log store at once.
    FileAppPicker(FileAppPickerModel& model, std::function<void()> onApply, QSize popoverSize = defaultPopoverSize,
                  QWidget* parent = nullptr, Timekeeper& clock = Timekeeper::boot());

    static constexpr const char* helpText = "Filter to one app present in this file";

private:
    void showLabel();
    SourceListPopup::ListContent* makeList();
    void fillList(SourceListPopup::ListContent& list);

    FileAppPickerModel& model_;
};
