#include "Window/WindowPickers.hpp"

#include <utility>

#include "Search/FileAppPickerModel.hpp"
#include "Search/FilterStore.hpp"
#include "Window/WindowModel.hpp"
#include "Window/WindowSources.hpp"

WindowPickers::WindowPickers(WindowModel& window, FilterStore& filters, const AppCatalog& catalog,
                             WatchAppPickerModel::Provider localApps, std::function<void()> apply)
    : window_(window), filters_(filters), catalog_(catalog), apply_(std::move(apply)) {
    watchModel_ = std::make_unique<WatchAppPickerModel>(filters_, WatchAppPickerModel::localResolve(catalog_),
                                                        std::move(localApps), catalog_, true);
    watchModel_->setOnApply(apply_);
}

WindowPickers::~WindowPickers() = default;

void WindowPickers::openRemote(WatchAppPickerModel::Provider apps) {
    auto picker = std::make_shared<WatchAppPickerModel>(filters_, WindowSources::remoteAppResolver(), std::move(apps),
                                                        catalog_, false);
    picker->setOnApply(apply_);
    setRemoteWatchModel(std::move(picker));
}

void WindowPickers::closeRemote() {
    if (!remoteWatchModel_) return;
    setRemoteWatchModel(nullptr);
    filters_.restoreBundleFilter();
}

void WindowPickers::openFile(LogStore& store) {
    auto picker = std::make_shared<FileAppPickerModel>(store, filters_);
    picker->setOnApply(apply_);
    setFileAppModel(std::move(picker));
}

void WindowPickers::closeFile() { setFileAppModel(nullptr); }

void WindowPickers::setRemoteWatchModel(std::shared_ptr<WatchAppPickerModel> model) {
    if (remoteWatchModel_ == model) return;
    if (auto old = std::exchange(remoteWatchModel_, std::move(model))) WindowModel::retire(std::move(old));
    Q_EMIT window_.remoteWatchModelChanged();
}

void WindowPickers::setFileAppModel(std::shared_ptr<FileAppPickerModel> model) {
    if (fileAppModel_ == model) return;
    if (auto old = std::exchange(fileAppModel_, std::move(model))) WindowModel::retire(std::move(old));
    Q_EMIT window_.fileAppModelChanged();
}
