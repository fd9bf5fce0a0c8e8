#include "Instances/AttachedInstance.hpp"

#include "Platform/WallClock.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "Platform/Directories.hpp"
#include "Instances/InstanceClientConnection.hpp"
#include "Instances/InstanceFailure.hpp"
#include "Instances/InstanceLogText.hpp"
#include "LogView/LogStore.hpp"
#include "Support/Observed.hpp"
#include "capture/CaptureSession.hpp"
#include "diagnostics/AppLog.hpp"
#include "instance/InstanceRowDecoder.hpp"
#include "store/EventStore.hpp"

namespace {

using LinkKind = AttachedInstance::Link::Kind;
using RestartReason = AttachedInstance::Restart::Reason;

constexpr auto storePoll = std::chrono::milliseconds(50);
constexpr auto drainPoll = std::chrono::milliseconds(5);
constexpr auto catchUpPoll = std::chrono::milliseconds(50);
constexpr auto waitingDelay = std::chrono::seconds(1);

/// Empties `store` for the instance at `origin`; a store that could not be made again is logged
/// with its cause (the store then shows itself unavailable). Whether it was.
bool clearStore(LogStore& store, const std::string& origin) {
    const auto cleared = store.clear();
    if (!cleared)
        AppLog::instance().error(
            fmt::format("attach: clear of {}: could not make the store again: {}", origin, cleared.error().message()));
    return cleared.has_value();
}

/// The peer's counts are added without overflow: a hostile or broken instance can send any
/// 64-bit value, and signed overflow is undefined.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t totalOf(const InstanceStatus& status) { return saturatingAdd(status.rows, status.purgedRows); }

double seconds(Timekeeper::Duration duration) { return std::chrono::duration<double>(duration).count(); }

asio::awaitable<bool> cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

void deleteStore(LogStore* store) {
    // Views may still hold the old store until they hear of the new one.
    if (store) store->deleteLater();
}

/// A pause that a cancelled task ends early instead of throwing out of.
asio::awaitable<bool> pauseFor(Timekeeper& timekeeper, Timekeeper::Duration duration) {
    std::exception_ptr failure;
    try {
        auto sleeping = timekeeper.sleep(duration);
        co_return co_await std::move(sleeping);
    } catch (...) {
        failure = std::current_exception();
    }
    InstanceFailure::endedPause(failure, "attach: pause");
    co_return false;
}

InstanceHeaderText::Link headerLink(const AttachedInstance::Link& link) {
    using Shown = InstanceHeaderText::Link;
    switch (link.kind) {
        case LinkKind::reconnecting: return Shown::reconnecting(link.since);
        case LinkKind::gone: return Shown::gone(link.since);
        case LinkKind::failed: return Shown::failed(link.text);
        case LinkKind::connecting: return Shown::connecting();
        case LinkKind::waiting: return Shown::waiting();
        case LinkKind::loading: return Shown::loading();
        case LinkKind::live: return Shown::live();
        case LinkKind::paused: return Shown::paused();
    }
    return Shown::connecting();
}

InstanceHeaderText::Restart::Reason headerReason(RestartReason reason) {
    using Shown = InstanceHeaderText::Restart::Reason;
    switch (reason) {
        case RestartReason::cleared: return Shown::cleared;
        case RestartReason::replaced: return Shown::replaced;
        case RestartReason::whileAway: return Shown::whileAway;
        case RestartReason::anotherInstance: return Shown::anotherInstance;
    }
    return Shown::whileAway;
}

/// Cancels a task when the scope that started it ends, however it ends.
struct CancelOnExit {
    GuiActor::Task task;
    ~CancelOnExit() { task.cancel(); }
};

}  // namespace

std::string_view AttachedInstance::Restart::rawValue(RestartReason reason) {
    switch (reason) {
        case RestartReason::cleared: return "cleared";
        case RestartReason::replaced: return "replaced";
        case RestartReason::whileAway: return "whileAway";
        case RestartReason::anotherInstance: return "anotherInstance";
    }
    return "whileAway";
}

