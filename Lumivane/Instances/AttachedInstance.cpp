/*
 * Runs one window's attachment to an instance as a coroutine that connects, follows and naps in
 * turn. User actions, finished waits and ended attempts all become events for step(), which stores
 * the state that AttachedLoop::next() returns, carries out the effects on the whole window and
 * hands the rest back to its caller. Control goes from run() through attempt() and attach() to the
 * row pump, then back up as an Outcome. position_ outlives each connection, so the next rows
 * request resumes after the last row taken. The observed fields signal their changes, and those
 * signals rebuild the header text.
 */
#include "Instances/AttachedInstance.hpp"

#include "Platform/WallClock.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "Platform/Directories.hpp"
#include "Instances/AttachedInstanceShared.hpp"
#include "Instances/InstanceClientConnection.hpp"
#include "Instances/InstanceFailure.hpp"
#include "Instances/InstanceTexts.hpp"
#include "LogView/LogStore.hpp"
#include "Support/Observed.hpp"
#include "capture/CaptureSession.hpp"
#include "diagnostics/AppLog.hpp"

namespace {

using LinkKind = AttachedInstance::Link::Kind;
using RestartReason = AttachedInstance::Restart::Reason;

constexpr auto storePoll = std::chrono::milliseconds(50);

void deleteStore(LogStore* store) {
    // Views may still hold the old store until they hear of the new one.
    if (store) store->deleteLater();
}

// Three kinds carry data across: the start time for reconnecting and gone, and the message for
// failed. The others are bare states.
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
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is left out.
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

// Translates the stream's way of ending into the loop's own type, which keeps AttachedLoop free of
// this mapping. A value outside the enumerators counts as a lost connection.
AttachedLoop::End loopEnd(InstanceRowStream::End end) {
    using End = InstanceRowStream::End;
    switch (end) {
    case End::cleared: return AttachedLoop::End::cleared;
    case End::deleted: return AttachedLoop::End::deleted;
    case End::replaced: return AttachedLoop::End::replaced;
    case End::disconnected: return AttachedLoop::End::disconnected;
    case End::failed: return AttachedLoop::End::failed;
    }
    return AttachedLoop::End::disconnected;
}

/// Cancels a task when the scope that started it ends, however it ends.
struct CancelOnExit {
    GuiActor::Task task;
    ~CancelOnExit() { task.cancel(); }
};

}  // namespace

AttachedInstance::Setup AttachedInstance::Setup::standard() {
    Setup setup;
    setup.connector = &InstanceClientConnection::connect<Connection>;
    setup.timekeeper = &Timekeeper::boot();
    setup.now = &::wallNow;
    return setup;
}

// A seam left empty in `setup` falls back to the app's own, so a caller may replace just one of
// them. Nothing connects here; that waits for start().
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
      connector_(setup.connector ? std::move(setup.connector)
                                 : Connector(&InstanceClientConnection::connect<Connection>)),
      timekeeper_(setup.timekeeper ? *setup.timekeeper : Timekeeper::boot()),
      now_(setup.now ? std::move(setup.now) : WallClock(&::wallNow)),
      home_(Directories::home()),
      self_(std::make_shared<AttachedInstance*>(this)) {
    loop_.thisMac = thisMac_;
    beganAt_ = timekeeper_.now();
    reported_ = beganAt_;
    // Has to come before makeStore(), which builds both the store and the session from
    // descriptor_. An unknown source keeps the console descriptor set above.
    if (const auto* known = knownDescriptor(status_.source)) descriptor_ = *known;
    makeStore();

    // Every field the header reads notifies; the header then tells only when its words changed.
    for (auto changed :
         {&AttachedInstance::statusChanged, &AttachedInstance::linkChanged, &AttachedInstance::lostChanged,
          &AttachedInstance::restartChanged, &AttachedInstance::clearedAtChanged, &AttachedInstance::stoppedAtChanged,
          &AttachedInstance::storeEndedChanged})
        connect(this, changed, this, &AttachedInstance::noteHeader);
    // The count connection belongs to one store object, so it has to move to the new store as well
    // as the header being rebuilt.
    connect(this, &AttachedInstance::storeChanged, this, [this] {
        watchStoreCount();
        noteHeader();
    });
    watchStoreCount();
    // The baseline for headerTextChanged(): the first notice is sent when the words differ from
    // these.
    header_ = headerText();
}

