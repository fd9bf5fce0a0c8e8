#pragma once
// SIGTERM, SIGINT and SIGHUP turned into work on one ordinary thread. The signal handler only
// writes the signal number into a pipe; a thread named "lumivane.signals" reads it and calls
// the action, which may lock, log and wait like any other code (and then ends the process
// with _exit: calling exit() while other threads run is not safe in C++).
#include <functional>

namespace ExitSignals {

/// Installs the handlers and starts the thread; the action runs once, for the first of the
/// three signals that arrives. From then on the calling thread, and the threads it starts, block
/// the three signals (children started through Process get an empty mask again). Later calls
/// do nothing and return false.
bool install(std::function<void(int signal)> action);

}  // namespace ExitSignals
