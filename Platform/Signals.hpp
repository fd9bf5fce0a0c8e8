#pragma once

namespace Signals {

/// Ignores SIGPIPE for the whole process (once; later calls do nothing). Linux has no
/// per-descriptor switch for it, and a write into a pipe or socket whose reader has gone must
/// fail with EPIPE rather than kill the process. Children get default dispositions back when
/// they are spawned.
void ignoreBrokenPipe();

}  // namespace Signals
