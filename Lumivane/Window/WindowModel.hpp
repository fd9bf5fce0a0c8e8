#pragma once
// The state of one main window, without a widget: its store, at most one source object of each
// kind, the search and filter models, the app pickers' models, the capture activity, the flags
// and fields of the connect sheets and the four alerts, and the operations that move the window
// between its home screen and the log of one source. The window's widgets observe it and call
// its operations; everything here runs on the GUI thread. The sheets' fields and the alerts are
// kept by `WindowSheets`, the app pickers' models by `WindowPickers`, its sources by
// `WindowSourceSet`; they know nothing of this model: it hands them the hooks through which they
// tell their changes, and turns those into its signals.
//
// Ownership: the model owns its store (unless it shows an attached instance's, which the
// instance owns), every source object and the picker models. A store it stops using is
// discarded (polling stops, files deleted); objects it lets go of are deleted on a later turn of
// the event loop, since the signal that led here may still be running on them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <asio.hpp>

#include "Search/WatchAppPickerModel.hpp"
#include "Shell/ProductConfig.hpp"
#include "Sources/CaptureActivity.hpp"
#include "Sources/DeviceOpening.hpp"
#include "devices/LiveSourceSpec.hpp"
#include "Sources/SourceRegistry.hpp"
#include "Platform/Timekeeper.hpp"
#include "Support/GuiActor.hpp"
#include "Window/WindowMode.hpp"
#include "Window/WindowPickers.hpp"
#include "Window/WindowSheets.hpp"
#include "Window/WindowSourceSet.hpp"
#include "devices/SourceRef.hpp"
#include "rows/SourceDescriptor.hpp"

class AndroidDeviceStore;
class AndroidLogcatSource;
class AppCatalog;
class AttachedInstance;
class DLTConnectionSource;
class DLTConnectionStore;
class FileAppPickerModel;
class FileCaptureController;
class FilePicker;
class FilterStore;
class InstanceOpening;
class LogProcessSource;
class LogStore;
class ProductStore;
class RemoteMacConnectionSource;
class SearchBarModel;
class SecretStore;
class Settings;
class SourceDiscovery;
struct InstanceAttachment;

class WindowModel : public QObject {
    Q_OBJECT
public:
    /// What the window shows, with the values that tell two windows of one kind apart. Two modes
    /// are equal when they are of the same kind with equal values of that kind: host and port
    /// (server, remote computer), serial (Android), file path (file); the others by kind alone.
    struct Mode {
        WindowMode kind = WindowMode::chooser;
        std::string host;
        uint16_t port = 0;
        std::string serial;
        std::string filePath;

        static Mode chooser() { return {}; }
        static Mode live() { return {WindowMode::live, {}, 0, {}, {}}; }
        static Mode instance() { return {WindowMode::instance, {}, 0, {}, {}}; }
        static Mode server(std::string host, uint16_t port) { return {WindowMode::server, std::move(host), port, {}, {}}; }
        static Mode android(std::string serial) { return {WindowMode::android, {}, 0, std::move(serial), {}}; }
        static Mode remoteMac(std::string host, uint16_t port) {
            return {WindowMode::remoteMac, std::move(host), port, {}, {}};
        }
        static Mode file(std::string path) { return {WindowMode::file, {}, 0, {}, std::move(path)}; }

        bool operator==(const Mode& other) const;
    };

    /// The window's four alerts, in the order they are stacked.
    enum class AlertKind { loadError, deviceError, clearError, storeUnavailable };
    struct Alert {
        AlertKind kind = AlertKind::loadError;
        QString title;
        QString message;
        bool operator==(const Alert&) const = default;
    };

