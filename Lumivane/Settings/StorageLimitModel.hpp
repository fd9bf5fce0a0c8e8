#pragma once
// The "General" tab's storage limit: the limit in force ("lumivane.storage.maxSizeGB", 10 GB
// when missing, 0 for none), the choice shown but not yet applied, and the confirmation asked
// before a limit is applied that a store of this app on disk is already larger than.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QObject>

class Settings;

class StorageLimitModel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* key = "lumivane.storage.maxSizeGB";
    static constexpr double defaultGB = 10;

    struct Choice {
        double gigabytes;
        std::string label;
        bool operator==(const Choice&) const = default;
    };
    /// The nine choices in the picker's order, "No limit" last.
    static const std::vector<Choice>& choices();

    /// `largestStore` answers the largest session store of this process in bytes; by default
    /// LogStore::largestSessionSize of the private temporary folder.
    explicit StorageLimitModel(Settings& settings, std::function<int64_t()> largestStore = {},
                               QObject* parent = nullptr);

    double appliedGB() const;
    double selectedGB() const { return selectedGB_; }
    /// The picker's row for the selection; -1 when it matches none (a value written elsewhere).
    int selectedIndex() const;
    bool applyEnabled() const { return selectedGB_ != appliedGB(); }
    bool confirmShrink() const { return confirmShrink_; }
    /// The confirmation's message, naming the selected limit.
    std::string confirmationMessage() const;

    /// The tab came on screen: the picker starts at the limit in force.
    void shown();
    void select(double gigabytes);
    /// Stores the selection, or asks first when a store is larger than the new limit.
    void apply();
    /// "Apply and delete oldest".
    void confirm();
    /// "Cancel": nothing is stored.
    void cancel();

    static constexpr const char* confirmationTitle = "Delete oldest logs to fit?";
    static constexpr const char* caption =
        "When a live capture reaches this size, Lumivane deletes its oldest entries to stay under the limit — so the "
        "firehose can't fill your disk.";

Q_SIGNALS:
    void changed();

private:
    void setConfirm(bool value);

    Settings& settings_;
    std::function<int64_t()> largestStore_;
    double selectedGB_ = defaultGB;
    bool confirmShrink_ = false;
};
