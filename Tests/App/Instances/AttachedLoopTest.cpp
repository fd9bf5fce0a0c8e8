// The attach loop's decisions on their own: no window, no connection, no event loop. Each case
// puts the loop in a state, gives it one event, and reads the state and the effects it answers.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Instances/AttachedLoop.hpp"

namespace attached_loop_test {

namespace {

using namespace std::chrono_literals;
using namespace AttachedLoop;
using Link = AttachedLink;
using Reason = AttachedRestart::Reason;

// Renders a link for comparison as plain text. Reconnecting and gone carry the time the trouble
// began and failed carries its text, so a table row can tell "reconnecting 40" (an older start
// kept) from "reconnecting 100" (a start set now). The other kinds hold nothing that a test
// compares.
std::string linkText(const Link& link) {
    // There is no default label, so a compiler that checks enum switches can point out a link kind
    // that is added later and not named here.
    switch (link.kind) {
    case Link::Kind::reconnecting: return fmt::format("reconnecting {}", link.since);
    case Link::Kind::gone: return fmt::format("gone {}", link.since);
    case Link::Kind::failed: return "failed " + link.text;
    case Link::Kind::connecting: return "connecting";
    case Link::Kind::waiting: return "waiting";
    case Link::Kind::loading: return "loading";
    case Link::Kind::live: return "live";
    case Link::Kind::paused: return "paused";
    }
    return "?";
}

// Gives the enumerator's name instead of the words a user or log would see, so these tests pin
// which line is said and stay valid when its wording changes.
std::string lineName(Say::Line line) {
    switch (line) {
    case Say::Line::closed: return "closed";
    case Say::Line::paused: return "paused";
    case Say::Line::followingAgain: return "followingAgain";
    case Say::Line::cannotShow: return "cannotShow";
    case Say::Line::opened: return "opened";
    case Say::Line::connectedAgain: return "connectedAgain";
    case Say::Line::reconnected: return "reconnected";
    case Say::Line::connectionLost: return "connectionLost";
    case Say::Line::noConnectionTried: return "noConnectionTried";
    case Say::Line::instanceQuit: return "instanceQuit";
    case Say::Line::noConnection: return "noConnection";
    }
    return "?";
}

// Supplies the middle word of a begin effect: "begin keep", "begin clear" or "begin replace".
std::string storeName(StoreChoice choice) {
    switch (choice) {
    case StoreChoice::keep: return "keep";
    case StoreChoice::clear: return "clear";
    case StoreChoice::replace: return "replace";
    }
    return "?";
}

/// One effect as the tables below write it.
std::string text(const Effect& effect) {
    // One overload per kind of effect. std::visit needs a match for each alternative of the
    // variant, so a new effect that fits no overload stops the build here instead of slipping
    // through the tables unprinted.
    struct Texts {
        std::string operator()(const Connect&) const { return "connect"; }
        std::string operator()(const Attach&) const { return "attach"; }
        std::string operator()(const AskAgain&) const { return "ask again"; }
        std::string operator()(const Nap& nap) const {
            // The parked length is checked first so that it reads by name; otherwise it would
            // print as a number of milliseconds, and a table could not tell parking from an
            // ordinary retry pause.
            if (nap.duration == parkedNap) return "nap parked";
            // The cast drops fractions of a millisecond, so the 2 s retry reads "nap 2000ms" and
            // two naps that differ by less than a millisecond can look the same.
            return fmt::format("nap {}ms", std::chrono::duration_cast<std::chrono::milliseconds>(nap.duration).count());
        }
        std::string operator()(const CloseClient&) const { return "close client"; }
        std::string operator()(const CancelNap&) const { return "cancel nap"; }
        std::string operator()(const Show& show) const { return "show " + linkText(show.link); }
        std::string operator()(const FinishClear&) const { return "finish clear"; }
        std::string operator()(const Begin& begin) const {
            std::string restart;
            // The restart is optional and leaves no trace when absent. With a cleared store, a
            // fresh log and a restart for the reason cleared at 70, the whole text is "begin clear
            // fresh restart cleared at 70"; a resumed log gives just "begin keep".
            if (begin.restart)
                restart = fmt::format(" restart {} at {}", AttachedRestart::rawValue(begin.restart->reason),
                                      begin.restart->at);
            return fmt::format("begin {}{}{}", storeName(begin.store), begin.fresh ? " fresh" : "", restart);
        }
        std::string operator()(const Hold& hold) const { return hold.storeEnded ? "hold store ended" : "hold"; }
        // Parts at their empty value are left out, so a row without "attempts=" asserts that the
        // count was zero, not that it went unchecked. The wait is cut to whole seconds: 8.9 s
        // reads "after=8s", and a non-zero wait below one second reads "after=0s".
        std::string operator()(const Say& say) const {
            std::string out = "say " + lineName(say.line);
            if (!say.text.empty()) out += " " + say.text;
            if (say.attempts) out += fmt::format(" attempts={}", say.attempts);
            if (say.after != Duration{})
                out += fmt::format(" after={}s", std::chrono::duration_cast<std::chrono::seconds>(say.after).count());
            return out;
        }
    };
    return std::visit(Texts{}, effect);
}

// Keeps the order of the effects, so comparing the result with a list checks sequence and number
// as well as content: an extra, missing or swapped effect fails the test.
std::vector<std::string> texts(const std::vector<Effect>& effects) {
    std::vector<std::string> out;
    for (const auto& effect : effects) out.push_back(text(effect));
    return out;
}

/// A window whose attempt is under way, its connect done or not.
State attempting(bool connection = true) {
    // Everything but the phase stays at its default, so a test sets just the fields its case is
    // about. Pass false for an attempt whose connect has not finished; closing the client is then
    // not among the effects expected of a pause or close.
    State state;
    state.phase = Attempting{.connection = connection, .followed = false, .interrupted = false};
    return state;
}

/// An attempt that ended after `elapsed`, at wall time 100 on a clock at 50 s.
AttemptEnded endedWith(std::optional<InstanceError> failure, std::optional<End> end, bool connected,
                       Duration elapsed = 100ms, Link link = Link::connecting()) {
    // Two clocks are filled in with different values on purpose: 50 s on the running clock ends up
    // in lostAt, and wall time 100 ends up in the link shown to the user, so mixing them up fails
    // a test. The retry pause is 2 s and the default elapsed time 100 ms, so an outcome that is
    // retried naps unless a case passes a longer elapsed time.
    AttemptEnded ended;
    ended.failure = std::move(failure);
    ended.end = end;
    ended.connected = connected;
    ended.elapsed = elapsed;
    ended.now = 50s;
    ended.wallNow = 100;
    ended.link = std::move(link);
    ended.retry = 2s;
    return ended;
}

// Pins how the failure count, the link and the pause follow from one ended attempt. A window that
// never connected keeps its link at the first failure and changes it at the second; one that
// connected before changes it at once. A connect that succeeded puts the count back to 0, whatever
// it was.
TEST(AttachedLoopTest, AFailedOrLostAttemptCountsTellsTheLinkAndNaps) {
    struct Case {
        const char* name;
        bool thisMac;
        // This is the window's history, whether an earlier attempt ever connected. It is separate
        // from the connected flag inside the event, which speaks of the attempt that just ended;
        // the first decides how soon the link changes, the second whether the count restarts.
        bool connectedBefore;
        int failuresBefore;
        bool followed;
        AttemptEnded ended;
        int failures;
        std::vector<std::string> effects;
    };
    const auto timeout = InstanceError::timeout();
    // Rows one to three follow one window: the count goes 0 to 1 with the link untouched, 1 to 2
    // with "reconnecting 100" taken from the wall time, then 2 to 3 with the start of 40 kept from
    // the link already shown. In the last row 10 s have elapsed against a 2 s retry, so the answer
    // is "connect" with no nap.
    const Case cases[] = {
        {"first failure of a window never connected: the link stays",
         false,
         false,
         0,
         false,
         endedWith(timeout, std::nullopt, false),
         1,
         {"say noConnectionTried timeout attempts=1", "nap 2000ms"}},
        {"its second: reconnecting from now, said once",
         false,
         false,
         1,
         false,
         endedWith(timeout, std::nullopt, false),
         2,
         {"say noConnectionTried timeout attempts=2", "say noConnection timeout attempts=2", "show reconnecting 100",
          "nap 2000ms"}},
        {"later ones keep the trouble's start and say nothing more",
         false,
         false,
         2,
         false,
         endedWith(timeout, std::nullopt, false, 100ms, Link::reconnecting(40)),
         3,
         {"say noConnectionTried timeout attempts=3", "show reconnecting 40", "nap 2000ms"}},
        {"an instance on this computer is gone after two",
         true,
         false,
         1,
         false,
         endedWith(InstanceError::unreachable("refused"), std::nullopt, false),
         2,
         {"say noConnectionTried unreachable(\"refused\") attempts=2",
          "say instanceQuit unreachable(\"refused\") attempts=2", "show gone 100", "nap 2000ms"}},
        {"and says so once",
         true,
         false,
         2,
         false,
         endedWith(timeout, std::nullopt, false, 100ms, Link::gone(30)),
         3,
         {"say noConnectionTried timeout attempts=3", "show gone 30", "nap 2000ms"}},
        {"a window connected before reconnects at the first failure",
         false,
         true,
         0,
         false,
         endedWith(timeout, std::nullopt, false),
         1,
         {"say noConnectionTried timeout attempts=1", "show reconnecting 100", "nap 2000ms"}},
        {"a connect that succeeded resets the count",
         false,
         true,
         3,
         false,
         endedWith(InstanceError::closed(), std::nullopt, true, 100ms, Link::reconnecting(20)),
         0,
         {"say noConnectionTried closed", "show reconnecting 20", "nap 2000ms"}},
        {"a stream that ended without a failure reads closed",
         false,
         true,
         0,
         false,
         endedWith(std::nullopt, End::disconnected, true),
         0,
         {"say noConnectionTried closed", "show reconnecting 100", "nap 2000ms"}},
        {"a followed connection lost soon: reconnecting now, after a nap",
         false,
         true,
         4,
         true,
         endedWith(std::nullopt, End::deleted, true, 1s),
         0,
         {"show reconnecting 100", "say connectionLost closed", "nap 2000ms"}},
        {"one lost after the pause has passed tries again at once",
         true,
         true,
         0,
         true,
         endedWith(timeout, std::nullopt, true, 10s),
         0,
         {"show reconnecting 100", "say connectionLost timeout", "connect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The phase holds a connection in each case, even where the event says the connect failed.
        // The count follows the event: with connected false it rises by one, with connected true
        // it becomes 0.
        State state = attempting();
        state.thisMac = c.thisMac;
        state.connected = c.connectedBefore;
        state.failures = c.failuresBefore;
        std::get<Attempting>(state.phase).followed = c.followed;
        const auto step = next(state, c.ended);
        EXPECT_EQ(step.state.failures, c.failures);
        // The loss is stamped from the running clock, even when nothing had ever connected. A
        // later Reached event subtracts this stamp from its own time to say how long the window
        // was away.
        EXPECT_EQ(step.state.lostAt, std::optional<Duration>(50s));
        EXPECT_FALSE(step.state.parked);
        EXPECT_EQ(texts(step.effects), c.effects);
    }
}

// Separates outcomes that a retry may cure from those that need the user. A wrong key, an
// unsupported version, a refusal, a replaced stream and a failed stream park the window; an
// invalid key, a malformed reply, a cleared store and a plain end are tried again.
TEST(AttachedLoopTest, WhatRetryingCannotMendParksTheWindowWithItsText) {
    struct Case {
        std::optional<InstanceError> failure;
        std::optional<End> end;
        bool knownSource;
        std::string shown;  // empty: retried instead
    };
    // Shared by two rows: a failed stream shows this sentence alone when the source is known, and
    // adds the advice to update when it is not.
    const std::string unreadable = "Lumivane cannot read this instance's log.";
    const Case cases[] = {
        {InstanceError::wrongKey(), std::nullopt, true, "The key Lumivane holds no longer opens this instance."},
        {InstanceError::unsupportedVersion(), std::nullopt, true,
         "The instance speaks a newer protocol. Update Lumivane to see it."},
        {InstanceError::refused("busy"), std::nullopt, true,
         "The instance turned the request down. Update Lumivane or the tool, whichever is older."},
        {std::nullopt, End::replaced, true, "Another request took the connection over."},
        {std::nullopt, End::failed, true, unreadable},
        {std::nullopt, End::failed, false,
         unreadable + " It holds a kind of log this version does not know: update Lumivane."},
        {InstanceError::invalidKey(), std::nullopt, true, ""},
        {InstanceError::malformed("x"), std::nullopt, true, ""},
        {std::nullopt, End::cleared, true, ""},
        {std::nullopt, std::nullopt, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.empty() ? "retried" : c.shown);
        auto ended = endedWith(c.failure, c.end, true);
        ended.knownSource = c.knownSource;
        const auto step = next(attempting(), ended);
        if (c.shown.empty()) {
            // The retried rows end after 100 ms, well inside the 2 s retry, so the loop must be
            // napping here and not already connecting.
            EXPECT_FALSE(step.state.parked);
            EXPECT_TRUE(std::holds_alternative<Napping>(step.state.phase));
            continue;
        }
        EXPECT_EQ(step.state.parked, Link::failed(c.shown));
        EXPECT_TRUE(std::holds_alternative<Parked>(step.state.phase));
        // The order counts: the failed link is shown, the line is said, and the same link is shown
        // again just before the parked nap.
        EXPECT_EQ(texts(step.effects), (std::vector<std::string>{"show failed " + c.shown, "say cannotShow " + c.shown,
                                                                 "show failed " + c.shown, "nap parked"}));
        // A parked window sleeps again however its nap ends, until it is followed.
        const auto woken = next(step.state, NapEnded{});
        EXPECT_TRUE(std::holds_alternative<Parked>(woken.state.phase));
        // Follow alone does not connect. It lifts the parking and cancels the nap, and the connect
        // comes with the NapEnded that follows, so both events are needed here, in this order.
        const auto followed = next(next(woken.state, Follow{}).state, NapEnded{});
        EXPECT_EQ(texts(followed.effects), std::vector<std::string>{"connect"});
        EXPECT_TRUE(std::holds_alternative<Attempting>(followed.state.phase));
    }
}

TEST(AttachedLoopTest, TheUsersActionsDuringAnAttemptComeBeforeItsOutcome) {
    // A wrong key would park the window by itself. Using it as the outcome shows that a pending
    // clear or an interruption wins: both cases below connect again and neither parks.
    const auto failure = endedWith(InstanceError::wrongKey(), std::nullopt, true);

    // The clear waited for the attempt to end because a connection was in use. It is finished
    // before the new connect, and its flag is dropped so the next ended attempt does not clear a
    // second time.
    State clearing = attempting();
    clearing.clearing = true;
    auto step = next(clearing, failure);
    EXPECT_EQ(texts(step.effects), (std::vector<std::string>{"finish clear", "connect"}));
    EXPECT_FALSE(step.state.clearing);
    EXPECT_FALSE(step.state.parked);

    // An attempt cut short by the user is no failure: the count stays 0, nothing is said and there
    // is no nap before the next connect.
    State interrupted = attempting();
    std::get<Attempting>(interrupted.phase).interrupted = true;
    step = next(interrupted, failure);
    EXPECT_EQ(texts(step.effects), std::vector<std::string>{"connect"});
    EXPECT_EQ(step.state.failures, 0);

    // Closed while connecting: the new connection is closed at once and the loop ends.
    step = next(attempting(false), Close{});
    EXPECT_TRUE(step.state.stopped());
    EXPECT_EQ(texts(step.effects), (std::vector<std::string>{"cancel nap", "say closed"}));
    // The connect was still running when the window closed, so its connection arrives after the
    // loop has stopped. Answering with "close client" keeps it from staying open with nobody using
    // it.
    const auto connected = next(step.state, Connected{});
    EXPECT_EQ(texts(connected.effects), std::vector<std::string>{"close client"});
    // Late events can still reach a stopped loop. A failed attempt, an ended nap and even a new
    // start must give no effects, or a closed window would come back to life.
    EXPECT_TRUE(next(connected.state, failure).effects.empty());
    EXPECT_TRUE(next(connected.state, NapEnded{}).effects.empty());
    EXPECT_TRUE(next(connected.state, Start{}).effects.empty());
}

TEST(AttachedLoopTest, PauseFollowCloseAndClearActOnlyWhereTheyMeanSomething) {
    struct Case {
        const char* name;
        State state;
        Event action;
        std::vector<std::string> effects;
        // The link the window is held in afterwards, or nothing when it is following. A failed
        // window that is paused keeps its failure text here, so a pause cannot hide why it
        // stopped.
        std::optional<Link> parked;
    };
    // Paused and failed windows are built differently. The paused one is still in an attempt with
    // a live connection, so following it closes the client first; the failed one is in the Parked
    // phase with no connection, so following it just cancels the nap.
    State paused = attempting();
    paused.parked = Link::paused();
    State failed;
    failed.phase = Parked{};
    failed.parked = Link::failed("no");
    State napping;
    napping.phase = Napping{};
    State stopped;
    stopped.phase = Stopped{};
    const Case cases[] = {
        {"pause while connected",
         attempting(),
         Pause{},
         {"show paused", "say paused", "close client", "cancel nap"},
         Link::paused()},
        {"pause while connecting leaves the link",
         attempting(false),
         Pause{},
         {"say paused", "cancel nap"},
         Link::paused()},
        {"pause of a paused window", paused, Pause{}, {}, Link::paused()},
        {"pause of a failed window", failed, Pause{}, {}, Link::failed("no")},
        {"pause once closed", stopped, Pause{}, {}, std::nullopt},
        {"follow of a paused window",
         paused,
         Follow{},
         {"show connecting", "close client", "cancel nap", "say followingAgain"},
         std::nullopt},
        {"follow of a failed window wakes it",
         failed,
         Follow{},
         {"show connecting", "cancel nap", "say followingAgain"},
         std::nullopt},
        {"follow of a following window", attempting(), Follow{}, {}, std::nullopt},
        {"close while connected", attempting(), Close{}, {"close client", "cancel nap", "say closed"}, std::nullopt},
        {"close while napping", napping, Close{}, {"cancel nap", "say closed"}, std::nullopt},
        {"close twice", stopped, Close{}, {}, std::nullopt},
        {"clear while connected waits for the loop", attempting(), Clear{}, {"close client"}, std::nullopt},
        {"clear between attempts clears at once", napping, Clear{}, {"finish clear"}, std::nullopt},
        {"clear once closed", stopped, Clear{}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto step = next(c.state, c.action);
        EXPECT_EQ(texts(step.effects), c.effects);
        EXPECT_EQ(step.state.parked, c.parked);
    }

    // Only a clear with a connection stays pending; the pause and follow mark the attempt as cut short.
    EXPECT_TRUE(next(attempting(), Clear{}).state.clearing);
    // While napping there is no connection to wind down, so the clear is finished in the same step
    // and nothing is left pending for the next attempt.
    EXPECT_FALSE(next(napping, Clear{}).state.clearing);
    // A clear is remembered in its own flag and does not mark the attempt interrupted; pause and
    // follow do, which is how the loop later knows to ignore the outcome.
    EXPECT_FALSE(std::get<Attempting>(next(attempting(), Clear{}).state.phase).interrupted);
    EXPECT_TRUE(std::get<Attempting>(next(attempting(), Pause{}).state.phase).interrupted);
    EXPECT_TRUE(std::get<Attempting>(next(paused, Follow{}).state.phase).interrupted);
    // A window paused during its nap attempts at once, with the nap cut short.
    EXPECT_EQ(texts(next(next(napping, Pause{}).state, NapEnded{}).effects), std::vector<std::string>{"connect"});
}

// Pins the choice of store when rows start to flow. A resumed log keeps the store, whatever the
// source. Otherwise another source replaces it, and the same source keeps it if nothing had begun
// and clears it if something had. A restart is recorded just for a log that had begun and did not
// resume.
TEST(AttachedLoopTest, ALogThatBeginsKeepsClearsOrReplacesTheStoreAndRecordsARestart) {
    struct Case {
        bool resumed;
        bool sameSource;
        bool begun;
        // When the old store is known to have ended, that time dates the restart; without it the
        // wall time of the event is used. Rows four and five differ in this alone and read "at 70"
        // and "at 100".
        std::optional<double> endedAt;
        std::string effect;
    };
    const Case cases[] = {
        {true, true, true, 70, "begin keep"},
        {true, false, true, std::nullopt, "begin keep"},
        {false, true, false, std::nullopt, "begin keep fresh"},
        {false, true, true, 70, "begin clear fresh restart cleared at 70"},
        {false, true, true, std::nullopt, "begin clear fresh restart cleared at 100"},
        {false, false, false, std::nullopt, "begin replace fresh"},
        {false, false, true, 70, "begin replace fresh restart cleared at 70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        State state = attempting();
        state.begun = c.begun;
        state.endedAt = c.endedAt;
        state.restarting = Reason::cleared;
        state.failures = 3;
        const auto step = next(state, LogBegan{.whilePaused = false,
                                               .resumed = c.resumed,
                                               .sameSource = c.sameSource,
                                               .holdsPosition = true,
                                               .wallNow = 100});
        EXPECT_EQ(texts(step.effects), std::vector<std::string>{c.effect});
        EXPECT_TRUE(step.state.begun);
        // What was noted about the old store is used up by this step, even when the log resumed
        // and no restart was recorded. Left in place, it would give the next restart a stale time
        // and reason.
        EXPECT_FALSE(step.state.endedAt);
        EXPECT_EQ(step.state.restarting, Reason::whileAway);
        EXPECT_EQ(step.state.failures, 0);
        EXPECT_TRUE(std::get<Attempting>(step.state.phase).followed);
    }
}

// While paused, rows belong to nobody's view yet, so the answer is a hold and not a begin. The
// restart reason must survive, since it still has to be told when a log begins after the pause.
TEST(AttachedLoopTest, ALogHeldWhilePausedTouchesNoStore) {
    State paused = attempting();
    paused.parked = Link::paused();
    paused.begun = true;
    paused.restarting = Reason::anotherInstance;
    // One event is reused with a field changed at a time. The hold says the store ended just when
    // the log did not resume although the window holds a position; a resumed log, or no position
    // to lose, gives a plain "hold".
    auto began = LogBegan{
        .whilePaused = true, .resumed = false, .sameSource = true, .holdsPosition = true, .wallNow = 1};
    auto step = next(paused, began);
    EXPECT_EQ(texts(step.effects), std::vector<std::string>{"hold store ended"});
    EXPECT_EQ(step.state.restarting, Reason::anotherInstance);
    EXPECT_TRUE(std::get<Attempting>(step.state.phase).followed);
    began.resumed = true;
    EXPECT_EQ(texts(next(paused, began).effects), std::vector<std::string>{"hold"});
    began.resumed = false;
    began.holdsPosition = false;
    EXPECT_EQ(texts(next(paused, began).effects), std::vector<std::string>{"hold"});

    // A stream asked for while paused, whose log begins after a follow or a close, is ignored.
    EXPECT_TRUE(next(attempting(), began).effects.empty());
    // The flag now says the stream was asked for while following, so it is the Stopped phase alone
    // that makes the loop ignore the event.
    State stopped;
    stopped.phase = Stopped{};
    began.whilePaused = false;
    EXPECT_TRUE(next(stopped, began).effects.empty());
}

// The stream is asked for again when the window is still in the mode the old request was made in,
// paused or following, and no clear is pending. If the user acted in between, that action already
// steers what comes next, and a second request here would compete with it.
TEST(AttachedLoopTest, AnEndedStoreAsksAgainOnTheSameConnectionUnlessTheUserActed) {
    struct Case {
        const char* name;
        End end;
        bool whilePaused;
        std::optional<Link> parked;
        bool clearing;
        std::vector<std::string> effects;
        Reason restarting;
    };
    const Case cases[] = {
        {"cleared while following",
         End::cleared,
         false,
         std::nullopt,
         false,
         {"show loading", "ask again"},
         Reason::cleared},
        {"deleted while paused", End::deleted, true, Link::paused(), false, {"ask again"}, Reason::replaced},
        {"paused since", End::cleared, false, Link::paused(), false, {}, Reason::cleared},
        {"followed since", End::deleted, true, std::nullopt, false, {}, Reason::replaced},
        {"a clear pending", End::cleared, false, std::nullopt, true, {}, Reason::cleared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State state = attempting();
        state.parked = c.parked;
        state.clearing = c.clearing;
        const auto step = next(state, StoreEnded{.end = c.end, .whilePaused = c.whilePaused, .wallNow = 80});
        // The reason and the time are recorded even when no effect is answered. A cleared store
        // gives the reason cleared, a deleted one gives replaced, and the time is the event's 80;
        // a later log that begins takes its restart from them.
        EXPECT_EQ(texts(step.effects), c.effects);
        EXPECT_EQ(step.state.restarting, c.restarting);
        EXPECT_EQ(step.state.endedAt, std::optional<double>(80));
    }
}

// Takes the loop through the three ways of arriving: never connected before, connected before with
// no loss noted, and connected again after a loss.
TEST(AttachedLoopTest, TheFirstStatusOfAnAttemptSaysHowTheWindowGotThere) {
    State state = attempting();
    auto step = next(state, Reached{.sameName = false, .now = 10s});
    EXPECT_EQ(texts(step.effects), std::vector<std::string>{"say opened"});
    EXPECT_EQ(step.state.restarting, Reason::whileAway);  // a first status names no other instance
    EXPECT_TRUE(step.state.connected);

    step = next(step.state, Reached{.sameName = true, .now = 20s});
    EXPECT_EQ(texts(step.effects), std::vector<std::string>{"say connectedAgain"});

    State lost = step.state;
    // The loss at 12 s and the arrival at 20 s give "after=8s". The two failures plus the attempt
    // that got through give "attempts=3".
    lost.lostAt = 12s;
    lost.failures = 2;
    step = next(lost, Reached{.sameName = false, .now = 20s});
    EXPECT_EQ(texts(step.effects), std::vector<std::string>{"say reconnected attempts=3 after=8s"});
    // The name differs from the one the window knew, and it had connected before, so the next
    // restart is put down to another instance. The same mismatch on the very first status left the
    // reason alone.
    EXPECT_EQ(step.state.restarting, Reason::anotherInstance);
    EXPECT_FALSE(step.state.lostAt);
}

}  // namespace

}  // namespace attached_loop_test