AttachedInstance::~AttachedInstance() {
    self_.reset();  // capture runs that end later find the window gone
    // Stopped for the tasks still running; the close's effects are done below, without its log line.
    loop_ = AttachedLoop::next(loop_, AttachedLoop::Close{}).state;
    // The run() coroutine is not cancelled here. Cutting its nap and closing its client end the
    // wait it may be in, and its QPointer is null when it looks again.
    watch_.cancel();
    cancelNap();
    if (client_) client_->close();
}

// The session writes to the store's path, so the two are always made together. The byte cap
// belongs to the session and has to be given to each new one. The caller sends storeChanged(),
// because the constructor also comes through here before anyone listens.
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
    // The count as the store last had it. The refresh that rowsHere() makes is left out, so
    // building the header does not change the store.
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

// The current stream's position goes first because position_ is only brought up to date once the
// pump has returned. With position_ at row 40 and the stream at row 55 the answer is 55; a stream
// that has no position yet gives 40.
int64_t AttachedInstance::lastRow() const {
    if (storeEnded_) return 0;
    if (stream_)
        if (const auto at = stream_->position()) return at->row;
    return position_ ? position_->row : 0;
}

// --- The loop's state and the effects that concern the whole window.

std::vector<AttachedLoop::Effect> AttachedInstance::step(AttachedLoop::Event event) {
    auto [state, effects] = AttachedLoop::next(loop_, event);
    const bool parkedMoved = state.parked != loop_.parked;
    // Stored before the signal and the effects below. Both can reach slots that read loop_ or call
    // step() again, and those must find the new state.
    loop_ = std::move(state);
    if (parkedMoved) Q_EMIT parkedChanged();
    std::vector<AttachedLoop::Effect> rest;
    for (auto& effect : effects) {
        if (const auto* show = std::get_if<AttachedLoop::Show>(&effect)) setLink(show->link);
        else if (std::holds_alternative<AttachedLoop::CloseClient>(effect)) {
            if (client_) client_->close();
        } else if (std::holds_alternative<AttachedLoop::CancelNap>(effect)) cancelNap();
        else if (std::holds_alternative<AttachedLoop::FinishClear>(effect)) clearRows();
        else if (const auto* line = std::get_if<AttachedLoop::Say>(&effect)) say(*line);
        else rest.push_back(std::move(effect));
    }
    return rest;
}

AttachedLoop::AttemptEnded AttachedInstance::ended(const Outcome& outcome, Timekeeper::Duration elapsed) const {
    AttachedLoop::AttemptEnded ended;
    ended.failure = outcome.failure;
    if (outcome.end) ended.end = loopEnd(*outcome.end);
    ended.connected = outcome.connected;
    ended.elapsed = elapsed;
    // The timekeeper's time serves for measuring spans, the wall clock's for the dates the header
    // shows.
    ended.now = timekeeper_.now();
    ended.wallNow = wallNow();
    ended.link = link_;
    ended.retry = retry;
    ended.knownSource = knownDescriptor(status_.source) != nullptr;
    return ended;
}

// Puts the line chosen by the loop into words, with the window's figures of this moment. A failure
// to show the log goes out as an error and a single failed try as debug; the other lines go
// through log() at info level.
void AttachedInstance::say(const AttachedLoop::Say& line) {
    using Line = AttachedLoop::Say::Line;
    const std::string origin = origin_.logText();
    // Good enough for a lost connection too: attach() copies the stream's position here when the
    // pump returns, before run() tells the loop that the attempt ended.
    const int64_t row = position_ ? position_->row : 0;
    switch (line.line) {
    case Line::closed: {
        // The stream's own position first: the store-ended rule of lastRow() does not apply.
        const auto at = stream_ ? stream_->position() : std::nullopt;
        log(InstanceTexts::closed(origin, rowsHere(), at ? at->row : row));
        return;
    }
    case Line::paused: log(InstanceTexts::paused(origin, rowsHere())); return;
    case Line::followingAgain: log(InstanceTexts::followingAgain(origin)); return;
    case Line::cannotShow: AppLog::instance().error(InstanceTexts::cannotShow(origin, line.text)); return;
    case Line::opened: log(InstanceTexts::opened(origin, status_, thisMac_)); return;
    case Line::connectedAgain: log(InstanceTexts::connectedAgain(origin, status_)); return;
    case Line::reconnected:
        log(InstanceTexts::reconnected(origin, status_, AttachedShared::seconds(line.after), line.attempts));
        return;
    case Line::connectionLost: log(InstanceTexts::connectionLost(origin, row, rowsHere(), line.text)); return;
    case Line::noConnectionTried:
        AppLog::instance().debug(InstanceTexts::noConnectionTried(origin, line.attempts, line.text));
        return;
    case Line::instanceQuit: log(InstanceTexts::instanceQuit(origin, rowsHere(), line.attempts, line.text)); return;
    case Line::noConnection: log(InstanceTexts::noConnection(origin, line.attempts, line.text)); return;
    }
}

