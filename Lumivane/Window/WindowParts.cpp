/*
 * Fills a WindowParts with the application's real services: pointers to shared objects, factories
 * for stores and sources, and the process's arguments and environment. WindowModel reaches its
 * surroundings through these members, so other parts can be put in their place without changing
 * it. The source factories only build; the window starts what they return.
 */
#include "Window/WindowParts.hpp"

#include "Instances/AttachedInstance.hpp"
#include "Instances/InstanceAttachment.hpp"
#include "Instances/InstanceOpening.hpp"
#include "LogView/LogStore.hpp"
#include "Platform/Timekeeper.hpp"
#include "Settings/SettingsWindow.hpp"
#include "Shell/AppStartup.hpp"
#include "Shell/ProductStore.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/DLTConnectionStore.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Sources/SourceDiscovery.hpp"
#include "Support/DesktopAppCatalog.hpp"
#include "Support/FilePicker.hpp"
#include "Support/SecretStore.hpp"
#include "Support/Settings.hpp"
#include "Window/WindowSources.hpp"
#include "devices/GoIOS.hpp"

// The settings pointer is filled first because later steps dereference it.
WindowParts WindowParts::standard() {
    WindowParts setup;
    setup.settings = &Settings::shared();
    setup.secrets = &SecretStore::system();
    setup.filePicker = &FilePicker::system();
    setup.product = &ProductStore::shared();
    setup.instanceOpening = &InstanceOpening::shared();
    setup.deviceOpening = &DeviceOpening::shared(*setup.settings);
    // Every window and its pickers share the saved servers and the desktop's apps.
    static auto* const dltConnections = new DLTConnectionStore(*setup.settings);
    setup.dltConnections = dltConnections;
    setup.androidDevices = &AndroidDeviceStore::shared();
    setup.discovery = &SourceDiscovery::shared();
    static auto* const catalog = new DesktopAppCatalog();
    setup.catalog = catalog;
    setup.localApps = WatchAppPickerModel::localProvider(*catalog);
    setup.timekeeper = &Timekeeper::boot();

    // Each call makes a separate LogStore, which the window's log shares through the returned
    // pointer.
    setup.makeStore = [](const SourceDescriptor& descriptor) {
        return std::make_shared<LogStore>(LogStore::sessionPath(), storePollInterval, descriptor);
    };
    setup.makeLive = [](const std::string& dbPath, const LiveSourceSpec& spec) {
        return std::make_shared<LogProcessSource>(dbPath, spec);
    };
    setup.makeDLT = [](const std::string& host, uint16_t port, const std::string& dbPath) {
        return std::make_shared<DLTConnectionSource>(host, port, dbPath);
    };
    setup.makeAndroid = [](const std::string& serial, const std::string& dbPath) {
        return std::make_shared<AndroidLogcatSource>(serial, dbPath);
    };
    setup.makeRemote = [](const std::string& host, uint16_t port, const std::string& level,
                          const std::optional<std::string>& token, const std::string& dbPath) {
        return std::make_shared<RemoteMacConnectionSource>(host, port, level, token, dbPath);
    };
    setup.makeFile = [](const std::string& dbPath, const SourceRegistry::ImportSource& source,
                        const std::string& fileName) {
        return std::make_shared<FileCaptureController>(dbPath, source, fileName);
    };
    setup.importSource = [](const std::string& path) { return SourceRegistry::importSource(path); };
    // The byte limit goes in at construction here, whereas the live, DLT, Android and remote
    // sources get theirs through session().setMaxBytes().
    setup.makeInstance = [](const InstanceAttachment& attachment, int64_t maxBytes) {
        return std::make_shared<AttachedInstance>(attachment, maxBytes);
    };
    // The device is taken by value because a coroutine can outlive its caller's arguments; the
    // copy lives in the coroutine's frame across the suspension.
    setup.checkDevice = [](SourceRef device) -> asio::awaitable<DeviceOpening::CheckResult> {
        // Copied out before the device is moved into the list on the next lines; read afterwards,
        // the udid could be gone. The list of known devices holds just this one.
        std::string udid = device.udid.value_or("");
        std::vector<SourceRef> known;
        known.push_back(std::move(device));
        auto checking = DeviceOpening::check(std::move(udid), std::move(known), GoIOS::find());
        co_return co_await std::move(checking);
    };
    setup.remoteApps = &WindowSources::remoteRunningApps;
    setup.adbHost = std::string(ADBTransport::defaultHost);
    setup.adbPort = ADBTransport::defaultPort;
    setup.selectSettingsTab = [](const QString& label) { ::selectSettingsTab(label); };
    // Copied into the parts, so windowAppeared() reads the launch flags and the relay token
    // variable from here and not from the process.
    setup.arguments = AppStartup::processArguments();
    setup.environment = AppStartup::processEnvironment();
    return setup;
}
