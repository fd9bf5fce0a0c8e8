// The window's toolbar actions, source switching, instance opening, live and device capture, and
// the open panel and Android auto-connect.
#include "Window/WindowModel.hpp"

#include <utility>

#include <fmt/format.h>

#include "Instances/AttachedInstance.hpp"
#include "Instances/InstanceAttachment.hpp"
#include "Instances/InstanceOpening.hpp"
#include "LogView/LogStore.hpp"
#include "Shell/ProductStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Support/FilePicker.hpp"
#include "Window/WindowSources.hpp"
#include "diagnostics/AppLog.hpp"
#include "store/EventStore.hpp"

namespace {

/// What the window says of a clear whose new store could not be made: a full disk in the words
/// that say what to do, any other cause in the store's own words. Logged here, where it ends.
std::string clearFailure(const StoreError& error, const char* diskFull) {
    AppLog::store().error("clear: could not make the new session's log store: " + error.message());
    if (error.kind() == StoreError::Kind::full) return diskFull;
    return "The session was cleared, but a new one couldn't be started: " + error.message();
}

}  // namespace

// --- Toolbar.

void WindowModel::goHome() {
    log_.showHome();
    setMode(WindowModes::Chooser{});
    // A prepared instance goes before a prepared device capture: once it is shown the window
    // is no longer at home, and the capture waits for another window.
    takeWaitingInstance();
    takeWaitingDevice();
}

void WindowModel::openNewWindow() {
    if (setup_.openWindow) setup_.openWindow();
}

void WindowModel::clearWindow() {
    if (log_.sources().attached()) {
        // The instance empties its own store, which is the one the window shows.
        GuiActor::spawn(
            [](QPointer<WindowModel> window, std::shared_ptr<AttachedInstance> instance) -> asio::awaitable<void> {
                const bool usable = co_await instance->clear();
                // A window that has let go of the instance meanwhile has nothing to report.
                if (!usable && window && window->log_.attached() == instance.get())
                    window->sheets_.setClearError(WindowAlert::instanceClearFailed);
            }(this, log_.sources().attached()));
        return;
    }
    SocketSource* connection = log_.remoteSource()    ? static_cast<SocketSource*>(log_.remoteSource())
                               : log_.androidSource() ? static_cast<SocketSource*>(log_.androidSource())
                               : log_.dltSource()     ? static_cast<SocketSource*>(log_.dltSource())
                                                      : nullptr;
    if (connection) {
        const bool wasRunning = connection->isRunning();
        connection->stop();
        if (const auto cleared = log_.store().clear(); !cleared)
            return sheets_.setClearError(clearFailure(cleared.error(), WindowAlert::sessionClearFailed));
        if (wasRunning) connection->start();
        return;
    }
    LogProcessSource* const live = log_.source();
    const bool wasRunning = live && live->isRunning();
    if (live) {
        live->stop();
        live->discard();
    }
    if (const auto cleared = log_.store().clear(); !cleared)
        return sheets_.setClearError(clearFailure(cleared.error(), WindowAlert::sessionClearFailed));
    log_.setSourceOffline(false);
    if (wasRunning) live->start(CaptureLevel::debug);
}

void WindowModel::toggleInspector() { setInspectorShown(!inspectorShown_); }

// --- Source bar, instances, search.

void WindowModel::switchSource(const SourceRef& picked) {
    if (!picked.streamable || picked.id == log_.activeSource().id) return;
    log_.setActiveSource(picked);
    if (picked.kind == SourceRef::Kind::device) {
        // Elsewhere the device only becomes the target of the next live start.
        if (WindowModes::kindOf(mode_) == WindowMode::live) captureDevice(picked);
        return;
    }
    const auto spec = LiveSourceSpec::forSource(picked);
    if (!spec || WindowModes::kindOf(mode_) != WindowMode::live || !log_.sources().live()) return;
    startLive(*spec);
    AppLog::ui().info("switched source → " + picked.id);
}

