#include "Window/WindowModel.hpp"

#include <filesystem>
#include <utility>

#include <QTimer>
#include <fmt/format.h>

#include "Instances/AttachedInstance.hpp"
#include "Instances/InstanceAttachment.hpp"
#include "Instances/InstanceOpening.hpp"
#include "LogView/LogStore.hpp"
#include "Platform/Paths.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBarModel.hpp"
#include "Shell/AppStartup.hpp"
#include "Shell/ProductStore.hpp"
#include "Settings/SettingsWindow.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/DLTConnectionStore.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RelayTokenKeychain.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Sources/SourceDiscovery.hpp"
#include "Support/DesktopAppCatalog.hpp"
#include "Support/FilePicker.hpp"
#include "Support/NumberText.hpp"
#include "Support/Observed.hpp"
#include "Support/SecretStore.hpp"
#include "Support/Settings.hpp"
#include "Support/StorageLimit.hpp"
#include "Platform/Text.hpp"
#include "Window/RetireLater.hpp"
#include "Window/WindowAlert.hpp"
#include "Window/WindowLaunchFlags.hpp"
#include "Window/WindowSources.hpp"
#include "devices/GoIOS.hpp"
#include "diagnostics/AppLog.hpp"

WindowModel::WindowModel(WindowParts setup, std::optional<std::string> initialFilePath, QObject* parent)
    : QObject(parent),
      setup_(std::move(setup)),
      sheets_(*setup_.settings, [this](WindowSheets::Field field) { noteSheet(field); }),
      initialFilePath_(std::move(initialFilePath)),
      mode_(initialFilePath_ ? Mode(WindowModes::File{*initialFilePath_}) : Mode(WindowModes::Chooser{})),
      sources_({
          .changed = [this](WindowSourceSet::Slot slot) { noteSource(slot); },
          .capturingMayChange = [this] { noteCapturing(); },
          .liveEnded = [this] { captureEnded(); },
          .attachedStoreChanged = [this] { followAttachedStore(); },
      }),
      activeSource_(SourceRef::thisMac()) {
    setOwnStore(makeStore(SourceDescriptor::console()));
    filterStore_ = std::make_unique<FilterStore>(*setup_.settings, FilterStore::PickPolicy::local(*setup_.catalog));
    searchModel_ = std::make_shared<SearchBarModel>(SourceDescriptor::console());
    pickers_ = std::make_unique<WindowPickers>(*filterStore_, *setup_.catalog, setup_.localApps,
                                               WindowPickers::Hooks{
                                                   .apply = [this] { applySearchNow(); },
                                                   .remoteChanged = [this] { Q_EMIT remoteWatchModelChanged(); },
                                                   .fileChanged = [this] { Q_EMIT fileAppModelChanged(); },
                                               });

    // The change handlers; none of them runs for the initial values.
    Settings& settings = *setup_.settings;
    settings.observe(maxSizeKey, this, [this] {
        Q_EMIT maxSizeGBChanged();
        applyStorageLimit(maxSizeGB());
    });
    settings.observe(remoteHostKey, this, [this] { Q_EMIT remoteHostChanged(); });
    settings.observe(remotePortKey, this, [this] { Q_EMIT remotePortChanged(); });
    settings.observe(remoteLevelKey, this, [this] { Q_EMIT remoteLevelChanged(); });
    connect(this, &WindowModel::isCapturingChanged, this, [this](bool capturing) { activity_.setHolding(capturing); });
    if (setup_.instanceOpening)
        connect(setup_.instanceOpening, &InstanceOpening::waitingChanged, this, &WindowModel::takeWaitingInstance);
    if (setup_.deviceOpening)
        connect(setup_.deviceOpening, &DeviceOpening::waitingChanged, this, &WindowModel::takeWaitingDevice);
}

WindowModel::~WindowModel() {
    if (closed_) return;
    const QSignalBlocker quiet(this);
    windowClosed();
}

// --- State.

double WindowModel::maxSizeGB() const { return storageLimitGigabytes(*setup_.settings); }
int64_t WindowModel::storageByteLimit() const { return storageLimitBytes(maxSizeGB()); }

bool WindowModel::isCapturing() const { return sources_.isCapturing(); }

std::vector<WindowModel::Alert> WindowModel::alerts() const { return WindowAlert::raised(sheets_, loadErrorTitle_); }