    using StoreFactory = std::function<std::shared_ptr<LogStore>(const SourceDescriptor& descriptor)>;
    using LiveFactory =
        std::function<std::shared_ptr<LogProcessSource>(const std::string& dbPath, const LiveSourceSpec& spec)>;
    using DLTFactory = std::function<std::shared_ptr<DLTConnectionSource>(const std::string& host, uint16_t port,
                                                                          const std::string& dbPath)>;
    using AndroidFactory =
        std::function<std::shared_ptr<AndroidLogcatSource>(const std::string& serial, const std::string& dbPath)>;
    using RemoteFactory = std::function<std::shared_ptr<RemoteMacConnectionSource>(
        const std::string& host, uint16_t port, const std::string& level, const std::optional<std::string>& token,
        const std::string& dbPath)>;
    using FileFactory = std::function<std::shared_ptr<FileCaptureController>(
        const std::string& dbPath, const SourceRegistry::ImportSource& source, const std::string& fileName)>;
    /// The import recipe of a file, none for a kind the app does not read.
    using ImportLookup = std::function<std::optional<SourceRegistry::ImportSource>(const std::string& path)>;
    /// A new attached instance, not started, with this byte cap.
    using InstanceFactory =
        std::function<std::shared_ptr<AttachedInstance>(const InstanceAttachment& attachment, int64_t maxBytes)>;
    /// Whether a device can be captured: its LiveSourceSpec, or why not.
    using DeviceCheck = std::function<asio::awaitable<DeviceOpening::CheckResult>(SourceRef device)>;
    /// The running-apps provider of a remote computer's picker, bound to its relay.
    using RemoteAppsFactory = std::function<WatchAppPickerModel::Provider(std::string host, uint16_t port,
                                                                        std::optional<std::string> token)>;

    /// Everything the window works with. `standard()` is the app's: the shared settings,
    /// keyring, file dialog, product, instance and device openings, saved DLT servers, adb
    /// device list, discovery and desktop apps, real stores and sources, the process's own
    /// arguments and environment. The app fills in the actions that belong to its windows and
    /// settings window (openWindow, openSettings); left empty they do nothing.
    struct Setup {
        Settings* settings = nullptr;
        SecretStore* secrets = nullptr;
        FilePicker* filePicker = nullptr;
        ProductStore* product = nullptr;
        InstanceOpening* instanceOpening = nullptr;
        DeviceOpening* deviceOpening = nullptr;
        DLTConnectionStore* dltConnections = nullptr;
        AndroidDeviceStore* androidDevices = nullptr;
        /// None: nothing is polled (suites).
        SourceDiscovery* discovery = nullptr;
        const AppCatalog* catalog = nullptr;
        /// This computer's running apps, for the window's own app picker.
        WatchAppPickerModel::Provider localApps;
        /// What the window's delays wait on.
        Timekeeper* timekeeper = nullptr;

        StoreFactory makeStore;
        LiveFactory makeLive;
        DLTFactory makeDLT;
        AndroidFactory makeAndroid;
        RemoteFactory makeRemote;
        FileFactory makeFile;
        ImportLookup importSource;
        InstanceFactory makeInstance;
        DeviceCheck checkDevice;
        RemoteAppsFactory remoteApps;
        /// The adb server that auto-connect lists.
        std::string adbHost;
        uint16_t adbPort = 0;

        /// Opens a new main window.
        std::function<void()> openWindow;
        /// Opens the settings window or brings it forward.
        std::function<void()> openSettings;
        /// Selects the settings tab with this label (logs when there is none).
        std::function<void(const QString& label)> selectSettingsTab;

        /// The process's arguments, the program's path first, and its environment.
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;

        static Setup standard();
    };

    /// The load alert for a file of a kind the app does not read; a folder is named one, with the
    /// folders the app does read.
    static Alert unrecognized(const std::string& path);

    // Texts of the alerts and of the window's own failures.
    static constexpr const char* loadErrorTitle = "Couldn't open the file";
    static constexpr const char* folderErrorTitle = "Couldn't open the folder";
    static constexpr const char* deviceErrorTitle = "Couldn't connect to the device";
    static constexpr const char* clearErrorTitle = "Couldn't start a new session";
    static constexpr const char* storeUnavailableTitle = "Lumivane can't capture logs";
    static constexpr const char* storeUnavailableMessage =
        "The disk is full, so Lumivane couldn't create its capture database. Free up some space, then reopen "
        "Lumivane.";
    static constexpr const char* sessionClearFailed =
        "The session was cleared, but the disk is too full to start a new one. Free up some space, then clear "
        "again.";
    static constexpr const char* instanceClearFailed =
        "The window was cleared, but the disk is too full to go on. Free up some space, then clear again.";