std::optional<AttachedInstance::Restart::Reason> AttachedInstance::Restart::reasonNamed(std::string_view raw) {
    for (auto r : {RestartReason::cleared, RestartReason::replaced, RestartReason::whileAway, RestartReason::anotherInstance})
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

AttachedInstance::Setup AttachedInstance::Setup::standard() {
    Setup setup;
    setup.connector = &InstanceClientConnection::connect<Connection>;
    setup.timekeeper = &Timekeeper::boot();
    setup.now = &::wallNow;
    return setup;
}

AttachedInstance::AttachedInstance(const InstanceAttachment& attachment, int64_t maxBytes, Setup setup, QObject* parent)
    : QObject(parent),
      origin_(attachment.origin),
      thisMac_(attachment.thisMac),
      status_(attachment.status),
      store_(nullptr, &deleteStore),
      descriptor_(SourceDescriptor::console()),
      endpoint_(attachment.endpoint),
      key_(attachment.key),
      maxBytes_(maxBytes),
      connector_(setup.connector ? std::move(setup.connector) : Connector(&InstanceClientConnection::connect<Connection>)),
      timekeeper_(setup.timekeeper ? *setup.timekeeper : Timekeeper::boot()),
      now_(setup.now ? std::move(setup.now) : WallClock(&::wallNow)),
      home_(Directories::home()),
      self_(std::make_shared<AttachedInstance*>(this)) {
    beganAt_ = timekeeper_.now();
    reported_ = beganAt_;
    if (const auto* known = knownDescriptor(status_.source)) descriptor_ = *known;
    makeStore();

    // Every field the header reads notifies; the header then tells only when its words changed.
    for (auto changed : {&AttachedInstance::statusChanged, &AttachedInstance::linkChanged,
                         &AttachedInstance::lostChanged, &AttachedInstance::restartChanged,
                         &AttachedInstance::clearedAtChanged, &AttachedInstance::stoppedAtChanged,
                         &AttachedInstance::storeEndedChanged})
        connect(this, changed, this, &AttachedInstance::noteHeader);
    connect(this, &AttachedInstance::storeChanged, this, [this] {
        watchStoreCount();
        noteHeader();
    });
    watchStoreCount();
    header_ = headerText();
}

AttachedInstance::~AttachedInstance() {
    self_.reset();  // capture runs that end later find the window gone
    stopped_ = true;
    watch_.cancel();
    cancelNap();
    if (client_) client_->close();
}

void AttachedInstance::makeStore() {
    store_.reset(new LogStore(LogStore::sessionPath(), storePoll, descriptor_));
    session_ = std::make_unique<CaptureSession>(store_->path(), descriptor_);
    session_->setMaxBytes(maxBytes_);
}

void AttachedInstance::watchStoreCount() {
    disconnect(storeCount_);  // a replaced store may still poll until it is deleted
    storeCount_ = connect(store_.get(), &LogStore::totalCountChanged, this, &AttachedInstance::noteHeader);
}

InstanceHeaderText AttachedInstance::headerText() const {
    InstanceHeaderText::Input input;
    input.status = status_;
    input.origin = origin_;
    input.thisMac = thisMac_;
    input.link = headerLink(link_);
    input.windowRows = store_->totalCount();
    input.lastRow = lastRow();
    input.lost = lost_;
    if (restart_) input.restart = InstanceHeaderText::Restart{headerReason(restart_->reason), restart_->at};
    input.clearedAt = clearedAt_;
    input.stoppedAt = stoppedAt_;
    input.storeEnded = storeEnded_;
    return InstanceHeaderText::make(input, home_);
}

void AttachedInstance::noteHeader() {
    if (Observed::assign(header_, headerText())) Q_EMIT headerTextChanged();
}

const SourceDescriptor* AttachedInstance::knownDescriptor(std::string_view source) {
    return SourceDescriptor::builtIn(source);
}

void AttachedInstance::log(std::string_view text) { AppLog::instance().info(fmt::format("attach: {}", text)); }

void AttachedInstance::setMaxBytes(int64_t bytes) {
    maxBytes_ = bytes;
    session_->setMaxBytes(bytes);
}

int64_t AttachedInstance::rowsHere() {
    store_->refresh();
    return store_->totalCount();
}

int64_t AttachedInstance::lastRow() const {
    if (storeEnded_) return 0;
    if (stream_)
        if (const auto at = stream_->position()) return at->row;
    return position_ ? position_->row : 0;
}

// --- The user's actions.

void AttachedInstance::start() {
    if (task_.valid() || stopped_) return;
    auto loop = [](QPointer<AttachedInstance> self) -> asio::awaitable<void> {
        if (self) co_await self->run();
    };
    task_ = GuiActor::spawn(loop(QPointer<AttachedInstance>(this)));
}

void AttachedInstance::closeClient() {
    if (!client_) return;
    interrupted_ = true;
    client_->close();
}

void AttachedInstance::cancelNap() {
    if (nap_) nap_->emit(asio::cancellation_type::terminal);
}

void AttachedInstance::close() {
    if (stopped_) return;
    stopped_ = true;
    closeClient();
    cancelNap();
    int64_t row = 0;
    if (stream_ && stream_->position())
        row = stream_->position()->row;
    else if (position_)
        row = position_->row;
    log(fmt::format("closed {} here={} row={}", origin_.logText(), rowsHere(), row));
}

void AttachedInstance::pause() {
    if (parked_ || stopped_) return;
    setParked(Link::paused());
    if (client_) setLink(Link::paused());
    log(fmt::format("paused {} here={}", origin_.logText(), rowsHere()));
    closeClient();
    cancelNap();
}

void AttachedInstance::follow() {
    if (!parked_ || stopped_) return;
    setParked(std::nullopt);
    setLink(Link::connecting());
    closeClient();
    cancelNap();
    log(fmt::format("following again {}", origin_.logText()));
}

asio::awaitable<bool> AttachedInstance::clear() {
    if (stopped_) co_return true;
    QPointer<AttachedInstance> self(this);
    clearing_ = true;
    if (client_)
        client_->close();  // the loop finishes the clear when the attempt returns
    else
        finishClear();
    while (self && clearing_ && !stopped_) {
        auto pausing = pauseFor(timekeeper_, drainPoll);
        co_await std::move(pausing);
    }
    if (!self) co_return false;
    co_return !store_->storeUnavailable();
}

void AttachedInstance::finishClear() {
    clearing_ = false;
    setLost(0);
    setRestart(std::nullopt);
    complete_ = -1;
    setClearedAt(wallNow());
    const bool ok = clearStore(*store_, origin_.logText());
    log(fmt::format("cleared {} row={} ok={}", origin_.logText(), position_ ? position_->row : 0, InstanceLogText::flag(ok)));
}

void AttachedInstance::fail(const std::string& text) {
    setParked(Link::failed(text));
    setLink(Link::failed(text));
    AppLog::instance().error(fmt::format("attach: cannot show {}: {}", origin_.logText(), text));
}

// --- The loop.

asio::awaitable<void> AttachedInstance::nap(Timekeeper::Duration duration) {
    QPointer<AttachedInstance> self(this);
    const std::string where = "attach: nap " + origin_.logText();
    auto signal = std::make_shared<asio::cancellation_signal>();
    nap_ = signal;
    auto sleeping = timekeeper_.sleep(duration);
    try {
        auto bound = asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable);
        const auto executor = GuiActor::executor();
        auto napping = asio::co_spawn(executor, std::move(sleeping), std::move(bound));
        co_await std::move(napping);
    } catch (...) {
        // A cut nap ends like a finished one.
        InstanceFailure::endedPause(std::current_exception(), where);
    }
    if (self && nap_ == signal) nap_.reset();
}