// --- The user's actions.

void AttachedInstance::start() {
    // A second call finds the task already there, and a closed window stays closed, so both do
    // nothing.
    if (task_.valid() || loop_.stopped()) return;
    // The pointer is a parameter and not a capture on purpose. A coroutine's frame keeps its own
    // copy of the parameters, while captures live in the lambda object, which is gone when start()
    // returns.
    auto loop = [](QPointer<AttachedInstance> self) -> asio::awaitable<void> {
        if (self) co_await self->run();
    };
    task_ = GuiActor::spawn(loop(QPointer<AttachedInstance>(this)));
}

void AttachedInstance::cancelNap() {
    // Terminal is the kind of cancellation that a coroutine spawned by asio reacts to by default.
    // Without a nap under way there is no signal and nothing happens.
    if (nap_) nap_->emit(asio::cancellation_type::terminal);
}

void AttachedInstance::close() { step(AttachedLoop::Close{}); }

void AttachedInstance::pause() { step(AttachedLoop::Pause{}); }

void AttachedInstance::follow() { step(AttachedLoop::Follow{}); }

// Only asks for the clear. The rows are emptied by clearRows() when the loop hands out
// FinishClear, which may be in a later step, so this polls until the loop is no longer clearing or
// has stopped. A window already stopped answers true at once; one destroyed during the wait
// answers false.
asio::awaitable<bool> AttachedInstance::clear() {
    if (loop_.stopped()) co_return true;
    QPointer<AttachedInstance> self(this);
    step(AttachedLoop::Clear{});
    // `self` has to be tested first: after a wait the object may be gone, and loop_ with it.
    while (self && loop_.clearing && !loop_.stopped()) {
        auto pausing = AttachedShared::pauseFor(timekeeper_, AttachedShared::drainPoll);
        co_await std::move(pausing);
    }
    if (!self) co_return false;
    co_return !store_->storeUnavailable();
}

void AttachedInstance::clearRows() {
    setLost(0);
    setRestart(std::nullopt);
    // Forgets the total last reported as complete, so apply() does not skip its check when the
    // same total comes again.
    complete_ = -1;
    setClearedAt(wallNow());
    const bool ok = AttachedShared::clearStore(*store_, origin_.logText());
    log(InstanceTexts::cleared(origin_.logText(), position_ ? position_->row : 0, ok));
}

// --- The loop.

asio::awaitable<void> AttachedInstance::nap(Timekeeper::Duration duration) {
    QPointer<AttachedInstance> self(this);
    // Built before the wait, because the handler below needs it when the window may no longer
    // exist.
    const std::string where = "attach: nap " + origin_.logText();
    // Shared between nap_, through which cancelNap() reaches it, and this frame, which keeps it
    // alive for the sleep even when the window is destroyed meanwhile.
    auto signal = std::make_shared<asio::cancellation_signal>();
    nap_ = signal;
    auto sleeping = timekeeper_.sleep(duration);
    try {
        auto bound = asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable);
        const auto executor = GuiActor::executor();
        // The sleep runs as a coroutine of its own so that the signal's slot can be bound to it.
        // Emitting the signal then ends this sleep alone and leaves run() going.
        auto napping = asio::co_spawn(executor, std::move(sleeping), std::move(bound));
        co_await std::move(napping);
    } catch (...) {
        // A cut nap ends like a finished one.
        InstanceFailure::endedPause(std::current_exception(), where);
    }
    // Another nap may have put its own signal here, and that one must stay within reach of
    // cancelNap().
    if (self && nap_ == signal) nap_.reset();
}

