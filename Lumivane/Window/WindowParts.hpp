#pragma once
// What a main window works with: the shared objects its widgets show too, the seams it waits on,
// and the factories of its stores, sources and attached instances, so that the suites can hand a
// window stand-ins. `standard()` is the app's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <asio.hpp>

#include "Search/WatchAppPickerModel.hpp"
#include "Sources/DeviceOpening.hpp"
#include "devices/LiveSourceSpec.hpp"
#include "Sources/SourceRegistry.hpp"
#include "devices/SourceRef.hpp"
#include "rows/SourceDescriptor.hpp"

class AndroidDeviceStore;
class AndroidLogcatSource;
class AppCatalog;
class AttachedInstance;
class DLTConnectionSource;
class DLTConnectionStore;
class FileCaptureController;
class FilePicker;
class InstanceOpening;
class LogProcessSource;
class LogStore;
class ProductStore;
class RemoteMacConnectionSource;
class SecretStore;
class Settings;
class SourceDiscovery;
class Timekeeper;
class QWidget;
struct InstanceAttachment;

/// Everything the window works with. `standard()` is the app's: the shared settings,
/// keyring, file dialog, product, instance and device openings, saved DLT servers, adb
/// device list, discovery and desktop apps, real stores and sources, the process's own
/// arguments and environment. The app fills in the actions that belong to its windows and
/// settings window (openWindow, openFileWindows, openSettings); left empty they do nothing.
struct WindowParts {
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
    /// The import recipe of a file, or why the app does not read its kind.
    using ImportLookup =
        std::function<std::expected<SourceRegistry::ImportSource, std::string>(const std::string& path)>;
    /// A new attached instance, not started, with this byte cap.
    using InstanceFactory =
        std::function<std::shared_ptr<AttachedInstance>(const InstanceAttachment& attachment, int64_t maxBytes)>;
    /// Whether a device can be captured: its LiveSourceSpec, or why not.
    using DeviceCheck = std::function<asio::awaitable<DeviceOpening::CheckResult>(SourceRef device)>;
    /// The running-apps provider of a remote computer's picker, bound to its relay.
    using RemoteAppsFactory =
        std::function<WatchAppPickerModel::Provider(std::string host, uint16_t port, std::optional<std::string> token)>;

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
    /// Opens each file in a window of its own, as the file manager opens files (a file a window
    /// shows already brings that window forward); the alerts of those that do not open stand over
    /// the window of the first that did, else over `asking`.
    std::function<void(const std::vector<std::string>& paths, QWidget* asking)> openFileWindows;
    /// Opens the settings window or brings it forward.
    std::function<void()> openSettings;
    /// Selects the settings tab with this label (logs when there is none).
    std::function<void(const QString& label)> selectSettingsTab;

    /// The process's arguments, the program's path first, and its environment.
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;

    /// How often the app's stores look for new rows.
    static constexpr std::chrono::milliseconds storePollInterval{50};

    static WindowParts standard();
};
