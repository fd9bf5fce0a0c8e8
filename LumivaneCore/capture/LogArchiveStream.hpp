#pragma once
// A saved log (a ".logarchive": on Linux a saved journal folder) read as a stream of console
// records: the log tool's `show --archive` child prints the whole archive as NDJSON and ends.
// The tool's load_file and the app's file import both read archives through this one place.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Process.hpp"
#include "Platform/UniqueFd.hpp"
#include "capture/ErrorTail.hpp"

struct LogArchiveStream {
    /// The readable end of the child's output; its reader owns it and reaches end of file when
    /// the child has printed everything or was ended.
    UniqueFd fd;
    /// The log tool that prints the archive, started directly (not a recorded capture child):
    /// it ends by itself, and the owner terminates it to stop a read early.
    std::shared_ptr<Process> process;
    /// The tool's standard error: why it could not read the archive, or what it left out.
    std::shared_ptr<ErrorTail> errors;
};

/// Why an archive's log tool could not be started.
struct LogArchiveError {
    /// One sentence without a full stop that leads with the cause.
    std::string text;
    bool operator==(const LogArchiveError&) const = default;
};

/// Starts `lumivane-log show --style ndjson --info --debug --archive <path>`, the path as one
/// argument (no shell); its standard input is the null device, its standard error kept. When the child cannot
/// be started, or the path holds a NUL (which would name another path), why (a missing journal
/// bridge is named with where it was looked for). An unreadable archive is no failure here: its
/// stream ends without records.
std::expected<LogArchiveStream, LogArchiveError> openLogArchive(const std::string& path);

/// Why an archive's log tool failed, once it has ended: "exit status 1", "signal 9". Waits up to
/// `seconds` for it to be reaped (its output may end a moment before it does). None for a clean
/// exit, for the SIGTERM of our own stop when `stoppedByUs`, and when it has not ended in time.
std::optional<std::string> archiveToolFailure(Process& process, bool stoppedByUs, double seconds = 5.0);

/// What an archive's log tool said of the archive in its own name, once it has ended ("Permission
/// denied reading the journal (…); add this user to the systemd-journal group, …"): why it could
/// not read it, or what it left out. Waits up to half a second for its error output to close.
std::optional<std::string> archiveToolSaid(const Process& process, const ErrorTail& errors);
