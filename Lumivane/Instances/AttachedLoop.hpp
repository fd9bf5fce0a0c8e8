#pragma once
// The attach loop of a window that follows an instance's log, as values: the phase the loop is
// in and what it keeps across attempts (State), what happened (Event), and what the window is
// to do about it (Effect). next() only decides: no Qt, no Asio and no clock of its own (events
// bring the times), so every turn of the loop can be tried on its own. AttachedInstance
// carries the effects out and feeds back what its connection, its timers and the user did.
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Instances/AttachedLink.hpp"
#include "Instances/AttachedRestart.hpp"
#include "instance/InstanceError.hpp"

namespace AttachedLoop {

using Duration = std::chrono::steady_clock::duration;

/// The sleep of a window parked after a failure: 2^30 s, cut short by follow or close.
inline constexpr Duration parkedNap = std::chrono::seconds(1073741824);

/// How a row stream ended.
enum class End { cleared, deleted, replaced, disconnected, failed };

// --- Phases.

/// Not started yet.
struct Idle {
    bool operator==(const Idle&) const = default;
};
/// One attempt runs: connecting, then attached while `connection` holds.
struct Attempting {
    /// Its connect succeeded and the connection is open.
    bool connection = false;
    /// A log began during it (followed or held while paused).
    bool followed = false;
    /// A pause, follow or close closed its connection.
    bool interrupted = false;
    bool operator==(const Attempting&) const = default;
};
/// Waiting before the next attempt.
struct Napping {
    bool operator==(const Napping&) const = default;
};
/// Failed: asleep until followed again or closed.
struct Parked {
    bool operator==(const Parked&) const = default;
};
/// Closed for good.
struct Stopped {
    bool operator==(const Stopped&) const = default;
};
using Phase = std::variant<Idle, Attempting, Napping, Parked, Stopped>;

struct State {
    Phase phase;
    /// The instance runs on this computer (constant).
    bool thisMac = false;
    /// None while the window follows; paused, or failed with the text the user is shown.
    std::optional<AttachedLink> parked;
    /// A clear of the window's rows is pending.
    bool clearing = false;
    /// A log has begun in the window at least once.
    bool begun = false;
    /// When the instance's store last ended, seconds since 1970.
    std::optional<double> endedAt;
    /// An attempt has reached the instance's status at least once.
    bool connected = false;
    /// Consecutive attempts that could not connect.
    int failures = 0;
    /// The reason recorded if the next log does not resume.
    AttachedRestart::Reason restarting = AttachedRestart::Reason::whileAway;
    /// When the connection was last lost, on the window's clock; none while connected.
    std::optional<Duration> lostAt;

    bool stopped() const { return std::holds_alternative<Stopped>(phase); }
    bool paused() const { return parked == AttachedLink::paused(); }
    bool operator==(const State&) const = default;
};

// --- Events.

/// start(): the loop begins.
struct Start {};
/// The attempt's connect succeeded.
struct Connected {};
/// The attempt's first status came; `sameName`: the instance answered with the name it had.
struct Reached {
    bool sameName = true;
    Duration now{};
};
/// A log began on a row stream.
struct LogBegan {
    /// The stream was asked for while paused.
    bool whilePaused = false;
    /// The log continues exactly after the position the request carried.
    bool resumed = false;
    /// Its descriptor has the id of the window's.
    bool sameSource = true;
    /// The window holds a position in an earlier log.
    bool holdsPosition = false;
    double wallNow = 0;
};
/// A row stream ended with the instance's store (cleared or deleted).
struct StoreEnded {
    End end = End::cleared;
    bool whilePaused = false;
    double wallNow = 0;
};
/// The attempt's connection has ended.
struct AttemptEnded {
    /// Why it failed, to connect or while attached.
    std::optional<InstanceError> failure;
    /// How its last row stream ended, when it did without a failure.
    std::optional<End> end;
    /// Its connect succeeded.
    bool connected = false;
    /// Since it started.
    Duration elapsed{};
    Duration now{};
    double wallNow = 0;
    /// What the window shows now.
    AttachedLink link;
    /// The pause before the next attempt.
    Duration retry{};
    /// The app knows the kind of log the instance's status names.
    bool knownSource = true;
};
/// A nap ended, slept through or cut short.
struct NapEnded {};
// The user's actions.
struct Pause {};
struct Follow {};
struct Close {};
struct Clear {};
using Event =
    std::variant<Start, Connected, Reached, LogBegan, StoreEnded, AttemptEnded, NapEnded, Pause, Follow, Close, Clear>;

// --- Effects, in the order they are to be carried out.

/// Begin an attempt: connect.
struct Connect {
    bool operator==(const Connect&) const = default;
};
/// Ask the new connection for the status and rows.
struct Attach {
    bool operator==(const Attach&) const = default;
};
/// The instance's store ended: ask for rows again on the same connection.
struct AskAgain {
    bool operator==(const AskAgain&) const = default;
};
/// Sleep, cut short by a CancelNap.
struct Nap {
    Duration duration{};
    bool operator==(const Nap&) const = default;
};
/// Close the attempt's connection (which ends its row stream).
struct CloseClient {
    bool operator==(const CloseClient&) const = default;
};
struct CancelNap {
    bool operator==(const CancelNap&) const = default;
};
struct Show {
    AttachedLink link;
    bool operator==(const Show&) const = default;
};
/// Empty the window's rows (its position stays).
struct FinishClear {
    bool operator==(const FinishClear&) const = default;
};
/// What becomes of the window's store when a log begins while following.
enum class StoreChoice { keep, clear, replace };
struct Begin {
    StoreChoice store = StoreChoice::keep;
    /// The log does not resume: the window's rows start over.
    bool fresh = false;
    /// Recorded when an earlier log had begun in the window.
    std::optional<AttachedRestart> restart;
    bool operator==(const Begin&) const = default;
};
/// A log began while paused; `storeEnded`: it is not the log the window's rows came from.
struct Hold {
    bool storeEnded = false;
    bool operator==(const Hold&) const = default;
};
/// A log line, which the window writes with its own figures.
struct Say {
    enum class Line {
        closed,
        paused,
        followingAgain,
        cannotShow,
        opened,
        connectedAgain,
        reconnected,
        connectionLost,
        noConnectionTried,
        instanceQuit,
        noConnection,
    };
    Line line = Line::closed;
    /// The failure's reason, or the text the user is shown.
    std::string text;
    int attempts = 0;
    /// How long the connection was lost.
    Duration after{};
    bool operator==(const Say&) const = default;
};
using Effect =
    std::variant<Connect, Attach, AskAgain, Nap, CloseClient, CancelNap, Show, FinishClear, Begin, Hold, Say>;

struct Step {
    State state;
    std::vector<Effect> effects;
};

/// What `event` makes of `state`.
Step next(State state, const Event& event);

}  // namespace AttachedLoop