asio::awaitable<void> AttachedInstance::run() {
    QPointer<AttachedInstance> self(this);
    // Each turn hands back one effect of the loop's own: connect, or nap; none once stopped.
    auto effects = step(AttachedLoop::Start{});
    // Only the first effect counts in each turn. A Nap is slept and answered with NapEnded;
    // anything else starts a connection attempt.
    while (self && !effects.empty()) {
        const AttachedLoop::Effect effect = effects.front();
        if (const auto* sleep = std::get_if<AttachedLoop::Nap>(&effect)) {
            co_await nap(sleep->duration);
            if (!self) co_return;
            effects = step(AttachedLoop::NapEnded{});
            continue;
        }
        const auto started = timekeeper_.now();
        auto attempting = attempt();
        const auto outcome = co_await std::move(attempting);
        if (!self) co_return;
        // The elapsed time covers the whole attempt, not just the connect: 0.2 s of connecting and
        // 60 s of following are reported as 60.2 s.
        effects = step(ended(outcome, timekeeper_.now() - started));
    }
}

// Turns errors from connecting and following into an Outcome, so that run() has one result to feed
// to the loop. A failed connect gives a failure with `connected` false. After a connect there is
// either an end or a failure, or neither when the loop did not ask to attach.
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
        // The window went away during the connect. client_ was never set, so its destructor could
        // not close this client.
        if (client) client->close();
        co_return outcome;
    }
    outcome.connected = true;
    // Set before the step below, so that a CloseClient effect finds the client.
    client_ = client;
    // A window closed during the connect closes the new client in this step and goes no further.
    const auto next = step(AttachedLoop::Connected{});
    if (!next.empty() && std::holds_alternative<AttachedLoop::Attach>(next.front())) {
        try {
            auto attaching = attach(client);
            outcome.end = co_await std::move(attaching);
        } catch (...) {
            outcome.failure = InstanceFailure::asInstanceError(std::current_exception(), "attach: " + origin);
        }
    }
    // Uses the local pointer, which is valid even when the window is gone. Only the member needs a
    // living window.
    client->close();
    if (self) client_.reset();
    co_return outcome;
}

// Follows the log over one connection. When the instance's store is cleared or deleted the
// connection is still good, so the loop below asks for rows again; every other end is returned to
// attempt().
asio::awaitable<AttachedInstance::End> AttachedInstance::attach(std::shared_ptr<Connection> client) {
    QPointer<AttachedInstance> self(this);
    auto asking = client->status(timeout);
    InstanceStatus fresh = co_await std::move(asking);
    if (!self) co_return End::disconnected;
    // Compared before apply() overwrites status_ with the fresh answer.
    const bool sameName = fresh.name == status_.name;
    apply(fresh);
    step(AttachedLoop::Reached{sameName, timekeeper_.now()});
    // Each value in a statement of its own: g++ 12 mishandles temporaries of a coroutine's
    // full-expressions that hold other coroutines.
    auto watching = watchStatus(self, client);
    CancelOnExit statusWatch;
    statusWatch.task = GuiActor::spawn(std::move(watching));

    for (;;) {
        // Read once for each request. The filter, the pump's mode and the position rule below have
        // to agree, even if the user pauses or follows during the waits.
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
        // A paused stream's position is not taken, because position_ must name the last row this
        // window holds. If that is row 120, following again has to ask for the rows after 120,
        // wherever the paused stream had got to.
        if (!paused)
            if (auto at = stream->position()) position_ = std::move(at);
        noteHeader();
        if (end != End::cleared && end != End::deleted) co_return end;

        setStoreEnded(true);
        // No effect in the answer means that the loop wants no further request on this connection,
        // so the end goes back to attempt().
        if (step(AttachedLoop::StoreEnded{loopEnd(end), paused, wallNow()}).empty()) co_return end;
        log(InstanceTexts::storeEnded(origin_.logText(), end == End::cleared, rowsHere()));
        const std::string where = "attach: status " + origin_.logText();
        // The counts in status_ describe the store that has just ended, and begin() takes its
        // catching-up target from them. They are refreshed before the next rows request; a failure
        // here is not final.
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
