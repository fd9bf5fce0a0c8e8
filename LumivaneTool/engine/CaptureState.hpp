#pragma once
// Where the engine's capture stands, as one value: stopped (with why, when it is known), a source
// capturing, or a child that ended on its own while its end is explained. A source is held only
// while it captures, so a step that resumes after a wait asks the state which source it is in,
// rather than re-reading loose fields. The transitions here are those every step shares.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "capture/LiveRead.hpp"
#include "capture/OwnedChild.hpp"
#include "capture/Source.hpp"
#include "engine/EngineTasks.hpp"
#include "rows/LogRow.hpp"

namespace CaptureState {

/// Nothing runs: never started, stopped, failed to start, or its peer went; `reason` says why
/// when that is known.
struct Stopped {
    std::optional<std::string> reason;
};

/// A source captures, at `level` (none for a source without levels).
struct Capturing {
    Source source;
    std::optional<CaptureLevel> level;
};

/// A child ended on its own. `reason` is the sentence of the end until its explanation comes
/// (`how`), then the explanation's. A device's start holds the tunnel of its second read here
/// while it opens.
struct EndedOnItsOwn {
    std::shared_ptr<Process> child;
    std::string endedText;
    std::string reason;
    std::shared_ptr<EngineTask> explaining;
    std::optional<LiveRead::Ending> how;
    OwnedChild tunnel;
};

using State = std::variant<Stopped, Capturing, EndedOnItsOwn>;

/// Why the capture does not run, as the statuses tell it; none while a source captures.
std::optional<std::string> stoppedReason(const State& state);

/// The capturing source; none unless one captures.
const Source* source(const State& state);
Source* source(State& state);

/// The level the running source captures at.
std::optional<CaptureLevel> level(const State& state);

/// Ends what runs: a capturing source is let go (its children stopped, its socket shut down) and
/// the state becomes Stopped with no reason; a tunnel that opens is stopped. True when a source
/// was capturing.
bool tearDown(State& state);

/// A start that failed says why nothing captures, unless a source that another call started
/// meanwhile captures: that one goes on, and the reason is dropped. False then.
bool failed(State& state, std::optional<std::string> reason);

/// The explanation of `child`'s end came: it is the reason, unless something else has been said
/// since. False when the state is no longer that end.
bool explained(State& state, const std::shared_ptr<Process>& child, const LiveRead::Ending& how);

/// The end of `child` while it is waited on, with its explanation once it came; none when the
/// state is no longer that end.
EndedOnItsOwn* endOf(State& state, const std::shared_ptr<Process>& child);

}  // namespace CaptureState