asio::awaitable<void> AttachedInstance::run() {
    QPointer<AttachedInstance> self(this);
    while (self && !stopped_) {
        if (parked_ && *parked_ != Link::paused()) {
            setLink(*parked_);
            co_await nap(parkedNap);
            continue;
        }
        const auto started = timekeeper_.now();
        followed_ = false;
        interrupted_ = false;
        auto attempting = attempt();
        const auto outcome = co_await std::move(attempting);
        if (!self) co_return;
        // The user's actions during the attempt come first.
        if (stopped_) break;
        if (clearing_) {
            finishClear();
            continue;
        }
        if (interrupted_) continue;
        auto deciding = afterAttempt(outcome, timekeeper_.now() - started);
        co_await std::move(deciding);
    }
}

asio::awaitable<AttachedInstance::Outcome> AttachedInstance::attempt() {
    QPointer<AttachedInstance> self(this);
    const std::string origin = origin_.logText();
    Outcome outcome;
    std::shared_ptr<Connection> client;
    try {
        auto connecting = connector_(endpoint_, key_, timeout);
        client = co_await std::move(connecting);
    } catch (...) {
        outcome.failure = InstanceFailure::asInstanceError(std::current_exception(), "attach: connect " + origin);
    }
    if (!self || !client) {
        if (client) client->close();
        co_return outcome;
    }
    outcome.connected = true;
    if (stopped_) {
        client->close();
        co_return outcome;
    }
    client_ = client;
    try {
        auto attaching = attach(client);
        outcome.end = co_await std::move(attaching);
    } catch (...) {
        outcome.failure = InstanceFailure::asInstanceError(std::current_exception(), "attach: " + origin);
    }
    client->close();
    if (self) client_.reset();
    co_return outcome;
}

