#pragma once
// What the kernel tells about a process, read from /proc. A process is named by its pid
// together with its start time, so that a pid the kernel has since handed to another process
// is never mistaken for the one we recorded.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace ProcessInfo {

/// The start time of the process holding `pid`, in microseconds since 1970: the boot time
/// (read once per process, so values taken in one process always compare equal) plus the
/// "starttime" field of /proc/<pid>/stat. No value when there is no such process.
std::optional<uint64_t> startTime(pid_t pid);

/// The executable of the process (/proc/<pid>/exe), when it can be read.
std::optional<std::string> executablePath(pid_t pid);

/// The working directory of the process (/proc/<pid>/cwd), when it can be read.
std::optional<std::string> workingDirectory(pid_t pid);

/// Sends `signal` to `pid` only while the process holding it started at `started`; never
/// when `started` is 0. The check and the signal go through a pidfd, so a pid reused between
/// the check and the signal cannot be hit. True when the signal was delivered.
bool signalIfStartedAt(pid_t pid, uint64_t started, int signal);

/// The same, to the whole process group when the process leads one (as our children do), so
/// that what it started goes with it.
bool signalGroupIfStartedAt(pid_t pid, uint64_t started, int signal);

}  // namespace ProcessInfo
