// The row pump of an attached window, with its two watches (waiting, catching up), and the
// status watch with the update every status goes through.
#include "Instances/AttachedInstance.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "Instances/AttachedInstanceShared.hpp"
#include "Instances/InstanceFailure.hpp"
#include "Instances/InstanceTexts.hpp"
#include "LogView/LogStore.hpp"
#include "capture/CaptureSession.hpp"
#include "instance/InstanceRowDecoder.hpp"

namespace {

constexpr auto catchUpPoll = std::chrono::milliseconds(50);
// A stream that has a position by the end of this delay does not put the window into the waiting
// state.
constexpr auto waitingDelay = std::chrono::seconds(1);

/// The peer's counts are added without overflow: a hostile or broken instance can send any
/// 64-bit value, and signed overflow is undefined.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum can only overflow when both numbers have the same sign, so the sign of `b` alone tells
    // the side: the maximum plus 1 stays at the maximum, the minimum plus -1 at the minimum.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Counts purged rows too, which makes the total comparable with a row number in the stream's
// position: 900 rows kept and 100 purged give 1000, the row at which the window has caught up.
int64_t totalOf(const InstanceStatus& status) { return saturatingAdd(status.rows, status.purgedRows); }

}  // namespace

// --- The row pump.

asio::awaitable<AttachedInstance::End> AttachedInstance::pump(std::shared_ptr<InstanceRowStream> stream, bool paused) {
    QPointer<AttachedInstance> self(this);
    // A paused stream is not stored, so lastRow(), goLive() and noteWaiting() do not take it for
    // the stream that fills the window.
    if (!paused) stream_ = stream;
    noteHeader();
    // Stands when the events run out without an End among them.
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
            // A start without a descriptor counts as the console source. The comparison below
            // needs descriptor_ as it was before begin() may replace it.
            const SourceDescriptor& incoming = start->descriptor ? *start->descriptor : SourceDescriptor::console();
            AttachedLoop::LogBegan began{.whilePaused = paused,
                                         .resumed = start->resumed,
                                         .sameSource = incoming.id == descriptor_.id,
                                         .holdsPosition = position_.has_value(),
                                         .wallNow = wallNow()};
            for (const auto& effect : step(began)) {
                if (const auto* holding = std::get_if<AttachedLoop::Hold>(&effect)) hold(*holding, *start);
                else if (const auto* beginning = std::get_if<AttachedLoop::Begin>(&effect))
                    begin(*beginning, *start, stream);
            }
        } else if (auto* rows = std::get_if<InstanceRowStream::Rows>(&*event)) {
            // A closing window lets the pipe close unread with the event.
            if (!loop_.stopped() && paused) unread.push_back(std::move(rows->fd));
            else if (!loop_.stopped()) startRun(std::move(rows->fd));
        } else if (auto* lost = std::get_if<InstanceRowStream::Lost>(&*event)) {
            // A paused window asked for no rows, so a gap in its stream is not a loss to the
            // window.
            if (!paused) {
                setLost(saturatingAdd(lost_, lost->rows));
                log(InstanceTexts::rowsLost(origin_.logText(), lost->rows, lost_));
            }
        } else {
            // Does not leave the loop: the events are read on until there are none left.
            end = std::get<End>(*event);
        }
        noteHeader();  // the stream's position may have moved without any field changing
    }
    if (!self) co_return end;
    // Stops the catching-up watch before the drain, so that it cannot declare the window live for
    // a stream that has ended.
    watch_.cancel();
    // Capture runs may still be writing rows into the store. Returning earlier would let the next
    // stream's begin() count, clear or discard the store under them.
    while (self && draining_ > 0 && !(co_await AttachedShared::cancelled())) {
        auto pausing = AttachedShared::pauseFor(timekeeper_, AttachedShared::drainPoll);
        co_await std::move(pausing);
    }
    co_return end;
}