void WindowModel::dismissAlert(AlertKind kind) {
    switch (kind) {
    case AlertKind::loadError: sheets_.setLoadError(std::nullopt); break;
    case AlertKind::deviceError: sheets_.setDeviceError(std::nullopt); break;
    case AlertKind::clearError: sheets_.setClearError(std::nullopt); break;
    case AlertKind::storeUnavailable: sheets_.setShowStoreUnavailable(false); break;
    }
}

void WindowModel::setMode(Mode mode) {
    if (Observed::assign(mode_, std::move(mode))) Q_EMIT modeChanged();
}

void WindowModel::setInspectorShown(bool shown) {
    if (Observed::assign(inspectorShown_, shown)) Q_EMIT inspectorShownChanged(shown);
}

void WindowModel::setRecents(std::vector<std::string> recents) {
    if (Observed::assign(recents_, std::move(recents))) Q_EMIT recentsChanged();
}

void WindowModel::setActiveSource(SourceRef source) {
    if (Observed::assign(activeSource_, std::move(source))) Q_EMIT activeSourceChanged();
}

void WindowModel::setSourceOffline(bool offline) {
    if (Observed::assign(sourceOffline_, offline)) Q_EMIT sourceOfflineChanged(offline);
}

void WindowModel::noteCapturing() {
    if (Observed::assign(capturing_, isCapturing())) Q_EMIT isCapturingChanged(capturing_);
}

void WindowModel::noteSheet(WindowSheets::Field field) {
    using Field = WindowSheets::Field;
    switch (field) {
    case Field::showDLTConnect: Q_EMIT showDLTConnectChanged(sheets_.showDLTConnect()); return;
    case Field::dltHost: Q_EMIT dltHostChanged(); return;
    case Field::dltPort: Q_EMIT dltPortChanged(); return;
    case Field::showAndroidConnect: Q_EMIT showAndroidConnectChanged(sheets_.showAndroidConnect()); return;
    case Field::showRemoteConnect: Q_EMIT showRemoteConnectChanged(sheets_.showRemoteConnect()); return;
    case Field::remoteToken: Q_EMIT remoteTokenChanged(); return;
    // The alerts: their own signal, then the stack's.
    case Field::loadError: Q_EMIT loadErrorChanged(); break;
    case Field::deviceError: Q_EMIT deviceErrorChanged(); break;
    case Field::clearError: Q_EMIT clearErrorChanged(); break;
    case Field::showStoreUnavailable: Q_EMIT showStoreUnavailableChanged(sheets_.showStoreUnavailable()); break;
    }
    Q_EMIT alertsChanged();
}

void WindowModel::noteSource(WindowSourceSet::Slot slot) {
    using Slot = WindowSourceSet::Slot;
    switch (slot) {
    case Slot::live: Q_EMIT sourceChanged(); return;
    case Slot::dlt: Q_EMIT dltSourceChanged(); return;
    case Slot::android: Q_EMIT androidSourceChanged(); return;
    case Slot::remote: Q_EMIT remoteSourceChanged(); return;
    case Slot::file: Q_EMIT fileControllerChanged(); return;
    case Slot::attached: Q_EMIT attachedChanged(); return;
    }
}

// --- Store and search plumbing.

std::shared_ptr<LogStore> WindowModel::makeStore(const SourceDescriptor& descriptor) const {
    return setup_.makeStore(descriptor);
}

void WindowModel::setOwnStore(std::shared_ptr<LogStore> store) {
    LogStore* const shown = store.get();
    if (auto old = std::exchange(ownStore_, std::move(store)); old && old.get() != shown)
        retireLater(std::move(old));
    retireLater(std::exchange(storeOwner_, nullptr));
    if (Observed::assign(store_, shown)) Q_EMIT storeChanged();
}

void WindowModel::setBorrowedStore(LogStore& store, std::shared_ptr<QObject> owner) {
    retireLater(std::exchange(ownStore_, nullptr));
    if (storeOwner_ != owner) retireLater(std::exchange(storeOwner_, std::move(owner)));
    if (Observed::assign(store_, &store)) Q_EMIT storeChanged();
}

void WindowModel::discardStore() {
    // The object itself goes only when the next store takes its place.
    if (ownStore_) ownStore_->discard();
}

