/*
 * Keeps one window's store, search state and sources in step. Source changes arrive through the
 * callbacks given to the source set and go out as signals. Search text reaches the store through
 * the filter store's query, either at once or after a delay. A change of source follows one order:
 * the old sources are let go of, another store is shown, then descriptors and filter are set on
 * it, since the filter is applied to whichever store is shown at that moment.
 */
#include "Window/WindowLog.hpp"

#include <utility>

#include "Instances/AttachedInstance.hpp"
#include "LogView/LogStore.hpp"
#include "Platform/Timekeeper.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBarModel.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Support/Observed.hpp"
#include "Support/Settings.hpp"
#include "Support/StorageLimit.hpp"
#include "Window/RetireLater.hpp"
#include "Window/WindowParts.hpp"
#include "diagnostics/AppLog.hpp"

namespace {

/// Pause and Resume of a DLT or Android connection: a connection that still holds its socket
/// (its reader has not noticed the end yet) is left alone; start() does nothing then.
void toggleConnection(SocketSource& source) {
    // Asks whether the source runs, not whether it is connected: the choice is between stop() and
    // start() alone.
    if (source.isRunning()) source.stop();
    else source.start();
}

}  // namespace

WindowLog::WindowLog(const WindowParts& parts, std::function<void()> liveEnded)
    : parts_(parts),
      sources_({
          .changed = [this](WindowSourceSet::Slot slot) { noteSource(slot); },
          .capturingMayChange = [this] { noteCapturing(); },
          .liveEnded = std::move(liveEnded),
          .attachedStoreChanged = [this] { followAttachedStore(); },
      }),
      activeSource_(SourceRef::thisMac()) {
    // Comes first because store_ is null until then and store() dereferences it.
    setOwnStore(parts_.makeStore(SourceDescriptor::console()));
    filterStore_ = std::make_unique<FilterStore>(*parts_.settings, FilterStore::PickPolicy::local(*parts_.catalog));
    searchModel_ = std::make_shared<SearchBarModel>(SourceDescriptor::console());
    // Built after the filter store it is given. The members are declared in that order too, so the
    // pickers are destroyed before the filter store.
    pickers_ = std::make_unique<WindowPickers>(*filterStore_, *parts_.catalog, parts_.localApps,
                                               WindowPickers::Hooks{
                                                   .apply = [this] { applySearchNow(); },
                                                   .remoteChanged = [this] { Q_EMIT remoteWatchModelChanged(); },
                                                   .fileChanged = [this] { Q_EMIT fileAppModelChanged(); },
                                               });
    // Not run for the initial value.
    parts_.settings->observe(maxSizeKey, this, [this] {
        // The setting is shared, so this runs in each open window, whichever one changed it.
        Q_EMIT maxSizeGBChanged();
        applyStorageLimit(maxSizeGB());
    });
    connect(this, &WindowLog::isCapturingChanged, this, [this](bool capturing) { activity_.setHolding(capturing); });
}

// Defined here, where the types behind the unique_ptr members are complete; the header only
// declares some of them.
WindowLog::~WindowLog() = default;

// --- State.

void WindowLog::setActiveSource(SourceRef source) {
    if (Observed::assign(activeSource_, std::move(source))) Q_EMIT activeSourceChanged();
}

void WindowLog::setSourceOffline(bool offline) {
    if (Observed::assign(sourceOffline_, offline)) Q_EMIT sourceOfflineChanged(offline);
}

double WindowLog::maxSizeGB() const { return storageLimitGigabytes(*parts_.settings); }
int64_t WindowLog::storageByteLimit() const { return storageLimitBytes(maxSizeGB()); }

bool WindowLog::isCapturing() const { return sources_.isCapturing(); }

void WindowLog::noteCapturing() {
    // The source set reports that capturing may have changed. The signal goes out only when the
    // answer differs from the remembered one.
    if (Observed::assign(capturing_, isCapturing())) Q_EMIT isCapturingChanged(capturing_);
}

