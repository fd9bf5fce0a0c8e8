#pragma once
// The tool as an instance: the core InstanceListener over the tool's one LogCaptureEngine. The
// listener does the networking and the protocol; this supplies what it asks of the tool: the
// instance's status, stopping the capture, quitting, the store to stream rows from, and what a
// change in the number of viewers does. Every handler runs its engine work on the engine's
// executor (the main actor); `watching` only posts there, so the listener never waits for it.
//
// mcp mode starts one reachable from this computer only; viewers watch whatever the agent
// captures. serve builds one that may be reachable from the network; its first viewer starts a
// capture of this computer at level debug.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/LogCaptureEngine.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/InstanceListener.hpp"
#include "instance/InstanceStatus.hpp"
#include "rows/LogRow.hpp"

namespace ToolEndpoint {

/// What an endpoint is made from.
struct Settings {
    InstanceListener::Options options;
    /// Replaces the host app of the status (serve: "lumivane serve").
    std::optional<std::string> hostApp;
    /// A new viewer starts a capture of this computer at this level (serve: debug).
    std::optional<CaptureLevel> viewerLevel;
    /// Runs after a viewer's quit request deleted the store; ends the process.
    std::function<void()> quit;
};

/// A new, unstarted listener named "Lumivane XXXXXXXX" over `engine`.
std::shared_ptr<InstanceListener> makeInstanceEndpoint(const InstanceKey& key, Settings settings,
                                                       std::shared_ptr<LogCaptureEngine> engine);

/// mcp mode's endpoint: reads or creates the key at `keyFile` and starts the listener (its
/// port and a failure to start are the listener's to log). None when there is no usable key,
/// with the reason logged as "no instance endpoint: …" and written to standard error.
std::shared_ptr<InstanceListener> startInstanceEndpoint(InstanceListener::Options options, const std::string& keyFile,
                                                        std::function<void()> quit,
                                                        std::shared_ptr<LogCaptureEngine> engine);

/// Removes the entries this user's instances left in the runtime folder when they were killed,
/// and the store each names when it is the tool's store of that entry's pid and its owner is
/// gone too (nobody holds its lock; for a store of the pid alone, no process holds the pid: a
/// reused pid's store has the same name). Every command that lists or starts instances runs it
/// first.
void sweepDeadInstances();

/// `base` with what the engine says now (on the engine's executor).
InstanceStatus currentInstanceStatus(const InstanceStatus& base, LogCaptureEngine& engine);

/// An ISO 8601 time in UTC ("2025-06-18T09:41:05.123Z", or without the fraction) as seconds
/// since 1970; none for any other text.
std::optional<double> dateFromIso(const std::string& text);

}  // namespace ToolEndpoint