    // Settings the window binds, and their defaults.
    static constexpr const char* maxSizeKey = "lumivane.storage.maxSizeGB";
    static constexpr const char* remoteHostKey = WindowSheets::remoteHostKey;
    static constexpr const char* remotePortKey = WindowSheets::remotePortKey;
    static constexpr const char* remoteLevelKey = WindowSheets::remoteLevelKey;
    static constexpr const char* relayTokenVariable = "LUMIVANE_RELAY_TOKEN";

    static constexpr std::chrono::milliseconds storePollInterval{50};
    static constexpr std::chrono::milliseconds searchDelay{250};
    static constexpr std::chrono::seconds discoveryInterval{4};

    /// A window on its home screen, or, with a file, in file mode for that file (read once the
    /// window has appeared, unless openInitialFile() read it before).
    explicit WindowModel(Setup setup, std::optional<std::string> initialFilePath = std::nullopt,
                         QObject* parent = nullptr);
    /// Releases what windowClosed() has not.
    ~WindowModel() override;

    // --- State. Each has a change signal, sent on a real change only.

    const std::optional<std::string>& initialFilePath() const { return initialFilePath_; }
    /// The store the window shows: its own, or the attached instance's.
    LogStore& store() const { return *store_; }
    const Mode& mode() const { return mode_; }
    /// The live capture, the DLT, Android and remote-computer connections, the file import and
    /// the followed instance; null when absent.
    LogProcessSource* source() const { return sources_.live().get(); }
    DLTConnectionSource* dltSource() const { return sources_.dlt().get(); }
    AndroidLogcatSource* androidSource() const { return sources_.android().get(); }
    RemoteMacConnectionSource* remoteSource() const { return sources_.remote().get(); }
    FileCaptureController* fileController() const { return sources_.file().get(); }
    AttachedInstance* attached() const { return sources_.attached().get(); }

    bool showDLTConnect() const { return sheets_.showDLTConnect(); }
    const std::string& dltHost() const { return sheets_.dltHost(); }
    const std::string& dltPort() const { return sheets_.dltPort(); }
    bool showAndroidConnect() const { return sheets_.showAndroidConnect(); }
    bool showRemoteConnect() const { return sheets_.showRemoteConnect(); }
    /// Settings shared by every window: the last remote computer's host, port (as typed) and
    /// capture level.
    std::string remoteHost() const { return sheets_.remoteHost(); }
    std::string remotePort() const { return sheets_.remotePort(); }
    std::string remoteLevel() const { return sheets_.remoteLevel(); }
    /// The remote sheet's token field; never written to the settings.
    const std::string& remoteToken() const { return sheets_.remoteToken(); }

    FilterStore& filterStore() const { return *filterStore_; }
    SearchBarModel& searchModel() const { return *searchModel_; }
    WatchAppPickerModel& watchModel() const { return pickers_->watchModel(); }
    WatchAppPickerModel* remoteWatchModel() const { return pickers_->remoteWatchModel(); }
    FileAppPickerModel* fileAppModel() const { return pickers_->fileAppModel(); }
    const CaptureActivity& activity() const { return activity_; }

    bool inspectorShown() const { return inspectorShown_; }
    const std::optional<std::string>& loadError() const { return sheets_.loadError(); }
    const std::optional<std::string>& deviceError() const { return sheets_.deviceError(); }
    const std::optional<std::string>& clearError() const { return sheets_.clearError(); }
    bool showStoreUnavailable() const { return sheets_.showStoreUnavailable(); }
    /// The raised alerts, in stacking order.
    std::vector<Alert> alerts() const;
    /// The recent files' paths, newest first; loaded when the window appears.
    const std::vector<std::string>& recents() const { return recents_; }
    const SourceRef& activeSource() const { return activeSource_; }
    bool sourceOffline() const { return sourceOffline_; }

    /// The storage setting in gigabytes (10 when unset), shared by every window.
    double maxSizeGB() const;
    /// The byte cap every capture of the window gets: 0 (no cap) when the setting is not above
    /// 0; the largest count there is when the bytes do not fit.
    int64_t storageByteLimit() const;
    /// A source of the window takes rows: the first of the live, remote, DLT, Android and
    /// instance captures that runs (an import never counts).
    bool isCapturing() const;