void WindowModel::replaceStore(const SourceDescriptor& descriptor) {
    discardStore();
    setOwnStore(makeStore(descriptor));
}

void WindowModel::setSearchDescriptor(const SourceDescriptor& descriptor) {
    searchModel_->setDescriptor(descriptor);
    filterStore_->setDescriptor(descriptor);
}

void WindowModel::resetSearchModel(const SourceDescriptor& descriptor) {
    auto old = std::exchange(searchModel_, std::make_shared<SearchBarModel>(descriptor));
    retireLater(std::move(old));
    Q_EMIT searchModelChanged();
}

void WindowModel::applyFilter() { store_->setFilter(filterStore_->query()); }

void WindowModel::releaseSources() {
    if (sources_.live()) {
        sources_.live()->stop();
        sources_.live()->discard();
        sources_.setLive(nullptr);
    }
    releaseConnections();
    detachInstance();
    if (sources_.file()) {
        sources_.file()->stop();
        sources_.setFile(nullptr);
    }
    pickers_->closeFile();
}

void WindowModel::releaseConnections() {
    sources_.releaseConnections();
    pickers_->closeRemote();
}

// --- Coming on screen and going away.

void WindowModel::windowAppeared() {
    Settings& settings = *setup_.settings;
    setRecents(SourceRegistry::recentFiles(settings));
    if (store_->storeUnavailable()) sheets_.setShowStoreUnavailable(true);
    if (setup_.discovery) setup_.discovery->startPolling(discoveryInterval);
    if (initialFilePath_ && !std::exchange(initialFileTried_, true) && !sources_.file()) openFile(*initialFilePath_);

    using namespace WindowLaunchFlags;
    const auto& arguments = setup_.arguments;
    const auto atHome = [this] { return WindowModes::kindOf(mode_) == WindowMode::chooser; };
    if (atHome() && has(arguments, autostartCapture)) startLiveCapture();
    if (atHome()) {
        if (const auto server = parseConnectDLT(arguments)) connectDLT(server->host, server->port);
    }
    if (atHome() && has(arguments, connectAndroidFlag)) {
        if (const auto serial = parseConnectAndroid(arguments))
            connectAndroid(*serial);
        else
            autoConnectAndroid();
    }
    if (atHome()) {
        if (const auto relay = parseConnectRemote(arguments)) {
            // Without the variable the keyring's token for this relay is used, and so kept:
            // connecting without one would delete the user's stored secret.
            std::string token;
            if (const auto given = setup_.environment.find(relayTokenVariable); given != setup_.environment.end())
                token = given->second;
            else if (setup_.secrets)
                token = RelayTokenKeychain::readToken(*setup_.secrets, relay->host, relay->port).value_or("");
            connectRemoteMac(relay->host, relay->port, token, remoteLevel());
        }
    }
    if (atHome()) {
        if (const auto tab = parseOpenSettings(arguments)) {
            if (setup_.openSettings) setup_.openSettings();
            // One turn later, so that the settings window and its toolbar exist.
            if (!tab->empty())
                QTimer::singleShot(0, this, [this, label = QString::fromStdString(*tab)] { openSettingsTab(label); });
        }
    }

    if (std::exchange(appeared_, true)) return;
    capturing_ = isCapturing();
    activity_.setHolding(capturing_);
    takeWaitingInstance();
    takeWaitingDevice();
}

void WindowModel::windowClosed() {
    if (std::exchange(closed_, true)) return;
    // A closed window takes nothing more from the shared openings or the settings.
    if (setup_.instanceOpening) disconnect(setup_.instanceOpening, nullptr, this, nullptr);
    if (setup_.deviceOpening) disconnect(setup_.deviceOpening, nullptr, this, nullptr);
    disconnect(setup_.settings, nullptr, this, nullptr);
    searchTask_.cancel();
    activity_.setHolding(false);
    releaseSources();
    store_->discard();
}

void WindowModel::applyStorageLimit(double gigabytes) {
    const int64_t limit = storageLimitBytes(gigabytes);
    if (sources_.live()) sources_.live()->session().setMaxBytes(limit);
    if (sources_.dlt()) sources_.dlt()->session().setMaxBytes(limit);
    if (sources_.android()) sources_.android()->session().setMaxBytes(limit);
    if (sources_.remote()) sources_.remote()->session().setMaxBytes(limit);
    if (sources_.attached()) sources_.attached()->setMaxBytes(limit);
}