asio::awaitable<void> AttachedInstance::afterAttempt(Outcome outcome, Timekeeper::Duration elapsed) {
    if (outcome.failure) {
        switch (outcome.failure->kind) {
            case InstanceError::Kind::wrongKey:
                fail("The key Lumivane holds no longer opens this instance.");
                co_return;
            case InstanceError::Kind::unsupportedVersion:
                fail("The instance speaks a newer protocol. Update Lumivane to see it.");
                co_return;
            case InstanceError::Kind::refused:
                fail("The instance turned the request down. Update Lumivane or the tool, whichever is older.");
                co_return;
            default: break;
        }
        auto waiting = retryAfter(outcome.failure, outcome.connected, elapsed);
        co_await std::move(waiting);
        co_return;
    }
    const End ended = outcome.end.value_or(End::disconnected);
    if (ended == End::replaced) {
        fail("Another request took the connection over.");
    } else if (ended == End::failed) {
        std::string text = "Lumivane cannot read this instance's log.";
        if (!knownDescriptor(status_.source))
            text += " It holds a kind of log this version does not know: update Lumivane.";
        fail(text);
    } else {
        auto waiting = retryAfter(std::nullopt, true, elapsed);
        co_await std::move(waiting);
    }
}

asio::awaitable<AttachedInstance::End> AttachedInstance::attach(std::shared_ptr<Connection> client) {
    QPointer<AttachedInstance> self(this);
    auto asking = client->status(timeout);
    InstanceStatus fresh = co_await std::move(asking);
    if (!self) co_return End::disconnected;
    if (connected_ && fresh.name != status_.name) restarting_ = RestartReason::anotherInstance;
    apply(fresh);
    if (connected_ && !lostAt_) {
        log(fmt::format("connected again {} instance={} holds={}", origin_.logText(), fresh.name, fresh.rows));
    } else if (connected_) {
        log(fmt::format("reconnected {} instance={} after={:.2f}s attempts={} holds={}", origin_.logText(), fresh.name,
                        seconds(timekeeper_.now() - *lostAt_), failures_ + 1, fresh.rows));
    } else {
        log(fmt::format("opened {} instance={} source={} capturing={} level={} holds={} thisMac={}", origin_.logText(),
                        fresh.name, fresh.source, InstanceLogText::flag(fresh.capturing), fresh.level.value_or("-"), fresh.rows,
                        InstanceLogText::flag(thisMac_)));
    }
    connected_ = true;
    lostAt_.reset();
    // Each value in a statement of its own: g++ 12 mishandles temporaries of a coroutine's
    // full-expressions that hold other coroutines.
    auto watching = watchStatus(self, client);
    CancelOnExit statusWatch;
    statusWatch.task = GuiActor::spawn(std::move(watching));

    for (;;) {
        const bool paused = isPaused();
        auto asking = client->rows(LumivaneLogLevel::Trace, paused ? nothingFilter : "", position_, timeout);
        auto stream = co_await std::move(asking);
        if (!self) co_return End::disconnected;
        if (paused) setLink(Link::paused());
        auto checking = waitingCheck(self, stream);
        CancelOnExit waiting;
        waiting.task = GuiActor::spawn(std::move(checking));
        auto pumping = pump(stream, paused);
        const End end = co_await std::move(pumping);
        if (!self) co_return end;
        waiting.task.cancel();
        if (!paused)
            if (auto at = stream->position()) position_ = std::move(at);
        noteHeader();
        if (end != End::cleared && end != End::deleted) co_return end;

        restarting_ = end == End::cleared ? RestartReason::cleared : RestartReason::replaced;
        setStoreEnded(true);
        endedAt_ = wallNow();
        if (stopped_ || isPaused() != paused || clearing_) co_return end;
        if (!paused) setLink(Link::loading());
        log(fmt::format("store ended {} reason={} here={}", origin_.logText(), end == End::cleared ? "cleared" : "deleted",
                        rowsHere()));
        const std::string where = "attach: status " + origin_.logText();
        try {
            auto again = client->status(timeout);
            auto answer = co_await std::move(again);
            if (self) apply(answer);
        } catch (...) {
            // The next rows request tells whether the connection still holds.
            (void)InstanceFailure::asInstanceError(std::current_exception(), where);
        }
        if (!self) co_return end;
    }
}

