/*
 * Keeps the app picker models of one window, all working on the same filter store. One model is
 * made with the object and stays; the remote and file models come and go through two setters. Each
 * setter puts the new model in place, hands the old one to retireLater and then calls its hook, so
 * a listener reading the accessor finds the new state.
 */
#include "Window/WindowPickers.hpp"

#include <utility>

#include "Search/FileAppPickerModel.hpp"
#include "Search/FilterStore.hpp"
#include "Window/RetireLater.hpp"
#include "Window/WindowSources.hpp"

WindowPickers::WindowPickers(FilterStore& filters, const AppCatalog& catalog, WatchAppPickerModel::Provider localApps,
                             Hooks hooks)
    : filters_(filters), catalog_(catalog), hooks_(std::move(hooks)) {
    watchModel_ = std::make_unique<WatchAppPickerModel>(filters_, WatchAppPickerModel::localResolve(catalog_),
                                                        std::move(localApps), catalog_, true);
    // Taken from the member, since the parameter has been moved from.
    watchModel_->setOnApply(hooks_.apply);
}

WindowPickers::~WindowPickers() = default;

void WindowPickers::openRemote(WatchAppPickerModel::Provider apps) {
    auto picker = std::make_shared<WatchAppPickerModel>(filters_, WindowSources::remoteAppResolver(), std::move(apps),
                                                        catalog_, false);
    picker->setOnApply(hooks_.apply);
    setRemoteWatchModel(std::move(picker));
}

void WindowPickers::closeRemote() {
    // With no remote picker open, the filters are left alone.
    if (!remoteWatchModel_) return;
    setRemoteWatchModel(nullptr);
    filters_.restoreBundleFilter();
}

void WindowPickers::openFile(LogStore& store) {
    auto picker = std::make_shared<FileAppPickerModel>(store, filters_);
    picker->setOnApply(hooks_.apply);
    setFileAppModel(std::move(picker));
}

void WindowPickers::closeFile() { setFileAppModel(nullptr); }

void WindowPickers::setRemoteWatchModel(std::shared_ptr<WatchAppPickerModel> model) {
    if (remoteWatchModel_ == model) return;
    // A null model empties the place, and the hook is called for that too.
    if (auto old = std::exchange(remoteWatchModel_, std::move(model))) retireLater(std::move(old));
    if (hooks_.remoteChanged) hooks_.remoteChanged();
}

void WindowPickers::setFileAppModel(std::shared_ptr<FileAppPickerModel> model) {
    if (fileAppModel_ == model) return;
    if (auto old = std::exchange(fileAppModel_, std::move(model))) retireLater(std::move(old));
    if (hooks_.fileChanged) hooks_.fileChanged();
}
