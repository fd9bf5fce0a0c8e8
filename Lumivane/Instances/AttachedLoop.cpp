/*
 * Decides each turn of the attach loop as a function of state and event: next moves the state into
 * a Turn, the handler for the event's type edits it, and the result comes back with its effects in
 * order. On the plain path Start leads to Connect, Connected to Attach and LogBegan to Begin;
 * AttemptEnded then naps, parks or connects again. Each call must be given the state the last one
 * returned, since failures, lostAt and restarting carry over between events, while the flags in
 * Attempting vanish with that phase.
 */
#include "Instances/AttachedLoop.hpp"

#include <utility>

#include "Instances/InstanceTexts.hpp"

namespace AttachedLoop {
namespace {

using Reason = AttachedRestart::Reason;
using LinkKind = AttachedLink::Kind;

/// Builds one step: the state as it goes and the effects in order.
struct Turn {
    State state;
    std::vector<Effect> effects;

    void add(Effect effect) { effects.push_back(std::move(effect)); }
    void say(Say::Line line, std::string text = {}, int attempts = 0, Duration after = {}) {
        add(Say{line, std::move(text), attempts, after});
    }
    Attempting* attempt() { return std::get_if<Attempting>(&state.phase); }
    bool connection() {
        const auto* running = attempt();
        return running && running->connection;
    }
    /// Closes the attempt's connection for a user's action, which the loop then takes up.
    void interrupt() {
        // While the connect is still under way there is nothing to close, so the attempt runs on
        // and is not marked.
        if (!connection()) return;
        attempt()->interrupted = true;
        add(CloseClient{});
    }

    /// The top of the loop: a window parked after a failure sleeps, any other one attempts.
    void loopAgain() {
        // A pause sets `parked` too, so both tests are needed: a paused window keeps connecting
        // and only a failed one sleeps.
        if (state.parked && !state.paused()) {
            state.phase = Parked{};
            add(Show{*state.parked});
            add(Nap{parkedNap});
            return;
        }
        state.phase = Attempting{};
        add(Connect{});
    }

    void fail(std::string text) {
        // Replaces a pause as well, after which paused() is false and loopAgain sleeps.
        state.parked = AttachedLink::failed(text);
        add(Show{AttachedLink::failed(text)});
        say(Say::Line::cannotShow, std::move(text));
    }

    /// A lost connection or a failed connect: counts the failure, tells the link, and sleeps
    /// before the next attempt unless a followed attempt already lasted the pause.
    void retryAfter(const AttemptEnded& ended, bool followed) {
        const std::string reason = ended.failure ? ended.failure->shown() : "closed";
        // Only the first failure sets this, so the reported outage spans all attempts: lost at 10
        // s and reached again at 25 s gives 15 s.
        if (!state.lostAt) state.lostAt = ended.now;
        if (followed) {
            state.failures = 0;
            add(Show{AttachedLink::reconnecting(ended.wallNow)});
            say(Say::Line::connectionLost, reason);
            // With a retry of 2 s, an attempt that lasted 5 s is followed by another at once,
            // while one that lasted 1 s sleeps the full 2 s.
            if (ended.elapsed < ended.retry) {
                state.phase = Napping{};
                add(Nap{ended.retry});
            } else {
                loopAgain();
            }
            return;
        }
        state.failures = ended.connected ? 0 : state.failures + 1;
        say(Say::Line::noConnectionTried, reason, state.failures);
        const auto& link = ended.link;
        // `since` keeps the start of the trouble across attempts.
        const bool troubled = link.kind == LinkKind::reconnecting || link.kind == LinkKind::gone;
        const double since = troubled ? link.since : ended.wallNow;
        // The first failed connect gives 1 and is not enough; the second gives 2 and shows the
        // instance as gone. The line is said only when the link changes to gone, so a third
        // failure does not repeat it.
        if (state.thisMac && state.failures >= 2) {
            if (link.kind != LinkKind::gone) say(Say::Line::instanceQuit, reason, state.failures);
            add(Show{AttachedLink::gone(since)});
        } else if (state.connected) {
            add(Show{AttachedLink::reconnecting(since)});
        } else if (state.failures >= 2) {
            if (link.kind == LinkKind::connecting) say(Say::Line::noConnection, reason, state.failures);
            add(Show{AttachedLink::reconnecting(since)});
        }
        state.phase = Napping{};
        add(Nap{ended.retry});
    }

    // --- One handler per event.

    void on(const Start&) {
        if (std::holds_alternative<Idle>(state.phase)) loopAgain();
    }

    void on(const Connected&) {
        // A close during the connect found no connection to end, so a connect that succeeds late
        // is closed here.
        if (state.stopped()) {
            add(CloseClient{});
        } else if (auto* running = attempt()) {
            running->connection = true;
            add(Attach{});
        }
    }

    void on(const Reached& reached) {
        // Tested before `connected` is set below, so the first instance reached never counts as
        // another one.
        if (state.connected && !reached.sameName) state.restarting = Reason::anotherInstance;
        // No loss was recorded, as when a pause or follow closed the connection itself. Otherwise
        // two failed connects before this one are reported as 3 attempts.
        if (state.connected && !state.lostAt) say(Say::Line::connectedAgain);
        else if (state.connected) say(Say::Line::reconnected, {}, state.failures + 1, reached.now - *state.lostAt);
        else say(Say::Line::opened);
        state.connected = true;
        state.lostAt.reset();
    }