asio::awaitable<void> AttachedInstance::retryAfter(std::optional<InstanceError> failure, bool connectedNow,
                                                   Timekeeper::Duration elapsed) {
    const std::string reason = failure ? failure->shown() : "closed";
    if (!lostAt_) lostAt_ = timekeeper_.now();
    if (followed_) {
        failures_ = 0;
        setLink(Link::reconnecting(wallNow()));
        log(fmt::format("connection lost {} row={} here={} reason={}", origin_.logText(), position_ ? position_->row : 0,
                        rowsHere(), reason));
        if (elapsed < retry) co_await nap(retry);
        co_return;
    }
    failures_ = connectedNow ? 0 : failures_ + 1;
    AppLog::instance().debug(
        fmt::format("attach: no connection {} attempt={} reason={}", origin_.logText(), failures_, reason));
    const double since =
        link_.kind == LinkKind::reconnecting || link_.kind == LinkKind::gone ? link_.since : wallNow();
    if (thisMac_ && failures_ >= 2) {
        if (link_.kind != LinkKind::gone)
            log(fmt::format("instance quit {} here={} attempts={} reason={}", origin_.logText(), rowsHere(), failures_,
                            reason));
        setLink(Link::gone(since));
    } else if (connected_) {
        setLink(Link::reconnecting(since));
    } else if (failures_ >= 2) {
        if (link_.kind == LinkKind::connecting)
            log(fmt::format("no connection {} attempts={} reason={}", origin_.logText(), failures_, reason));
        setLink(Link::reconnecting(since));
    }
    co_await nap(retry);
}

// --- The row pump.

asio::awaitable<AttachedInstance::End> AttachedInstance::pump(std::shared_ptr<InstanceRowStream> stream, bool paused) {
    QPointer<AttachedInstance> self(this);
    if (!paused) stream_ = stream;
    noteHeader();
    End end = End::disconnected;
    // A paused window's pipes, held unread until the stream ends: a closed one would make the
    // stream's next write fail, and the window with it.
    std::vector<UniqueFd> unread;
    auto events = stream->events();
    for (;;) {
        auto next = events.next();
        auto event = co_await std::move(next);
        if (!event) break;
        if (!self) co_return end;  // a pipe in the event closes with it
        if (auto* start = std::get_if<InstanceRowStream::Start>(&*event)) {
            if (paused)
                hold(*start);
            else
                begin(*start, stream);
        } else if (auto* rows = std::get_if<InstanceRowStream::Rows>(&*event)) {
            // A closing window lets the pipe close unread with the event.
            if (!stopped_ && paused)
                unread.push_back(std::move(rows->fd));
            else if (!stopped_)
                startRun(rows->fd.release());
        } else if (auto* lost = std::get_if<InstanceRowStream::Lost>(&*event)) {
            if (!paused) {
                setLost(saturatingAdd(lost_, lost->rows));
                log(fmt::format("rows lost {} rows={} total={}", origin_.logText(), lost->rows, lost_));
            }
        } else {
            end = std::get<End>(*event);
        }
        noteHeader();  // the stream's position may have moved without any field changing
    }
    if (!self) co_return end;
    watch_.cancel();
    while (self && draining_ > 0 && !(co_await cancelled())) {
        auto pausing = pauseFor(timekeeper_, drainPoll);
        co_await std::move(pausing);
    }
    co_return end;
}

