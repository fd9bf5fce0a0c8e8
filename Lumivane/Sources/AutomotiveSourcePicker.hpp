#pragma once
// The toolbar control of the automotive mode: a segment button ("car", "Automotive Head Unit"
// and the 7-px status dot of the running head-unit source) whose popup lists the saved DLT
// servers with "Add DLT Server…" and the Android devices of the local adb server. The popup is
// as high as its content up to the model's limit, then scrolls.
#include <QWidget>

class AutomotiveSourcePickerModel;
class InstantPopover;
class QScrollArea;
class SegmentButton;

class AutomotiveSourcePicker : public QWidget {
    Q_OBJECT
public:
    explicit AutomotiveSourcePicker(AutomotiveSourcePickerModel& model, QWidget* parent = nullptr);

    SegmentButton& button() const { return *button_; }
    InstantPopover& popover() const { return *popover_; }
    /// The open popup's scroll area, or null.
    QScrollArea* scrollArea() const;
    /// The open popup's content (what the scroll area holds), or null.
    QWidget* list() const;

private:
    void sync();
    QWidget* makeContent();
    void fill(QScrollArea& area);
    void fitPopup();

    AutomotiveSourcePickerModel& model_;
    SegmentButton* button_;
    InstantPopover* popover_;
};