void WindowModel::openInstance(const InstanceAttachment& attachment) {
    attach(setup_.makeInstance(attachment, log_.storageByteLimit()));
}

// --- Live and device capture.

void WindowModel::startLiveCapture() {
    if (log_.activeSource().kind == SourceRef::Kind::device) return captureDevice(log_.activeSource());
    const LiveSourceSpec spec = LiveSourceSpec::forSource(log_.activeSource()).value_or(LiveSourceSpec::thisMac());
    startLive(spec);
    AppLog::ui().info("started live capture (" + log_.activeSource().id + ")");
}

void WindowModel::startLive(const LiveSourceSpec& spec) {
    log_.setSearchDescriptor(SourceDescriptor::console());
    log_.applyFilter();
    if (LogProcessSource* const live = log_.source()) {
        // A capture that ended by itself counts as active; one the user paused stays paused.
        const bool active = live->isRunning() || log_.sourceOffline();
        live->stop();
        live->discard();
        // Rows of the old target never mix with the new one's; a failed clear shows as the
        // store's own unavailable state, and its cause in the log.
        if (const auto cleared = log_.store().clear(); !cleared)
            AppLog::store().error("clear: could not make the new target's log store: " + cleared.error().message());
        live->reconfigure(spec);
        log_.setSourceOffline(false);
        if (active) live->start(CaptureLevel::debug);
    } else {
        log_.sources().setLive(setup_.makeLive(log_.store().path(), spec));
        log_.setSourceOffline(false);
        log_.source()->start(CaptureLevel::debug);
    }
    log_.source()->session().setMaxBytes(log_.storageByteLimit());
    setMode(WindowModes::Live{});
}

void WindowModel::captureDevice(const SourceRef& device) {
    if (!device.udid) return;
    GuiActor::spawn([](QPointer<WindowModel> window, SourceRef device, WindowParts::DeviceCheck check,
                       Mode asked) -> asio::awaitable<void> {
        auto checking = check(device);
        const auto result = co_await std::move(checking);
        // The user may have closed the window, picked another source or moved the window to
        // another source meanwhile: the answer is then for nothing the window shows.
        if (!window || window->closed_ || window->log_.activeSource().id != device.id || !(window->mode_ == asked))
            co_return;
        if (!result) {
            AppLog::device().error(
                fmt::format("device: capture refused udid={} reason={}", *device.udid, result.error().text));
            window->sheets_.setDeviceError(result.error().text);
            co_return;
        }
        window->startLive(*result);
        AppLog::ui().info("started device capture (" + device.id + ")");
    }(this, device, setup_.checkDevice, mode_));
}

void WindowModel::captureEnded() {
    log_.setSourceOffline(true);
    const SourceRef& target = log_.activeSource();
    LogProcessSource* const live = log_.source();
    if (target.kind != SourceRef::Kind::device || !live || !live->endReason()) return;
    // The reader stored its last rows before the end was reported; the poll may not have seen them.
    log_.store().refresh();
    if (log_.store().totalCount() != 0) return;
    sheets_.setDeviceError("Could not capture " + target.name + ": " + *live->endReason());
}

// --- Utilities.

void WindowModel::openFilePanel() {
    const auto picked = setup_.filePicker->pick(dialogParent_, SourceRegistry::openFileRequest());
    if (!picked || picked->empty()) return;
    openFile(picked->front());
}

void WindowModel::autoConnectAndroid() {
    const QPointer<WindowModel> window(this);
    WindowSources::AutoConnectWindow target{
        QPointer<QObject>(this),
        [window] { return window && !window->closed_ && window->atHome(); },
        [window](const std::string& serial) {
            if (window) window->connectAndroid(serial);
        },
    };
    GuiActor::spawn(WindowSources::autoConnectAndroid(std::move(target), setup_.adbHost, setup_.adbPort));
}