void AttachedInstance::startRun(int fd) {
    ++draining_;
    std::weak_ptr<AttachedInstance*> weak = self_;
    auto finished = [weak] {
        asio::post(GuiActor::executor(), [weak] {
            if (auto self = weak.lock()) --(*self)->draining_;
        });
    };
    session_->run(fd, [] { return std::make_unique<InstanceRowDecoder>(); }, std::move(finished));
}

void AttachedInstance::hold(const InstanceRowStream::Start& start) {
    if (stopped_ || !isPaused()) return;
    followed_ = true;
    failures_ = 0;
    if (position_ && !start.resumed) setStoreEnded(true);
    log(fmt::format("holding {} resumed={} row={} here={}", origin_.logText(), InstanceLogText::flag(start.resumed),
                    position_ ? position_->row : 0, rowsHere()));
}

void AttachedInstance::begin(const InstanceRowStream::Start& start, const std::shared_ptr<InstanceRowStream>& stream) {
    if (stopped_) return;
    followed_ = true;
    failures_ = 0;
    const SourceDescriptor& incoming = start.descriptor ? *start.descriptor : SourceDescriptor::console();
    if (!start.resumed) {
        if (incoming.id == descriptor_.id) {
            if (begun_) clearStore(*store_, origin_.logText());
        } else {
            store_->discard();
            setDescriptor(incoming);
            makeStore();
            Q_EMIT storeChanged();
        }
        if (begun_) {
            setRestart(Restart{restarting_, endedAt_.value_or(wallNow())});
            log(fmt::format("started over {} reason={} source={}", origin_.logText(), Restart::rawValue(restarting_),
                            incoming.id));
        }
        setLost(0);
        setClearedAt(std::nullopt);
    }
    begun_ = true;
    setStoreEnded(false);
    endedAt_.reset();
    restarting_ = RestartReason::whileAway;
    complete_ = -1;
    base_ = rowsHere();
    beganAt_ = timekeeper_.now();
    reported_ = beganAt_;
    target_ = totalOf(status_);
    const int64_t after = start.resumed && position_ ? position_->row : 0;
    log(fmt::format("stream began {} source={} resumed={} after={} target={}", origin_.logText(), incoming.id,
                    InstanceLogText::flag(start.resumed), after, target_));
    const auto at = stream->position();
    if ((at ? at->row : 0) >= target_) {
        goLive(stream);
    } else {
        setLink(Link::loading());
        watch_.cancel();
        watch_ = GuiActor::spawn(loadingWatch(QPointer<AttachedInstance>(this), stream));
    }
}

void AttachedInstance::goLive(const std::shared_ptr<InstanceRowStream>& stream) {
    if (stream != stream_ || stopped_ || parked_) return;
    setLink(Link::live());
    log(fmt::format("loaded {} received={} seconds={:.2f} here={} holds={}", origin_.logText(), stream->received().rows,
                    seconds(timekeeper_.now() - beganAt_), rowsHere(), status_.rows));
}

void AttachedInstance::noteWaiting(const std::shared_ptr<InstanceRowStream>& stream) {
    if (stream != stream_ || stream->position() || stopped_ || parked_) return;
    setLink(Link::waiting());
    log(fmt::format("waiting {} (the instance has not begun to send a log)", origin_.logText()));
}

asio::awaitable<void> AttachedInstance::loadingWatch(QPointer<AttachedInstance> self,
                                                     std::shared_ptr<InstanceRowStream> stream) {
    for (;;) {
        if (co_await cancelled()) co_return;
        const auto at = stream->position();
        if (!self) co_return;
        if ((at ? at->row : 0) >= self->target_) break;
        auto pausing = pauseFor(self->timekeeper_, catchUpPoll);
        co_await std::move(pausing);
    }
    if (co_await cancelled()) co_return;
    if (self) self->goLive(stream);
}

asio::awaitable<void> AttachedInstance::waitingCheck(QPointer<AttachedInstance> self,
                                                     std::shared_ptr<InstanceRowStream> stream) {
    if (!self) co_return;
    auto pausing = pauseFor(self->timekeeper_, waitingDelay);
    co_await std::move(pausing);
    if (co_await cancelled()) co_return;
    if (self) self->noteWaiting(stream);
}

