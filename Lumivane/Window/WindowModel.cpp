/*
 * Moves one main window between its modes and carries out the launch flags, the connect actions,
 * file imports and hand-overs of prepared captures. A new source takes much the same path each
 * time: the window's log gets a fitting store and filter, a factory in setup_ builds the source on
 * that store's path, the source is started and handed to log_.sources(), and setMode() comes near
 * the end so that observers of the mode find the source in place. The flags appeared_, closed_ and
 * initialFileTried_ keep one-time steps from running twice.
 */
#include "Window/WindowModel.hpp"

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
#include "Shell/ProductStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/DLTConnectionStore.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RelayTokenKeychain.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Sources/SourceDiscovery.hpp"
#include "Support/NumberText.hpp"
#include "Support/Observed.hpp"
#include "Support/SecretStore.hpp"
#include "Support/Settings.hpp"
#include "Platform/Text.hpp"
#include "Window/WindowAlert.hpp"
#include "Window/WindowLaunchFlags.hpp"
#include "diagnostics/AppLog.hpp"

// The initializers depend on the declaration order of the members: setup_ comes first because
// sheets_ and log_ are built from it, and initialFilePath_ comes before mode_, which reads it. The
// setup parameter is already moved from here, so only setup_ may be used.
WindowModel::WindowModel(WindowParts setup, std::optional<std::string> initialFilePath, QObject* parent)
    : QObject(parent),
      setup_(std::move(setup)),
      sheets_(*setup_.settings),
      initialFilePath_(std::move(initialFilePath)),
      mode_(initialFilePath_ ? Mode(WindowModes::File{*initialFilePath_}) : Mode(WindowModes::Chooser{})),
      log_(setup_, [this] { captureEnded(); }) {
    // Each window listens to the same shared opening. Whichever slot runs first in a window at
    // home takes the item; the others then find nothing waiting.
    if (setup_.instanceOpening)
        connect(setup_.instanceOpening, &InstanceOpening::waitingChanged, this, &WindowModel::takeWaitingInstance);
    if (setup_.deviceOpening)
        connect(setup_.deviceOpening, &DeviceOpening::waitingChanged, this, &WindowModel::takeWaitingDevice);
}

// Signals of the window, its log and its sheets are blocked during this late teardown, so no
// connected widget is called back into an object that is being destroyed.
WindowModel::~WindowModel() {
    if (closed_) return;
    const QSignalBlocker quiet(this);
    const QSignalBlocker quietLog(&log_);
    const QSignalBlocker quietSheets(&sheets_);
    windowClosed();
}

// --- State.

void WindowModel::setMode(Mode mode) {
    if (Observed::assign(mode_, std::move(mode))) Q_EMIT modeChanged();
}

void WindowModel::setInspectorShown(bool shown) {
    if (Observed::assign(inspectorShown_, shown)) Q_EMIT inspectorShownChanged(shown);
}

void WindowModel::setRecents(std::vector<std::string> recents) {
    if (Observed::assign(recents_, std::move(recents))) Q_EMIT recentsChanged();
}

// --- Coming on screen and going away.

