#pragma once
// The app pickers' models of one main window: the watched-app picker of this computer (for the
// window's whole life), and the pickers of the source it shows, when that has one: the watched
// app of a remote computer, or the app present in an opened file. A picker the window lets go
// of is deleted on a later turn; each change is told through the window's hooks.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Search/WatchAppPickerModel.hpp"

class AppCatalog;
class FileAppPickerModel;
class FilterStore;
class LogStore;

class WindowPickers {
public:
    /// What the pickers ask of their window.
    struct Hooks {
        /// Applies the window's search at once, after a pick.
        std::function<void()> apply;
        /// The remote computer's picker came or went.
        std::function<void()> remoteChanged;
        /// The file's picker came or went.
        std::function<void()> fileChanged;
    };

    WindowPickers(FilterStore& filters, const AppCatalog& catalog, WatchAppPickerModel::Provider localApps,
                  Hooks hooks);
    ~WindowPickers();

    WatchAppPickerModel& watchModel() const { return *watchModel_; }
    WatchAppPickerModel* remoteWatchModel() const { return remoteWatchModel_.get(); }
    FileAppPickerModel* fileAppModel() const { return fileAppModel_.get(); }

    /// The remote computer's picker, listing its running apps through `apps`.
    void openRemote(WatchAppPickerModel::Provider apps);
    /// Lets go of the remote computer's picker, if any, and brings the saved app filter back.
    void closeRemote();
    /// The picker of the apps in the file imported into `store`.
    void openFile(LogStore& store);
    void closeFile();

private:
    void setRemoteWatchModel(std::shared_ptr<WatchAppPickerModel> model);
    void setFileAppModel(std::shared_ptr<FileAppPickerModel> model);

    FilterStore& filters_;
    const AppCatalog& catalog_;
    Hooks hooks_;
    std::unique_ptr<WatchAppPickerModel> watchModel_;
    std::shared_ptr<WatchAppPickerModel> remoteWatchModel_;
    std::shared_ptr<FileAppPickerModel> fileAppModel_;
};