// --- The status watch.

asio::awaitable<void> AttachedInstance::watchStatus(QPointer<AttachedInstance> self, std::shared_ptr<Connection> client) {
    if (!self) co_return;
    Timekeeper::Duration interval = self->poll;
    for (;;) {
        if (co_await cancelled() || !self) co_return;
        auto pausing = pauseFor(self->timekeeper_, interval);
        co_await std::move(pausing);
        if (co_await cancelled() || !self) co_return;
        const double limit = self->timeout;
        const auto t0 = self->timekeeper_.now();
        try {
            auto asking = client->status(limit);
            auto fresh = co_await std::move(asking);
            if (co_await cancelled() || !self) co_return;
            self->apply(fresh);
            const auto trip = self->timekeeper_.now() - t0;
            interval = std::min(self->patience, std::max(self->poll, 10 * trip));
        } catch (...) {
            const auto error = InstanceFailure::asInstanceError(std::current_exception(), "attach: status watch");
            if (error.kind != InstanceError::Kind::timeout || !self) co_return;
            interval = self->patience;
        }
    }
}

void AttachedInstance::apply(const InstanceStatus& fresh) {
    const InstanceStatus old = status_;
    setStatus(fresh);
    if (connected_ && fresh.capturing != old.capturing) {
        const char* word = fresh.capturing ? "started" : "stopped";
        setStoppedAt(fresh.capturing ? std::nullopt : std::optional<double>(wallNow()));
        log(fmt::format("capture {} {} source={} level={} holds={}", word, origin_.logText(), fresh.source,
                        fresh.level.value_or("-"), fresh.rows));
    }
    const int64_t total = totalOf(fresh);
    if (link_.kind == LinkKind::loading) target_ = total;
    if (link_.kind != LinkKind::live) return;
    const int64_t streamRows = stream_ ? stream_->received().rows : 0;
    if (fresh.capturing) {
        const auto now = timekeeper_.now();
        if (now - reported_ >= report) {
            reported_ = now;
            log(fmt::format("following {} here={} holds={} stream={} lost={}", origin_.logText(), rowsHere(), fresh.rows,
                            streamRows, lost_));
        }
        return;
    }
    const auto at = stream_ ? stream_->position() : std::nullopt;
    if ((at ? at->row : -1) < total || total == complete_) return;
    const int64_t here = rowsHere();
    if (stream_ && here - base_ == streamRows) {
        complete_ = total;
        log(fmt::format("complete {} here={} holds={} lost={}", origin_.logText(), here, fresh.rows, lost_));
    }
}

// --- Observed fields.

void AttachedInstance::setStatus(InstanceStatus value) {
    if (Observed::assign(status_, std::move(value))) Q_EMIT statusChanged();
}
void AttachedInstance::setLink(Link value) {
    if (Observed::assign(link_, std::move(value))) Q_EMIT linkChanged();
}
void AttachedInstance::setDescriptor(const SourceDescriptor& value) {
    // Descriptors are compared by id.
    if (descriptor_.id == value.id) return;
    descriptor_ = value;
    Q_EMIT descriptorChanged();
}
void AttachedInstance::setLost(int64_t value) {
    if (Observed::assign(lost_, value)) Q_EMIT lostChanged();
}
void AttachedInstance::setRestart(std::optional<Restart> value) {
    if (Observed::assign(restart_, std::move(value))) Q_EMIT restartChanged();
}
void AttachedInstance::setClearedAt(std::optional<double> value) {
    if (Observed::assign(clearedAt_, value)) Q_EMIT clearedAtChanged();
}
void AttachedInstance::setStoppedAt(std::optional<double> value) {
    if (Observed::assign(stoppedAt_, value)) Q_EMIT stoppedAtChanged();
}
void AttachedInstance::setStoreEnded(bool value) {
    if (Observed::assign(storeEnded_, value)) Q_EMIT storeEndedChanged();
}
void AttachedInstance::setParked(std::optional<Link> value) {
    if (Observed::assign(parked_, std::move(value))) Q_EMIT parkedChanged();
}