void WindowLog::noteSource(WindowSourceSet::Slot slot) {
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

// --- The store and the search over it.

void WindowLog::setOwnStore(std::shared_ptr<LogStore> store) {
    LogStore* const shown = store.get();
    // The comparison covers being handed the store already owned: that one must not be retired,
    // since it stays in use.
    if (auto old = std::exchange(ownStore_, std::move(store)); old && old.get() != shown) retireLater(std::move(old));
    retireLater(std::exchange(storeOwner_, nullptr));
    // The signal comes last, so that a slot reading store() gets the new one.
    if (Observed::assign(store_, shown)) Q_EMIT storeChanged();
}

void WindowLog::setBorrowedStore(LogStore& store, std::shared_ptr<QObject> owner) {
    retireLater(std::exchange(ownStore_, nullptr));
    // The same instance may come back with another store. Its owner is then kept, and only the
    // pointer below changes.
    if (storeOwner_ != owner) retireLater(std::exchange(storeOwner_, std::move(owner)));
    if (Observed::assign(store_, &store)) Q_EMIT storeChanged();
}

void WindowLog::discardStore() {
    // The object itself goes only when the next store takes its place.
    if (ownStore_) ownStore_->discard();
}

void WindowLog::replaceStore(const SourceDescriptor& descriptor) {
    discardStore();
    setOwnStore(parts_.makeStore(descriptor));
}

void WindowLog::setSearchDescriptor(const SourceDescriptor& descriptor) {
    searchModel_->setDescriptor(descriptor);
    filterStore_->setDescriptor(descriptor);
}

void WindowLog::resetSearchModel(const SourceDescriptor& descriptor) {
    auto old = std::exchange(searchModel_, std::make_shared<SearchBarModel>(descriptor));
    retireLater(std::move(old));
    Q_EMIT searchModelChanged();
}

void WindowLog::applyFilter() { store_->setFilter(filterStore_->query()); }

void WindowLog::scheduleSearchApply() {
    // Each call drops the waiting task and starts a new one, so a run of keystrokes less than 250
    // ms apart ends in one apply.
    searchTask_.cancel();
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine. Captures would live in the temporary lambda, gone before the coroutine resumes.
    searchTask_ = GuiActor::spawn(
        [](QPointer<WindowLog> log, QPointer<LogStore> store, Timekeeper* timekeeper) -> asio::awaitable<void> {
            auto pause = timekeeper->sleep(searchDelay);
            const bool slept = co_await std::move(pause);
            // A cancel that came while the wake-up was on its way still counts.
            const auto state = co_await asio::this_coro::cancellation_state;
            if (!slept || state.cancelled() != asio::cancellation_type::none) co_return;
            // The window may have closed, or replaced the store the typing was meant for.
            if (!log || !store || log->store_ != store.data()) co_return;
            // The query is read after the wait, so it holds the filter as it is now, not as it was
            // when the search was scheduled.
            store->setFilter(log->filterStore_->query());
        }(this, store_, parts_.timekeeper));
}

void WindowLog::applySearchNow() {
    // Otherwise a waiting search would set the filter a second time.
    searchTask_.cancel();
    applyFilter();
}

void WindowLog::pivotSearch(const std::string& value, bool adding) {
    // The second argument has the opposite sense of adding: true makes the tokens replace the
    // chips.
    searchModel_->load(value, !adding);
    // The filter store has to get the text before the apply, which takes its query from there.
    filterStore_->setSearchText(searchModel_->queryText());
    applySearchNow();
}

// --- The sources.

void WindowLog::followAttachedStore() {
    const std::shared_ptr<AttachedInstance>& instance = sources_.attached();
    if (!instance) return;
    // Comes before the filter work below, because applyFilter() acts on the store shown.
    if (store_ != &instance->store()) setBorrowedStore(instance->store(), instance);
    const SourceDescriptor& descriptor = instance->descriptor();
    // With the same descriptor id in both models only the store is switched, and the user's chips
    // and text stay.
    if (descriptor.id != searchModel_->descriptor().id || descriptor.id != filterStore_->descriptor().id) {
        // Another kind of source: its chips and text mean nothing here.
        resetSearchModel(descriptor);
        filterStore_->setDescriptor(descriptor);
        filterStore_->setSearchText("");
    }
    applyFilter();
}

void WindowLog::detachInstance() {
    if (!sources_.attached()) return;
    // A copy, not a reference: it keeps the instance alive after the source set lets go of it
    // below.
    const auto instance = sources_.attached();
    instance->close();
    // A store still on screen is left alone here; showHome() and close() discard it through store_
    // afterwards.
    if (&instance->store() != store_) instance->store().discard();
    sources_.setAttached(nullptr);
    filterStore_->restoreBundleFilter();
}

void WindowLog::releaseSources() {
    // The capture is stopped before its data is discarded, and the slot is emptied last.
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

void WindowLog::releaseConnections() {
    sources_.releaseConnections();
    pickers_->closeRemote();
}

void WindowLog::replaceConnection(const SourceDescriptor& descriptor) {
    // The connections go before the store they write into is replaced.
    releaseConnections();
    replaceStore(descriptor);
    setSearchDescriptor(descriptor);
    filterStore_->setProcessScope(std::nullopt);
}

void WindowLog::applyStorageLimit(double gigabytes) {
    // The cap is worked out once and handed to the sources present, running or not. The file
    // import is not among them.
    const int64_t limit = storageLimitBytes(gigabytes);
    if (sources_.live()) sources_.live()->session().setMaxBytes(limit);
    if (sources_.dlt()) sources_.dlt()->session().setMaxBytes(limit);
    if (sources_.android()) sources_.android()->session().setMaxBytes(limit);
    if (sources_.remote()) sources_.remote()->session().setMaxBytes(limit);
    if (sources_.attached()) sources_.attached()->setMaxBytes(limit);
}

void WindowLog::togglePause() {
    // The order decides which source the button acts on: an attached instance wins over any
    // connection, and a connection over the live capture.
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
        // A resumed capture starts without the offline mark left by the one before.
        setSourceOffline(false);
        sources_.live()->start(CaptureLevel::debug);
        AppLog::ui().info("Resumed log collection");
    }
}

// --- Coming on screen and going away.

void WindowLog::appeared() {
    // Set directly, without the signal, so the activity has to be told by hand on the next line.
    capturing_ = isCapturing();
    activity_.setHolding(capturing_);
}

void WindowLog::close() {
    // A closed window takes nothing more from the settings.
    disconnect(parts_.settings, nullptr, this, nullptr);
    searchTask_.cancel();
    activity_.setHolding(false);
    releaseSources();
    // Covers both an own and a borrowed store. A borrowed one is still alive here, since
    // storeOwner_ holds its instance although the source set has let go of it.
    store_->discard();
}

void WindowLog::showHome() {
    // A typed search still waiting applies to nothing: its store goes now.
    searchTask_.cancel();
    releaseSources();
    setSourceOffline(false);
    // The store shown may be an attached instance's, which detaching left to the window.
    store_->discard();
    // The new store has to be in place before applyFilter() below, or the cleared filter would go
    // to the discarded one.
    setOwnStore(parts_.makeStore(SourceDescriptor::console()));
    resetSearchModel(SourceDescriptor::console());
    filterStore_->setDescriptor(SourceDescriptor::console());
    filterStore_->setSearchText("");
    filterStore_->setProcessScope(std::nullopt);
    applyFilter();
    setActiveSource(SourceRef::thisMac());
}