    // The shared objects the window's widgets show too.
    Settings& settings() const { return *setup_.settings; }
    ProductStore& product() const { return *setup_.product; }
    DLTConnectionStore& dltConnections() const { return *setup_.dltConnections; }
    AndroidDeviceStore& androidDevices() const { return *setup_.androidDevices; }
    SourceDiscovery* discovery() const { return setup_.discovery; }
    const AppCatalog& catalog() const { return *setup_.catalog; }

    // --- What the sheets and fields write.

    void setShowDLTConnect(bool shown) { sheets_.setShowDLTConnect(shown); }
    void setDLTHost(std::string host) { sheets_.setDLTHost(std::move(host)); }
    void setDLTPort(std::string port) { sheets_.setDLTPort(std::move(port)); }
    void setShowAndroidConnect(bool shown) { sheets_.setShowAndroidConnect(shown); }
    void setShowRemoteConnect(bool shown) { sheets_.setShowRemoteConnect(shown); }
    void setRemoteHost(const std::string& host) { sheets_.setRemoteHost(host); }
    void setRemotePort(const std::string& port) { sheets_.setRemotePort(port); }
    void setRemoteLevel(const std::string& level) { sheets_.setRemoteLevel(level); }
    void setRemoteToken(std::string token) { sheets_.setRemoteToken(std::move(token)); }
    /// Dismissing an alert clears what raised it; nothing else changes.
    void dismissAlert(AlertKind kind);
    /// Where the open panel is shown; none: a top-level dialog.
    void setDialogParent(QWidget* parent) { dialogParent_ = parent; }

    // --- Coming on screen and going away.

    /// The recent files, the store check, device discovery, the window's own file, then the
    /// launch flags while the window is still on its home screen. The first time, then also
    /// what the window does once when first shown: the capture activity follows isCapturing,
    /// and a waiting instance or device capture is taken.
    void windowAppeared();
    /// Stops and releases everything the window holds and deletes its session store.
    void windowClosed();
    /// Sets `gigabytes`' byte cap on every running capture of the window.
    void applyStorageLimit(double gigabytes);

    // --- Connecting sources.

    void performHomeAction(HomeAction action);
    void connectDLT(const std::string& host, uint16_t port);
    void connectAndroid(const std::string& serial);
    void connectRemoteMac(const std::string& host, uint16_t port, const std::string& token, const std::string& level);
    /// Shows the file; one that cannot be opened raises the load alert and leaves the window as
    /// it was.
    void openFile(const std::string& path);
    /// The window's own file, opened before the window is first shown (then not again when it
    /// appears): none when it opened, else the load alert, which is not raised: the window that
    /// would claim the file is not shown.
    std::optional<Alert> openInitialFile();
    void clearRecents();
    /// Shows an instance: the window's store goes, the instance's is shown and followed.
    void attach(std::shared_ptr<AttachedInstance> instance);
    /// Points the window's store, search model and filter at the attached instance's store.
    void followAttachedStore();
    /// The first window on its home screen takes the instance or device capture prepared from
    /// the launch flags; other windows leave it waiting.
    void takeWaitingInstance();
    void takeWaitingDevice();
    void showDevice(DeviceOpening::Capture capture);

    // --- Toolbar.

    void goHome();
    void openNewWindow();
    void togglePause();
    void clearWindow();
    void toggleInspector();

    // --- Source bar, instances, search.

    /// The picked capture target; a device or simulator may restart the live capture on it.
    void switchSource(const SourceRef& picked);
    void openInstance(const InstanceAttachment& attachment);
    /// Applies the search 0.25 s after the last call; an apply now cancels it.
    void scheduleSearchApply();
    void applySearchNow();
    /// A click on an inspector value: its tokens replace the chips, or with `adding` join them.
    void pivotSearch(const std::string& value, bool adding);

    // --- Live and device capture.

