// The window's toolbar actions, source switching, instance opening, the search apply, live and
// device capture, and the open panel and Android auto-connect.
#include "Window/WindowModel.hpp"

#include <utility>

#include <fmt/format.h>

#include "Instances/AttachedInstance.hpp"
#include "Instances/InstanceAttachment.hpp"
#include "Instances/InstanceOpening.hpp"
#include "LogView/LogStore.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBarModel.hpp"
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

/// Pause and Resume of a DLT or Android connection: a connection that still holds its socket
/// (its reader has not noticed the end yet) is left alone; start() does nothing then.
void toggleConnection(SocketSource& source) {
    if (source.isRunning()) source.stop();
    else source.start();
}

/// What the window says of a clear whose new store could not be made: a full disk in the words
/// that say what to do, any other cause in the store's own words. Logged here, where it ends.
std::string clearFailure(const StoreError& error, const char* diskFull) {
    AppLog::store().error("clear: could not make the new session's log store: " + error.message());
    if (StoreError::diskFull(error.code)) return diskFull;
    return "The session was cleared, but a new one couldn't be started: " + error.message();
}

}  // namespace

// --- Toolbar.

void WindowModel::goHome() {
    // A typed search still waiting applies to nothing: its store goes now.
    searchTask_.cancel();
    releaseSources();
    setSourceOffline(false);
    // The store shown may be an attached instance's, which detaching left to the window.
    store_->discard();
    setOwnStore(makeStore(SourceDescriptor::console()));
    resetSearchModel(SourceDescriptor::console());
    filterStore_->setDescriptor(SourceDescriptor::console());
    filterStore_->setSearchText("");
    filterStore_->setProcessScope(std::nullopt);
    applyFilter();
    setActiveSource(SourceRef::thisMac());
    setMode(WindowModes::Chooser{});
    // A prepared instance goes before a prepared device capture: once it is shown the window
    // is no longer at home, and the capture waits for another window.
    takeWaitingInstance();
    takeWaitingDevice();
}

void WindowModel::openNewWindow() {
    if (setup_.openWindow) setup_.openWindow();
}

void WindowModel::togglePause() {
    if (sources_.attached()) {
        if (sources_.attached()->isRunning()) sources_.attached()->pause();
        else sources_.attached()->follow();
        return;
    }
    if (sources_.remote()) return toggleConnection(*sources_.remote());
    if (sources_.android()) return toggleConnection(*sources_.android());
    if (sources_.dlt()) return toggleConnection(*sources_.dlt());
    if (!sources_.live()) return;
    if (sources_.live()->isRunning()) {
        sources_.live()->stop();
        AppLog::ui().info("Paused log collection");
    } else {
        setSourceOffline(false);
        sources_.live()->start(CaptureLevel::debug);
        AppLog::ui().info("Resumed log collection");
    }
}

void WindowModel::clearWindow() {
    if (sources_.attached()) {
        // The instance empties its own store, which is the one the window shows.
        GuiActor::spawn([](QPointer<WindowModel> window,
                           std::shared_ptr<AttachedInstance> instance) -> asio::awaitable<void> {
            const bool usable = co_await instance->clear();
            // A window that has let go of the instance meanwhile has nothing to report.
            if (!usable && window && window->sources_.attached() == instance)
                window->sheets_.setClearError(WindowAlert::instanceClearFailed);
        }(this, sources_.attached()));
        return;
    }
    SocketSource* connection = sources_.remote() ? static_cast<SocketSource*>(sources_.remote().get())
                               : sources_.android() ? static_cast<SocketSource*>(sources_.android().get())
                               : sources_.dlt()     ? static_cast<SocketSource*>(sources_.dlt().get())
                                                : nullptr;
    if (connection) {
        const bool wasRunning = connection->isRunning();
        connection->stop();
        if (const auto cleared = store_->clear(); !cleared)
            return sheets_.setClearError(clearFailure(cleared.error(), WindowAlert::sessionClearFailed));
        if (wasRunning) connection->start();
        return;
    }
    const bool wasRunning = sources_.live() && sources_.live()->isRunning();
    if (sources_.live()) {
        sources_.live()->stop();
        sources_.live()->discard();
    }
    if (const auto cleared = store_->clear(); !cleared)
        return sheets_.setClearError(clearFailure(cleared.error(), WindowAlert::sessionClearFailed));
    setSourceOffline(false);
    if (wasRunning) sources_.live()->start(CaptureLevel::debug);
}

void WindowModel::toggleInspector() { setInspectorShown(!inspectorShown_); }

// --- Source bar, instances, search.

