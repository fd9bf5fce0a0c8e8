#pragma once
// The toolbar picker of the watched app: a segment button that names the app filter ("All
// Apps" without one) and opens a 440 x 440 list: a typed identifier, "All Apps", the recently
// watched apps and the running ones. A picked app is watched with everything logged in its
// process (Linux has no mark of what the app's libraries log for it).
#include <functional>
#include <memory>

#include "Widgets/PickerButton.hpp"

class IconCache;
class WatchAppPickerModel;

class WatchAppPicker : public PickerButton {
    Q_OBJECT
public:
    static constexpr QSize defaultPopoverSize{440, 440};

    /// `onApply` hands the window's query to its log store at once.
    WatchAppPicker(WatchAppPickerModel& model, std::function<void()> onApply, QSize popoverSize = defaultPopoverSize,
                   QWidget* parent = nullptr, Timekeeper& clock = Timekeeper::boot());
    ~WatchAppPicker() override;

    IconCache& icons() const { return *icons_; }

    static constexpr const char* helpText = "Watch one app's logs — by app id, a recent app, or a running app";

private:
    void showLabel();
    QIcon appIcon(const std::string& bundleId) const;
    SourceListPopup::ListContent* makeList();
    void fillList(SourceListPopup::ListContent& list);

    WatchAppPickerModel& model_;
    std::unique_ptr<IconCache> icons_;
};