// --- Connecting sources.

void WindowModel::performHomeAction(HomeAction action) {
    switch (action) {
    case HomeAction::liveCapture: startLiveCapture(); break;
    case HomeAction::openFile: openFilePanel(); break;
    case HomeAction::connectDLTServer: setShowDLTConnect(true); break;
    case HomeAction::connectAndroid: setShowAndroidConnect(true); break;
    case HomeAction::connectRemoteMac: {
        const std::string portText = remotePort();
        if (const auto port = NumberText::parseUInt16(portText); port && setup_.secrets)
            setRemoteToken(RelayTokenKeychain::readToken(*setup_.secrets, remoteHost(), *port).value_or(""));
        setShowRemoteConnect(true);
        break;
    }
    case HomeAction::aiTools: break;
    }
}

void WindowModel::connectDLT(const std::string& host, uint16_t port) {
    setShowDLTConnect(false);
    // The head-unit picker connects from a connected window too: the connection it replaces
    // would otherwise go on writing into the discarded store, and Pause and Clear act on it.
    releaseConnections();
    replaceStore(SourceDescriptor::dlt());
    setSearchDescriptor(SourceDescriptor::dlt());
    filterStore_->setProcessScope(std::nullopt);
    applyFilter();
    auto source = setup_.makeDLT(host, port, store_->path());
    source->session().setMaxBytes(storageByteLimit());
    source->start();
    sources_.setDLT(std::move(source));
    setMode(WindowModes::Server{host, port});
    setup_.dltConnections->remember(host, port);
    AppLog::ui().info(fmt::format("connecting DLT {}:{}", host, port));
}

void WindowModel::connectAndroid(const std::string& serial) {
    setShowAndroidConnect(false);
    // The head-unit picker connects from a connected window too: the connection it replaces
    // would otherwise go on writing into the discarded store, and Pause and Clear act on it.
    releaseConnections();
    replaceStore(SourceDescriptor::logcat());
    setSearchDescriptor(SourceDescriptor::logcat());
    filterStore_->setProcessScope(std::nullopt);
    applyFilter();
    auto source = setup_.makeAndroid(serial, store_->path());
    source->session().setMaxBytes(storageByteLimit());
    source->start();
    sources_.setAndroid(std::move(source));
    setMode(WindowModes::Android{serial});
    AppLog::ui().info(fmt::format("connecting Android logcat {}", serial));
}

void WindowModel::connectRemoteMac(const std::string& host, uint16_t port, const std::string& token,
                                   const std::string& level) {
    setShowRemoteConnect(false);
    releaseConnections();
    replaceStore(SourceDescriptor::console());
    setSearchDescriptor(SourceDescriptor::console());
    filterStore_->setProcessScope(std::nullopt);
    // An app of this computer means nothing on the other one.
    filterStore_->setFilter(std::nullopt);
    applyFilter();

    std::optional<std::string> trimmed(Text::trimSpaces(token));
    if (trimmed->empty()) trimmed.reset();

    auto source = setup_.makeRemote(host, port, level, trimmed, store_->path());
    source->session().setMaxBytes(storageByteLimit());
    source->start();
    sources_.setRemote(std::move(source));

    pickers_->openRemote(setup_.remoteApps(host, port, trimmed));
    setMode(WindowModes::RemoteMac{host, port});

    setRemoteHost(host);
    setRemotePort(std::to_string(port));
    setRemoteLevel(level);
    if (setup_.secrets) RelayTokenKeychain::saveToken(*setup_.secrets, trimmed, host, port);
    AppLog::ui().info(fmt::format("connecting remote computer {}:{}", host, port));
}

void WindowModel::openFile(const std::string& path) {
    if (auto failed = importFile(path)) raiseLoadError(*failed);
}

std::optional<WindowModel::Alert> WindowModel::openInitialFile() {
    if (!initialFilePath_ || std::exchange(initialFileTried_, true) || sources_.file()) return std::nullopt;
    return importFile(*initialFilePath_);
}

void WindowModel::raiseLoadError(const Alert& alert) {
    loadErrorTitle_ = alert.title;
    sheets_.setLoadError(alert.message.toStdString());
}