void AttachedInstance::startRun(UniqueFd fd) {
    // Counted before the session gets the pipe, so that the finish cannot be counted off first.
    ++draining_;
    std::weak_ptr<AttachedInstance*> weak = self_;
    auto finished = [weak] {
        // The finish arrives on the reader's thread, while draining_ belongs to the GUI thread, so
        // the countdown is posted there. The destructor runs on that thread too and resets self_,
        // so the lock either finds a whole object or fails and nothing is touched.
        asio::post(GuiActor::executor(), [weak] {
            if (auto self = weak.lock()) --(*self)->draining_;
        });
    };
    session_->run(
        fd.release(), [] { return std::make_unique<InstanceRowDecoder>(); }, std::move(finished));
}

// The window keeps its rows and its store here; at most the mark that the instance's store has
// ended changes.
void AttachedInstance::hold(const AttachedLoop::Hold& hold, const InstanceRowStream::Start& start) {
    if (hold.storeEnded) setStoreEnded(true);
    log(InstanceTexts::holding(origin_.logText(), start.resumed, position_ ? position_->row : 0, rowsHere()));
}

// Readies the window for a new stream. The store is settled first, since the figures taken further
// down (base_, target_) must describe the store that the rows will go into.
void AttachedInstance::begin(const AttachedLoop::Begin& begin, const InstanceRowStream::Start& start,
                             const std::shared_ptr<InstanceRowStream>& stream) {
    const SourceDescriptor& incoming = start.descriptor ? *start.descriptor : SourceDescriptor::console();
    if (begin.store == AttachedLoop::StoreChoice::clear) {
        AttachedShared::clearStore(*store_, origin_.logText());
    } else if (begin.store == AttachedLoop::StoreChoice::replace) {
        store_->discard();
        // Has to precede makeStore(), which reads descriptor_. The signal comes last, so observers
        // who ask for the store get the new one.
        setDescriptor(incoming);
        makeStore();
        Q_EMIT storeChanged();
    }
    if (begin.restart) {
        setRestart(begin.restart);
        log(InstanceTexts::startedOver(origin_.logText(), Restart::rawValue(begin.restart->reason), incoming.id));
    }
    if (begin.fresh) {
        setLost(0);
        setClearedAt(std::nullopt);
    }
    setStoreEnded(false);
    complete_ = -1;
    // Rows already in the store before this stream adds its own. With 500 kept rows and 200
    // received, the store should reach 700, which apply() checks as 700 - 500 == 200.
    base_ = rowsHere();
    beganAt_ = timekeeper_.now();
    reported_ = beganAt_;
    target_ = totalOf(status_);
    const int64_t after = start.resumed && position_ ? position_->row : 0;
    log(InstanceTexts::streamBegan(origin_.logText(), incoming.id, start.resumed, after, target_));
    const auto at = stream->position();
    // A stream without a position counts as row 0, so an empty log with a target of 0 goes live at
    // once. One resumed at row 900 with a target of 1000 loads first.
    if ((at ? at->row : 0) >= target_) {
        goLive(stream);
    } else {
        setLink(Link::loading());
        watch_.cancel();
        watch_ = GuiActor::spawn(loadingWatch(QPointer<AttachedInstance>(this), stream));
    }
}

void AttachedInstance::goLive(const std::shared_ptr<InstanceRowStream>& stream) {
    // The watch may come here late, when another stream has taken over or the window has been
    // closed or parked. Its link must not be overwritten then.
    if (stream != stream_ || loop_.stopped() || loop_.parked) return;
    setLink(Link::live());
    const double seconds = AttachedShared::seconds(timekeeper_.now() - beganAt_);
    log(InstanceTexts::loaded(origin_.logText(), stream->received().rows, seconds, rowsHere(), status_.rows));
}

void AttachedInstance::noteWaiting(const std::shared_ptr<InstanceRowStream>& stream) {
    // A position means that the stream has already begun, so there is nothing left to wait for.
    if (stream != stream_ || stream->position() || loop_.stopped() || loop_.parked) return;
    setLink(Link::waiting());
    log(InstanceTexts::waiting(origin_.logText()));
}

