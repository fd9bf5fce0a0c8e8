#pragma once
// The log one main window shows and the sources that fill it: the store (the window's own, or
// the attached instance's, borrowed), the search and filter models over it with the delayed
// search apply, the app pickers' models, the window's sources (one of each kind at most), the
// capture target picked in the source bar, whether its capture went offline, the storage cap and
// the capture activity. The window's navigation moves it from source to source through these
// operations; the widgets read it and follow its signals. Everything here runs on the GUI thread.
//
// Ownership: the log owns its store (unless it shows an attached instance's, which the instance
// owns), every source object and the picker models. A store it stops using is discarded
// (polling stops, files deleted); objects it lets go of are deleted on a later turn of the event
// loop, since the signal that led here may still be running on them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>

#include "Search/WatchAppPickerModel.hpp"
#include "Sources/CaptureActivity.hpp"
#include "Support/GuiActor.hpp"
#include "Window/WindowPickers.hpp"
#include "Window/WindowSourceSet.hpp"
#include "devices/SourceRef.hpp"
#include "rows/SourceDescriptor.hpp"

class AndroidLogcatSource;
class AttachedInstance;
class DLTConnectionSource;
class FileAppPickerModel;
class FileCaptureController;
class FilterStore;
class LogProcessSource;
class LogStore;
class RemoteMacConnectionSource;
class SearchBarModel;
struct WindowParts;

class WindowLog : public QObject {
    Q_OBJECT
public:
    /// The storage setting every window shares.
    static constexpr const char* maxSizeKey = "lumivane.storage.maxSizeGB";
    static constexpr std::chrono::milliseconds searchDelay{250};

    /// The home screen's empty console store. `liveEnded` is told when the live source's capture
    /// ends without being asked to.
    WindowLog(const WindowParts& parts, std::function<void()> liveEnded);
    ~WindowLog() override;

    // --- State. Each has a change signal, sent on a real change only.

    /// The store the window shows: its own, or the attached instance's.
    LogStore& store() const { return *store_; }
    /// The live capture, the DLT, Android and remote-computer connections, the file import and
    /// the followed instance; null when absent.
    LogProcessSource* source() const { return sources_.live().get(); }
    DLTConnectionSource* dltSource() const { return sources_.dlt().get(); }
    AndroidLogcatSource* androidSource() const { return sources_.android().get(); }
    RemoteMacConnectionSource* remoteSource() const { return sources_.remote().get(); }
    FileCaptureController* fileController() const { return sources_.file().get(); }
    AttachedInstance* attached() const { return sources_.attached().get(); }
    /// Where the navigation puts and takes the sources.
    WindowSourceSet& sources() { return sources_; }

    FilterStore& filterStore() const { return *filterStore_; }
    SearchBarModel& searchModel() const { return *searchModel_; }
    WatchAppPickerModel& watchModel() const { return pickers_->watchModel(); }
    WatchAppPickerModel* remoteWatchModel() const { return pickers_->remoteWatchModel(); }
    FileAppPickerModel* fileAppModel() const { return pickers_->fileAppModel(); }
    WindowPickers& pickers() const { return *pickers_; }
    const CaptureActivity& activity() const { return activity_; }

    /// The capture target picked in the source bar; this computer at first.
    const SourceRef& activeSource() const { return activeSource_; }
    bool sourceOffline() const { return sourceOffline_; }
    void setActiveSource(SourceRef source);
    void setSourceOffline(bool offline);

    /// The storage setting in gigabytes (10 when unset), shared by every window.
    double maxSizeGB() const;
    /// The byte cap every capture of the window gets: 0 (no cap) when the setting is not above
    /// 0; the largest count there is when the bytes do not fit.
    int64_t storageByteLimit() const;
    /// A source of the window takes rows: the first of the live, remote, DLT, Android and
    /// instance captures that runs (an import never counts).
    bool isCapturing() const;

    // --- The store and the search over it.

    /// Shows `store` as the window's own.
    void setOwnStore(std::shared_ptr<LogStore> store);
    /// Discards the window's own store (files deleted); nothing for a borrowed one.
    void discardStore();
    /// Discards the current store and shows a new one with `descriptor`.
    void replaceStore(const SourceDescriptor& descriptor);
    /// The search model's and the filter's descriptor (the filter's is observed).
    void setSearchDescriptor(const SourceDescriptor& descriptor);
    /// A new search model without chips on `descriptor`.
    void resetSearchModel(const SourceDescriptor& descriptor);
    /// The filter's query on the store.
    void applyFilter();
    /// Applies the search 0.25 s after the last call; an apply now cancels it.
    void scheduleSearchApply();
    void applySearchNow();
    /// A click on an inspector value: its tokens replace the chips, or with `adding` join them.
    void pivotSearch(const std::string& value, bool adding);

    // --- The sources.

    /// Points the store, search model and filter at the attached instance's store.
    void followAttachedStore();
    /// Lets go of the attached instance: closed, its own store discarded when the window no
    /// longer shows it, the saved app filter back.
    void detachInstance();
    /// Stops and lets go of every source, the pickers of a remote computer and a file, and the
    /// attached instance: what going home and closing share.
    void releaseSources();
    /// Stops and lets go of the DLT, Android and remote-computer connections (and the remote
    /// app picker): a new connection's store replaces the one they write into.
    void releaseConnections();
    /// Ready for a new connection: the old ones let go of, a new store of `descriptor`, the
    /// search and filter on it without a process scope (the filter not applied yet).
    void replaceConnection(const SourceDescriptor& descriptor);
    /// Sets `gigabytes`' byte cap on every running capture of the window.
    void applyStorageLimit(double gigabytes);
    /// Pause and Resume of the source that captures: the instance, else the remote, Android or
    /// DLT connection, else the live capture.
    void togglePause();

    /// Back to the home screen's log: every source let go of, a new empty console store, the
    /// search and filter cleared, this computer the capture target.
    void showHome();

    /// The window came on screen for the first time: the capture activity follows isCapturing
    /// from now on.
    void appeared();
    /// Stops and releases everything and deletes the store shown.
    void close();

Q_SIGNALS:
    void storeChanged();
    void sourceChanged();
    void dltSourceChanged();
    void androidSourceChanged();
    void remoteSourceChanged();
    void fileControllerChanged();
    void attachedChanged();
    void searchModelChanged();
    void remoteWatchModelChanged();
    void fileAppModelChanged();
    void activeSourceChanged();
    void sourceOfflineChanged(bool offline);
    void maxSizeGBChanged();
    void isCapturingChanged(bool capturing);

private:
    void noteSource(WindowSourceSet::Slot slot);
    /// Recomputes isCapturing and tells of a change.
    void noteCapturing();
    /// Shows a store that `owner` owns (the attached instance), keeping the owner until the
    /// window shows another store.
    void setBorrowedStore(LogStore& store, std::shared_ptr<QObject> owner);

    const WindowParts& parts_;
    std::shared_ptr<LogStore> ownStore_;
    std::shared_ptr<QObject> storeOwner_;
    LogStore* store_ = nullptr;
    /// The window's sources, one of each kind at most.
    WindowSourceSet sources_;
    CaptureActivity activity_;
    std::unique_ptr<FilterStore> filterStore_;
    std::shared_ptr<SearchBarModel> searchModel_;
    /// The app pickers' models, around the filter store.
    std::unique_ptr<WindowPickers> pickers_;
    /// The pending delayed search apply.
    GuiActor::Task searchTask_;
    SourceRef activeSource_;
    bool sourceOffline_ = false;
    bool capturing_ = false;
};