    void startLiveCapture();
    void startLive(const LiveSourceSpec& spec);
    /// Checks the device off the GUI thread, then captures it or raises the device alert; a
    /// result for a device the user has left is dropped.
    void captureDevice(const SourceRef& device);
    /// The live source's capture ended without being asked to.
    void captureEnded();

    // --- Utilities.

    void openFilePanel();
    void autoConnectAndroid();
    /// Lets go of the attached instance: closed, its own store discarded when the window no
    /// longer shows it, the saved app filter back.
    void detachInstance();
    void openSettingsTab(const QString& label);

Q_SIGNALS:
    void storeChanged();
    void modeChanged();
    void sourceChanged();
    void dltSourceChanged();
    void androidSourceChanged();
    void remoteSourceChanged();
    void fileControllerChanged();
    void attachedChanged();
    void showDLTConnectChanged(bool shown);
    void dltHostChanged();
    void dltPortChanged();
    void showAndroidConnectChanged(bool shown);
    void showRemoteConnectChanged(bool shown);
    void remoteHostChanged();
    void remotePortChanged();
    void remoteLevelChanged();
    void remoteTokenChanged();
    void searchModelChanged();
    void remoteWatchModelChanged();
    void fileAppModelChanged();
    void inspectorShownChanged(bool shown);
    void loadErrorChanged();
    void deviceErrorChanged();
    void clearErrorChanged();
    void showStoreUnavailableChanged(bool shown);
    /// Any of the four alerts was raised or dismissed.
    void alertsChanged();
    void recentsChanged();
    void activeSourceChanged();
    void sourceOfflineChanged(bool offline);
    void maxSizeGBChanged();
    void isCapturingChanged(bool capturing);

private:
    // The collaborators' changes, told as this model's signals.
    void noteSheet(WindowSheets::Field field);
    void noteSource(WindowSourceSet::Slot slot);

    // Store and search plumbing shared by the operations.
    std::shared_ptr<LogStore> makeStore(const SourceDescriptor& descriptor) const;
    /// Shows `store` as the window's own.
    void setOwnStore(std::shared_ptr<LogStore> store);
    /// Shows a store that `owner` owns (the attached instance), keeping the owner until the
    /// window shows another store.
    void setBorrowedStore(LogStore& store, std::shared_ptr<QObject> owner);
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
    /// Stops and lets go of every source, the pickers of a remote computer and a file, and the
    /// attached instance: what going home and closing share.
    void releaseSources();
    /// Stops and lets go of the DLT, Android and remote-computer connections (and the remote
    /// app picker): a new connection's store replaces the one they write into.
    void releaseConnections();

    /// Opens the file into the window; none when it opened, else the load alert (not raised),
    /// with everything left as it was.
    std::optional<Alert> importFile(const std::string& path);
    void raiseLoadError(const Alert& alert);

    void setMode(Mode mode);
    void setInspectorShown(bool shown);
    void setRecents(std::vector<std::string> recents);
    void setActiveSource(SourceRef source);
    void setSourceOffline(bool offline);
    /// Recomputes isCapturing and tells of a change.
    void noteCapturing();

    Setup setup_;
    /// The connect sheets and the alerts.
    WindowSheets sheets_;
    const std::optional<std::string> initialFilePath_;
    bool initialFileTried_ = false;
    /// The raised load error's title: a file's or a folder's.
    QString loadErrorTitle_ = QString::fromLatin1(loadErrorTitle);
    std::shared_ptr<LogStore> ownStore_;
    std::shared_ptr<QObject> storeOwner_;
    LogStore* store_ = nullptr;
    Mode mode_;
    /// The window's sources, one of each kind at most.
    WindowSourceSet sources_;
    CaptureActivity activity_;
    std::unique_ptr<FilterStore> filterStore_;
    std::shared_ptr<SearchBarModel> searchModel_;
    /// The app pickers' models, around the filter store.
    std::unique_ptr<WindowPickers> pickers_;
    /// The pending delayed search apply.
    GuiActor::Task searchTask_;
    bool inspectorShown_ = true;
    std::vector<std::string> recents_;
    SourceRef activeSource_;
    bool sourceOffline_ = false;
    bool capturing_ = false;
    bool appeared_ = false;
    bool closed_ = false;
    QPointer<QWidget> dialogParent_;
};
