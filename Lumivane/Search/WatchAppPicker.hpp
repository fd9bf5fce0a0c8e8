#pragma once
// The toolbar picker of the watched app: a segment button that names the app filter ("All
// Apps" without one) and opens a 440 x 440 list: a typed identifier, "All Apps", the recently
// watched apps and the running ones. A picked app is watched with everything logged in its
// process (Linux has no mark of what the app's libraries log for it).
#include <functional>
#include <memory>

#include <QWidget>

class IconCache;
class InstantPopover;
class SegmentButton;
class WatchAppPickerModel;
namespace SourceListPopup {
class ListContent;
}

class WatchAppPicker : public QWidget {
    Q_OBJECT
public:
    /// `onApply` hands the window's query to its log store at once.
    WatchAppPicker(WatchAppPickerModel& model, std::function<void()> onApply, QSize popoverSize = {440, 440},
                   QWidget* parent = nullptr);
    ~WatchAppPicker() override;

    SegmentButton& button() const { return *button_; }
    InstantPopover& popover() const { return *popover_; }
    IconCache& icons() const { return *icons_; }
    /// The open list, or null.
    SourceListPopup::ListContent* list() const;

    static constexpr const char* helpText = "Watch one app's logs — by bundle id, a recent app, or a running app";

private:
    void showLabel();
    QIcon appIcon(const std::string& bundleId) const;
    QWidget* makeList();
    void fillList(SourceListPopup::ListContent& list);

    WatchAppPickerModel& model_;
    std::unique_ptr<IconCache> icons_;
    SegmentButton* button_;
    InstantPopover* popover_;
};