void WindowModel::switchSource(const SourceRef& picked) {
    if (!picked.streamable || picked.id == activeSource_.id) return;
    setActiveSource(picked);
    if (picked.kind == SourceRef::Kind::device) {
        // Elsewhere the device only becomes the target of the next live start.
        if (WindowModes::kindOf(mode_) == WindowMode::live) captureDevice(picked);
        return;
    }
    const auto spec = LiveSourceSpec::forSource(picked);
    if (!spec || WindowModes::kindOf(mode_) != WindowMode::live || !sources_.live()) return;
    startLive(*spec);
    AppLog::ui().info("switched source → " + picked.id);
}

void WindowModel::openInstance(const InstanceAttachment& attachment) {
    attach(setup_.makeInstance(attachment, storageByteLimit()));
}

void WindowModel::scheduleSearchApply() {
    searchTask_.cancel();
    searchTask_ = GuiActor::spawn([](QPointer<WindowModel> window, QPointer<LogStore> store,
                                     Timekeeper* timekeeper) -> asio::awaitable<void> {
        auto pause = timekeeper->sleep(searchDelay);
        const bool slept = co_await std::move(pause);
        // A cancel that came while the wake-up was on its way still counts.
        const auto state = co_await asio::this_coro::cancellation_state;
        if (!slept || state.cancelled() != asio::cancellation_type::none) co_return;
        // The window may have closed, or replaced the store the typing was meant for.
        if (!window || !store || window->store_ != store.data()) co_return;
        store->setFilter(window->filterStore_->query());
    }(this, store_, setup_.timekeeper));
}

void WindowModel::applySearchNow() {
    searchTask_.cancel();
    applyFilter();
}

void WindowModel::pivotSearch(const std::string& value, bool adding) {
    searchModel_->load(value, !adding);
    filterStore_->setSearchText(searchModel_->queryText());
    applySearchNow();
}

// --- Live and device capture.

void WindowModel::startLiveCapture() {
    if (activeSource_.kind == SourceRef::Kind::device) return captureDevice(activeSource_);
    const LiveSourceSpec spec = LiveSourceSpec::forSource(activeSource_).value_or(LiveSourceSpec::thisMac());
    startLive(spec);
    AppLog::ui().info("started live capture (" + activeSource_.id + ")");
}

void WindowModel::startLive(const LiveSourceSpec& spec) {
    setSearchDescriptor(SourceDescriptor::console());
    applyFilter();
    if (sources_.live()) {
        // A capture that ended by itself counts as active; one the user paused stays paused.
        const bool active = sources_.live()->isRunning() || sourceOffline_;
        sources_.live()->stop();
        sources_.live()->discard();
        // Rows of the old target never mix with the new one's; a failed clear shows as the
        // store's own unavailable state, and its cause in the log.
        if (const auto cleared = store_->clear(); !cleared)
            AppLog::store().error("clear: could not make the new target's log store: " + cleared.error().message());
        sources_.live()->reconfigure(spec);
        setSourceOffline(false);
        if (active) sources_.live()->start(CaptureLevel::debug);
    } else {
        sources_.setLive(setup_.makeLive(store_->path(), spec));
        setSourceOffline(false);
        sources_.live()->start(CaptureLevel::debug);
    }
    sources_.live()->session().setMaxBytes(storageByteLimit());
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
        if (!window || window->closed_ || window->activeSource_.id != device.id || !(window->mode_ == asked))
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
    setSourceOffline(true);
    if (activeSource_.kind != SourceRef::Kind::device || !sources_.live() || !sources_.live()->endReason()) return;
    // The reader stored its last rows before the end was reported; the poll may not have seen them.
    store_->refresh();
    if (store_->totalCount() != 0) return;
    sheets_.setDeviceError("Could not capture " + activeSource_.name + ": " + *sources_.live()->endReason());
}

// --- Utilities.

void WindowModel::openFilePanel() {
    const bool automotive = setup_.product->config().opensDLTFiles;
    const auto request =
        SourceRegistry::openFileRequest(automotive ? SourceRegistry::Panel::automotive : SourceRegistry::Panel::standard);
    const auto picked = setup_.filePicker->pick(dialogParent_, request);
    if (!picked || picked->empty()) return;
    openFile(picked->front());
}

void WindowModel::autoConnectAndroid() {
    const QPointer<WindowModel> window(this);
    WindowSources::AutoConnectWindow target{
        QPointer<QObject>(this),
        [window] { return window && !window->closed_ && WindowModes::kindOf(window->mode_) == WindowMode::chooser; },
        [window](const std::string& serial) {
            if (window) window->connectAndroid(serial);
        },
    };
    GuiActor::spawn(WindowSources::autoConnectAndroid(std::move(target), setup_.adbHost, setup_.adbPort));
}