    void on(const LogBegan& began) {
        // A log asked for while paused is dropped if the user has followed again since.
        if (state.stopped() || (began.whilePaused && !state.paused())) return;
        if (auto* running = attempt()) running->followed = true;
        state.failures = 0;
        if (began.whilePaused) {
            // Returning here leaves `restarting` and `endedAt` untouched for the Begin that comes
            // once the window follows.
            add(Hold{began.holdsPosition && !began.resumed});
            return;
        }
        Begin begin;
        begin.fresh = !began.resumed;
        if (begin.fresh) {
            // A different source replaces the store even for the first log; the same source clears
            // it only if a log had begun before. A resumed log skips this and keeps the rows.
            if (!began.sameSource) begin.store = StoreChoice::replace;
            else if (state.begun) begin.store = StoreChoice::clear;
            if (state.begun) begin.restart = AttachedRestart{state.restarting, state.endedAt.value_or(began.wallNow)};
        }
        add(begin);
        state.begun = true;
        state.endedAt.reset();
        state.restarting = Reason::whileAway;
    }

    void on(const StoreEnded& ended) {
        // Recorded before the check below, so the reason and time reach the next Begin even if
        // this attempt asks for no more rows.
        state.restarting = ended.end == End::cleared ? Reason::cleared : Reason::replaced;
        state.endedAt = ended.wallNow;
        // A user's action since the rows were asked for ends the attempt instead.
        if (state.stopped() || state.paused() != ended.whilePaused || state.clearing) return;
        if (!ended.whilePaused) add(Show{AttachedLink::loading()});
        add(AskAgain{});
    }

    void on(const AttemptEnded& ended) {
        const auto* running = attempt();
        // After a close the phase is Stopped, so the end of its attempt cannot start the loop
        // again.
        if (!running) return;
        // A copy, because assigning a new phase destroys the object `running` points to.
        const Attempting attempted = *running;
        // The user's actions during the attempt come first.
        if (state.clearing) {
            state.clearing = false;
            add(FinishClear{});
            loopAgain();
            return;
        }
        // The user's action ended this attempt, so its failure is neither counted nor followed by
        // a nap.
        if (attempted.interrupted) {
            loopAgain();
            return;
        }
        if (ended.failure) {
            switch (ended.failure->kind) {
            case InstanceError::Kind::wrongKey: fail(std::string(InstanceTexts::wrongKey)); break;
            case InstanceError::Kind::unsupportedVersion: fail(std::string(InstanceTexts::newerProtocol)); break;
            case InstanceError::Kind::refused: fail(std::string(InstanceTexts::refused)); break;
            default: retryAfter(ended, attempted.followed); return;
            }
            loopAgain();
            return;
        }
        const End end = ended.end.value_or(End::disconnected);
        if (end == End::replaced) {
            fail(std::string(InstanceTexts::takenOver));
        } else if (end == End::failed) {
            fail(InstanceTexts::unreadable(ended.knownSource));
        } else {
            AttemptEnded closed = ended;
            // Makes retryAfter reset the count instead of taking this end for a failed connect.
            closed.connected = true;
            retryAfter(closed, attempted.followed);
            return;
        }
        loopAgain();
    }

    void on(const NapEnded&) {
        // A nap's end that arrives once an attempt is running, or after a close, is ignored and
        // cannot start a second attempt.
        if (std::holds_alternative<Napping>(state.phase) || std::holds_alternative<Parked>(state.phase)) loopAgain();
    }

    void on(const Pause&) {
        if (state.parked || state.stopped()) return;
        state.parked = AttachedLink::paused();
        if (connection()) add(Show{AttachedLink::paused()});
        say(Say::Line::paused);
        interrupt();
        add(CancelNap{});
    }

    void on(const Follow&) {
        if (!state.parked || state.stopped()) return;
        state.parked.reset();
        add(Show{AttachedLink::connecting()});
        interrupt();
        // The phase is still Napping or Parked here if the loop slept; the NapEnded that follows
        // the cut nap starts the attempt.
        add(CancelNap{});
        say(Say::Line::followingAgain);
    }

    void on(const Close&) {
        if (state.stopped()) return;
        // Asked before the phase becomes Stopped, which discards the connection flag.
        if (connection()) add(CloseClient{});
        state.phase = Stopped{};
        add(CancelNap{});
        say(Say::Line::closed);
    }

    void on(const Clear&) {
        if (state.stopped()) return;
        state.clearing = true;
        // With a connection the loop finishes the clear when the attempt returns.
        if (connection()) {
            add(CloseClient{});
            return;
        }
        state.clearing = false;
        add(FinishClear{});
    }
};

}  // namespace

Step next(State state, const Event& event) {
    Turn turn{std::move(state), {}};
    // The event's type picks the overload, so an event without a handler does not compile.
    std::visit([&](const auto& happened) { turn.on(happened); }, event);
    return {std::move(turn.state), std::move(turn.effects)};
}

}  // namespace AttachedLoop