std::optional<WindowModel::Alert> WindowModel::importFile(const std::string& path) {
    auto source = setup_.importSource(path);
    const std::string name(Paths::baseName(path, Paths::TrailingSlash::ignored));
    if (!source) return WindowAlert::unrecognized(path);
    const SourceDescriptor before = searchModel_->descriptor();
    filterStore_->setProcessScope(std::nullopt);
    setSearchDescriptor(source->descriptor);
    // A console-kind import goes into the home screen's empty store.
    const bool ownStore = source->descriptor.id != SourceDescriptor::console().id;
    if (ownStore) replaceStore(source->descriptor);
    applyFilter();

    auto controller = setup_.makeFile(store_->path(), *source, name);
    controller->start();
    if (controller->error() && !controller->isRunning() && !controller->isComplete()) {
        // Back to the home screen's kind of store, so a console file opened next goes where it
        // belongs and the search reads the rows it shows.
        if (ownStore) replaceStore(before);
        setSearchDescriptor(before);
        applyFilter();
        return Alert{AlertKind::loadError, QString::fromLatin1(WindowAlert::loadErrorTitle),
                     QString::fromStdString(*controller->error())};
    }
    Settings& settings = *setup_.settings;
    SourceRegistry::addRecentFile(settings, path);
    setRecents(SourceRegistry::recentFiles(settings));
    sources_.setFile(std::move(controller));
    pickers_->openFile(*store_);
    setMode(WindowModes::File{path});
    return std::nullopt;
}

void WindowModel::clearRecents() {
    SourceRegistry::clearRecentFiles(*setup_.settings);
    setRecents({});
}

void WindowModel::attach(std::shared_ptr<AttachedInstance> instance) {
    if (!instance) return;
    discardStore();
    sources_.setAttached(instance);
    filterStore_->setProcessScope(std::nullopt);
    filterStore_->setFilter(std::nullopt);
    filterStore_->setSearchText("");
    followAttachedStore();
    instance->start();
    setMode(WindowModes::Instance{});
    AttachedInstance::log("shown in a window " + instance->origin().logText());
}

void WindowModel::followAttachedStore() {
    const std::shared_ptr<AttachedInstance>& instance = sources_.attached();
    if (!instance) return;
    if (store_ != &instance->store()) setBorrowedStore(instance->store(), instance);
    const SourceDescriptor& descriptor = instance->descriptor();
    if (descriptor.id != searchModel_->descriptor().id || descriptor.id != filterStore_->descriptor().id) {
        // Another kind of source: its chips and text mean nothing here.
        resetSearchModel(descriptor);
        filterStore_->setDescriptor(descriptor);
        filterStore_->setSearchText("");
    }
    applyFilter();
}

void WindowModel::takeWaitingInstance() {
    if (closed_ || !setup_.instanceOpening || !setup_.instanceOpening->waiting()) return;
    if (WindowModes::kindOf(mode_) != WindowMode::chooser) return;
    if (auto instance = setup_.instanceOpening->take()) attach(std::move(instance));
}

void WindowModel::takeWaitingDevice() {
    if (closed_ || !setup_.deviceOpening || !setup_.deviceOpening->waiting()) return;
    if (WindowModes::kindOf(mode_) != WindowMode::chooser) return;
    if (auto capture = setup_.deviceOpening->take()) showDevice(std::move(*capture));
}

void WindowModel::showDevice(DeviceOpening::Capture capture) {
    if (!capture.store || !capture.source) return;
    discardStore();
    setOwnStore(capture.store);
    sources_.setLive(capture.source);
    capture.source->session().setMaxBytes(storageByteLimit());
    setActiveSource(capture.ref);
    setSearchDescriptor(SourceDescriptor::console());
    applyFilter();
    setSourceOffline(!capture.source->isRunning());
    setMode(WindowModes::Live{});
    AppLog::device().info("device: shown in a window udid=" + capture.ref.udid.value_or(""));
}

// --- Utilities.

void WindowModel::detachInstance() {
    if (!sources_.attached()) return;
    const auto instance = sources_.attached();
    instance->close();
    if (&instance->store() != store_) instance->store().discard();
    sources_.setAttached(nullptr);
    filterStore_->restoreBundleFilter();
}

void WindowModel::openSettingsTab(const QString& label) {
    if (setup_.selectSettingsTab) setup_.selectSettingsTab(label);
}