void WindowModel::windowAppeared() {
    Settings& settings = *setup_.settings;
    setRecents(SourceRegistry::recentFiles(settings));
    if (log_.store().storeUnavailable()) sheets_.setShowStoreUnavailable(true);
    if (setup_.discovery) setup_.discovery->startPolling(discoveryInterval);
    // The flag is set before the file is read, so a file that fails to open is not tried again at
    // the next appearance. The exchange sits behind the path check and leaves the flag alone in a
    // window without a file.
    if (initialFilePath_ && !std::exchange(initialFileTried_, true) && !log_.sources().file())
        openFile(*initialFilePath_);

    using namespace WindowLaunchFlags;
    const auto& arguments = setup_.arguments;
    // Home is checked again before each flag, because the one before may have moved the window:
    // with capture and DLT both given, a local capture wins. A device capture only starts its
    // check here and leaves the window at home, so a later flag can still connect; the check's
    // answer is then dropped because the mode has changed.
    if (atHome() && has(arguments, autostartCapture)) startLiveCapture();
    if (atHome()) {
        if (const auto server = parseConnectDLT(arguments)) connectDLT(server->host, server->port);
    }
    if (atHome() && has(arguments, connectAndroidFlag)) {
        // The flag without a serial leaves the choice of device to the automatic connection.
        if (const auto serial = parseConnectAndroid(arguments)) connectAndroid(*serial);
        else autoConnectAndroid();
    }
    if (atHome()) {
        if (const auto relay = parseConnectRemote(arguments)) {
            // Without the variable the keyring's token for this relay is used, and so kept:
            // connecting without one would delete the user's stored secret.
            std::string token;
            // A variable that is present wins over the keyring, even when its value is empty.
            if (const auto given = setup_.environment.find(relayTokenVariable); given != setup_.environment.end())
                token = given->second;
            else if (setup_.secrets)
                token = RelayTokenKeychain::readToken(*setup_.secrets, relay->host, relay->port).value_or("");
            connectRemoteMac(relay->host, relay->port, token, sheets_.remoteLevel());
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

    // Everything above runs at each appearance, everything below only at the first. The instance
    // is offered before the device capture, in the same order as in goHome().
    if (std::exchange(appeared_, true)) return;
    log_.appeared();
    takeWaitingInstance();
    takeWaitingDevice();
}

void WindowModel::windowClosed() {
    // Set before anything is released, so a nested call returns at once. Coroutines still pending
    // check closed_ too, since the window object can outlive its closing.
    if (std::exchange(closed_, true)) return;
    // A closed window takes nothing more from the shared openings or the settings.
    if (setup_.instanceOpening) disconnect(setup_.instanceOpening, nullptr, this, nullptr);
    if (setup_.deviceOpening) disconnect(setup_.deviceOpening, nullptr, this, nullptr);
    sheets_.close();
    log_.close();
}

// --- Connecting sources.

void WindowModel::performHomeAction(HomeAction action) {
    switch (action) {
    case HomeAction::liveCapture: startLiveCapture(); break;
    case HomeAction::openFile: openFilePanel(); break;
    case HomeAction::connectDLTServer: sheets_.setShowDLTConnect(true); break;
    case HomeAction::connectAndroid: sheets_.setShowAndroidConnect(true); break;
    case HomeAction::connectRemoteMac: {
        const std::string portText = sheets_.remotePort();
        // The stored token is looked up by host and port, so a port text that does not parse
        // leaves the token field as it is, and the sheet still opens.
        if (const auto port = NumberText::parseUInt16(portText); port && setup_.secrets) {
            const std::string host = sheets_.remoteHost();
            sheets_.setRemoteToken(RelayTokenKeychain::readToken(*setup_.secrets, host, *port).value_or(""));
        }
        sheets_.setShowRemoteConnect(true);
        break;
    }
    case HomeAction::aiTools: break;
    }
}

void WindowModel::connectDLT(const std::string& host, uint16_t port) {
    sheets_.setShowDLTConnect(false);
    // The head-unit picker connects from a connected window too: the connection it replaces
    // would otherwise go on writing into the discarded store, and Pause and Clear act on it.
    log_.replaceConnection(SourceDescriptor::dlt());
    log_.applyFilter();
    // The path must be read after replaceConnection(), which changes the store; a path taken
    // earlier would lead the new source to the old one. The byte limit is set before the start, so
    // it holds from the first rows.
    auto source = setup_.makeDLT(host, port, log_.store().path());
    source->session().setMaxBytes(log_.storageByteLimit());
    source->start();
    log_.sources().setDLT(std::move(source));
    setMode(WindowModes::Server{host, port});
    setup_.dltConnections->remember(host, port);
    AppLog::ui().info(fmt::format("connecting DLT {}:{}", host, port));
}

void WindowModel::connectAndroid(const std::string& serial) {
    sheets_.setShowAndroidConnect(false);
    // The head-unit picker connects from a connected window too: the connection it replaces
    // would otherwise go on writing into the discarded store, and Pause and Clear act on it.
    log_.replaceConnection(SourceDescriptor::logcat());
    log_.applyFilter();
    auto source = setup_.makeAndroid(serial, log_.store().path());
    source->session().setMaxBytes(log_.storageByteLimit());
    source->start();
    log_.sources().setAndroid(std::move(source));
    setMode(WindowModes::Android{serial});
    AppLog::ui().info(fmt::format("connecting Android logcat {}", serial));
}

void WindowModel::connectRemoteMac(const std::string& host, uint16_t port, const std::string& token,
                                   const std::string& level) {
    sheets_.setShowRemoteConnect(false);
    log_.replaceConnection(SourceDescriptor::console());
    // An app of this computer means nothing on the other one.
    log_.filterStore().setFilter(std::nullopt);
    log_.applyFilter();

    // One normalized token serves the connection, the app picker and the keyring: " abc " becomes
    // "abc", while a text of spaces alone becomes no token at all.
    std::optional<std::string> trimmed(Text::trimSpaces(token));
    if (trimmed->empty()) trimmed.reset();

    auto source = setup_.makeRemote(host, port, level, trimmed, log_.store().path());
    source->session().setMaxBytes(log_.storageByteLimit());
    source->start();
    log_.sources().setRemote(std::move(source));

    log_.pickers().openRemote(setup_.remoteApps(host, port, trimmed));
    setMode(WindowModes::RemoteMac{host, port});

    // The sheet's fields take over the values actually used, so a connection made from launch
    // flags shows there as well.
    sheets_.setRemoteHost(host);
    sheets_.setRemotePort(std::to_string(port));
    sheets_.setRemoteLevel(level);
    if (setup_.secrets) RelayTokenKeychain::saveToken(*setup_.secrets, trimmed, host, port);
    AppLog::ui().info(fmt::format("connecting remote computer {}:{}", host, port));
}

void WindowModel::openFile(const std::string& path) {
    if (auto failed = importFile(path)) sheets_.raiseLoadError(*failed);
}

void WindowModel::openDropped(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // Kept from before the open, since a successful openFile() leaves home. With a, b and c
    // dropped at home, a opens here and b and c go to other windows; asking again afterwards would
    // send a there too.
    const bool here = atHome();
    if (here) openFile(paths.front());
    const std::vector<std::string> others(paths.begin() + (here ? 1 : 0), paths.end());
    if (!others.empty() && setup_.openFileWindows) setup_.openFileWindows(others, dialogParent_);
}

std::optional<WindowModel::Alert> WindowModel::openInitialFile() {
    // No alert also comes back when there was nothing to try: no path, an earlier attempt, or a
    // file already shown.
    if (!initialFilePath_ || std::exchange(initialFileTried_, true) || log_.sources().file()) return std::nullopt;
    return importFile(*initialFilePath_);
}

std::optional<WindowModel::Alert> WindowModel::importFile(const std::string& path) {
    auto source = setup_.importSource(path);
    const std::string name(Paths::baseName(path, Paths::TrailingSlash::ignored));
    // A file of no known kind is turned away before the log has been touched.
    if (!source) return WindowAlert::unrecognized(path, source.error());
    const SourceDescriptor before = log_.searchModel().descriptor();
    log_.filterStore().setProcessScope(std::nullopt);
    log_.setSearchDescriptor(source->descriptor);
    // A console-kind import goes into the home screen's empty store.
    const bool ownStore = source->descriptor.id != SourceDescriptor::console().id;
    if (ownStore) log_.replaceStore(source->descriptor);
    log_.applyFilter();

    auto controller = setup_.makeFile(log_.store().path(), *source, name);
    controller->start();
    // Only an error that left the controller neither running nor complete counts as a failure to
    // open. With an error during or after a read that got going, the file is still shown.
    if (controller->error() && !controller->isRunning() && !controller->isComplete()) {
        // Back to the home screen's kind of store, so a console file opened next goes where it
        // belongs and the search reads the rows it shows.
        if (ownStore) log_.replaceStore(before);
        log_.setSearchDescriptor(before);
        log_.applyFilter();
        return Alert{AlertKind::loadError, QString::fromLatin1(WindowAlert::loadErrorTitle),
                     QString::fromStdString(*controller->error())};
    }
    Settings& settings = *setup_.settings;
    // Reached only after a successful start, so a file that fails to open never enters the recent
    // list.
    SourceRegistry::addRecentFile(settings, path);
    setRecents(SourceRegistry::recentFiles(settings));
    log_.sources().setFile(std::move(controller));
    log_.pickers().openFile(log_.store());
    setMode(WindowModes::File{path});
    return std::nullopt;
}

void WindowModel::clearRecents() {
    SourceRegistry::clearRecentFiles(*setup_.settings);
    setRecents({});
}

void WindowModel::attach(std::shared_ptr<AttachedInstance> instance) {
    if (!instance) return;
    // The attached instance must be in the sources before followAttachedStore() can follow its
    // store. Scope, filter and search text are cleared in between, so nothing set for the previous
    // source hides the instance's rows.
    log_.discardStore();
    log_.sources().setAttached(instance);
    log_.filterStore().setProcessScope(std::nullopt);
    log_.filterStore().setFilter(std::nullopt);
    log_.filterStore().setSearchText("");
    log_.followAttachedStore();
    instance->start();
    setMode(WindowModes::Instance{});
    AttachedInstance::log("shown in a window " + instance->origin().logText());
}

void WindowModel::takeWaitingInstance() {
    if (closed_ || !setup_.instanceOpening || !setup_.instanceOpening->waiting()) return;
    // Tested before take(), so a window showing a log leaves the instance in place for another
    // one. goHome() calls again once this window is free.
    if (!atHome()) return;
    if (auto instance = setup_.instanceOpening->take()) attach(std::move(instance));
}

void WindowModel::takeWaitingDevice() {
    if (closed_ || !setup_.deviceOpening || !setup_.deviceOpening->waiting()) return;
    if (!atHome()) return;
    if (auto capture = setup_.deviceOpening->take()) showDevice(std::move(*capture));
}

// Unlike startLive(), this receives a store and a source that already belong together, so it
// neither builds nor starts anything. The old store is discarded before the new one is set.
void WindowModel::showDevice(DeviceOpening::Capture capture) {
    if (!capture.store || !capture.source) return;
    log_.discardStore();
    log_.setOwnStore(capture.store);
    log_.sources().setLive(capture.source);
    capture.source->session().setMaxBytes(log_.storageByteLimit());
    log_.setActiveSource(capture.ref);
    log_.setSearchDescriptor(SourceDescriptor::console());
    log_.applyFilter();
    // A capture may have stopped while it waited for a window; it then shows as offline from the
    // beginning.
    log_.setSourceOffline(!capture.source->isRunning());
    setMode(WindowModes::Live{});
    AppLog::device().info("device: shown in a window udid=" + capture.ref.udid.value_or(""));
}

// --- Utilities.

void WindowModel::openSettingsTab(const QString& label) {
    if (setup_.selectSettingsTab) setup_.selectSettingsTab(label);
}