asio::awaitable<void> AttachedInstance::loadingWatch(QPointer<AttachedInstance> self,
                                                     std::shared_ptr<InstanceRowStream> stream) {
    for (;;) {
        if (co_await AttachedShared::cancelled()) co_return;
        const auto at = stream->position();
        if (!self) co_return;
        // The target is read again on every turn because apply() moves it while the window loads:
        // a stream at row 1000 is done for a target of 1000, but goes on if a status has raised it
        // to 1040.
        if ((at ? at->row : 0) >= self->target_) break;
        auto pausing = AttachedShared::pauseFor(self->timekeeper_, catchUpPoll);
        co_await std::move(pausing);
    }
    if (co_await AttachedShared::cancelled()) co_return;
    if (self) self->goLive(stream);
}

asio::awaitable<void> AttachedInstance::waitingCheck(QPointer<AttachedInstance> self,
                                                     std::shared_ptr<InstanceRowStream> stream) {
    if (!self) co_return;
    auto pausing = AttachedShared::pauseFor(self->timekeeper_, waitingDelay);
    co_await std::move(pausing);
    // attach() cancels this check once the pump has returned, so a stream that ended within the
    // delay is not reported as waiting.
    if (co_await AttachedShared::cancelled()) co_return;
    if (self) self->noteWaiting(stream);
}

// --- The status watch.

asio::awaitable<void> AttachedInstance::watchStatus(QPointer<AttachedInstance> self,
                                                    std::shared_ptr<Connection> client) {
    if (!self) co_return;
    Timekeeper::Duration interval = self->poll;
    for (;;) {
        if (co_await AttachedShared::cancelled() || !self) co_return;
        auto pausing = AttachedShared::pauseFor(self->timekeeper_, interval);
        co_await std::move(pausing);
        if (co_await AttachedShared::cancelled() || !self) co_return;
        const double limit = self->timeout;
        const auto t0 = self->timekeeper_.now();
        try {
            auto asking = client->status(limit);
            auto fresh = co_await std::move(asking);
            if (co_await AttachedShared::cancelled() || !self) co_return;
            self->apply(fresh);
            const auto trip = self->timekeeper_.now() - t0;
            // Waits ten round trips between requests, but no less than `poll` and no more than
            // `patience`. With the default values a trip of 0.1 s gives 2 s, one of 0.5 s gives 5
            // s, and one of 4 s gives 30 s instead of 40.
            interval = std::min(self->patience, std::max(self->poll, 10 * trip));
        } catch (...) {
            const auto error = InstanceFailure::asInstanceError(std::current_exception(), "attach: status watch");
            // A timeout only slows the watch down. Any other error ends it without touching the
            // link, which is left to the row stream's own end.
            if (error.kind != InstanceError::Kind::timeout || !self) co_return;
            interval = self->patience;
        }
    }
}

void AttachedInstance::apply(const InstanceStatus& fresh) {
    // Kept because setStatus() overwrites the status, and the change of capture state can only be
    // seen against the old one.
    const InstanceStatus old = status_;
    setStatus(fresh);
    if (loop_.connected && fresh.capturing != old.capturing) {
        setStoppedAt(fresh.capturing ? std::nullopt : std::optional<double>(wallNow()));
        log(InstanceTexts::capture(origin_.logText(), fresh));
    }
    const int64_t total = totalOf(fresh);
    // Followed only while loading: rows that arrive meanwhile are part of catching up. Once live,
    // the target no longer matters.
    if (link_.kind == Link::Kind::loading) target_ = total;
    if (link_.kind != Link::Kind::live) return;
    const int64_t streamRows = stream_ ? stream_->received().rows : 0;
    if (fresh.capturing) {
        const auto now = timekeeper_.now();
        if (now - reported_ >= report) {
            reported_ = now;
            log(InstanceTexts::following(origin_.logText(), rowsHere(), fresh.rows, streamRows, lost_));
        }
        return;
    }
    const auto at = stream_ ? stream_->position() : std::nullopt;
    // A missing position counts as -1 here, so even a total of 0 is not reached before the stream
    // has a position. A total already reported is not logged twice.
    if ((at ? at->row : -1) < total || total == complete_) return;
    const int64_t here = rowsHere();
    // The stream may be ahead of the store. Until every received row is counted there, complete_
    // stays as it is and the next status tries again.
    if (stream_ && here - base_ == streamRows) {
        complete_ = total;
        log(InstanceTexts::complete(origin_.logText(), here, fresh.rows, lost_));
    }
}
