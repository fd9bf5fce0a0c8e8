#pragma once
// How the tool ends in mcp mode: every exit, whether at the end of input, by a viewer's quit or
// by SIGTERM, SIGINT or SIGHUP, runs the exit handler that stops the capture children.
namespace ToolShutdown {

/// Registers the exit handler (stopCaptureChildren) and makes SIGTERM, SIGINT and SIGHUP end
/// the process with 128 + the signal number (143, 130, 129). The signals are handled as events
/// on the utility pool, never inside an asynchronous signal handler. Call once, before any
/// capture child starts.
void stopCaptureChildrenWhenTheToolEnds();

/// The exit handler: stops every capture child this process started. The child registry
/// (CaptureChildren::stopAll) goes here once the tool starts children; until then the tool has
/// none to stop.
void stopCaptureChildren();

}  // namespace ToolShutdown
