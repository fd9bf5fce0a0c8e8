/*
 * Keeps the picked storage limit apart from the stored one until it is applied. shown() copies the
 * stored limit into the selection, select() changes only the selection, and apply() either stores
 * it or raises the confirmation, which confirm() or cancel() then ends. Listeners follow through
 * changed(), which is also emitted when the stored key changes elsewhere.
 */
#include "Settings/StorageLimitModel.hpp"

#include <cmath>
#include <fmt/format.h>

#include "Platform/Directories.hpp"
#include "LogView/LogStore.hpp"
#include "Support/Settings.hpp"

const std::vector<StorageLimitModel::Choice>& StorageLimitModel::choices() {
    static const std::vector<Choice> list = [] {
        std::vector<Choice> out;
        for (const double gigabytes : {0.1, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 50.0})
            out.push_back({gigabytes, LogStore::sizeText(gigabytes)});
        out.push_back({0, "No limit"});
        return out;
    }();
    return list;
}

StorageLimitModel::StorageLimitModel(Settings& settings, std::function<int64_t()> largestStore, QObject* parent)
    : QObject(parent), settings_(settings), largestStore_(std::move(largestStore)) {
    if (!largestStore_)
        largestStore_ = [] {
            const auto folder = Directories::privateTemporary();
            return folder ? LogStore::largestSessionSize(*folder) : int64_t{0};
        };
    selectedGB_ = appliedGB();
    settings_.observe(key, this, [this] { Q_EMIT changed(); });
}

double StorageLimitModel::appliedGB() const { return settings_.real(key, defaultGB); }

int StorageLimitModel::selectedIndex() const {
    const auto& list = choices();
    // The comparison is exact: a pick made from choices() carries the very same double, while a
    // stored 3 equals no entry and gives -1.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].gigabytes == selectedGB_) return static_cast<int>(i);
    return -1;
}

std::string StorageLimitModel::confirmationMessage() const {
    // The shortest text that reads back as the value: 0.1, 0.5, 2.
    return "Lowering the limit to " + fmt::format("{}", selectedGB_) +
           " GB means any live capture larger than that immediately deletes its oldest entries to fit. This can't be "
           "undone.";
}

void StorageLimitModel::shown() {
    selectedGB_ = appliedGB();
    Q_EMIT changed();
}

void StorageLimitModel::select(double gigabytes) {
    if (selectedGB_ == gigabytes) return;
    selectedGB_ = gigabytes;
    Q_EMIT changed();
}

void StorageLimitModel::apply() {
    // 0 stands for no limit, which no store can exceed, so it is stored without measuring.
    if (selectedGB_ > 0) {
        // Gigabytes are decimal: 0.5 becomes 500,000,000 bytes. A largest store of exactly that
        // size still fits; one byte more asks first and leaves the setting untouched.
        const auto bytes = static_cast<int64_t>(std::trunc(selectedGB_ * 1e9));
        if (bytes > 0 && largestStore_() > bytes) return setConfirm(true);
    }
    settings_.setReal(key, selectedGB_);
    Q_EMIT changed();
}

void StorageLimitModel::confirm() {
    setConfirm(false);
    settings_.setReal(key, selectedGB_);
    Q_EMIT changed();
}

// The selection stays as picked, so applyEnabled() remains true while it differs from the stored
// limit.
void StorageLimitModel::cancel() { setConfirm(false); }

void StorageLimitModel::setConfirm(bool value) {
    if (confirmShrink_ == value) return;
    confirmShrink_ = value;
    Q_EMIT changed();
}
