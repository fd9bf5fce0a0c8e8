#pragma once
// The child processes that captures start (log streams, device trace streams, the go-ios
// tunnel): launched through one place, recorded in memory and in a small JSON ledger named
// after this process, and stopped by pid only while the pid still has the recorded start
// time. A ledger left behind by a process that died is swept at the next start.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "capture/ErrorTail.hpp"
#include "Platform/Process.hpp"
#include "Platform/Timekeeper.hpp"

namespace CaptureChildren {

/// One recorded child.
struct Child {
    /// What the child is for: "log stream", "simulator log stream", "device log stream", "device tunnel".
    std::string role;
    int32_t pid = 0;
    /// Executable path ("?" when none) and arguments joined with spaces; for display only.
    std::string command;
    /// Start time in microseconds since 1970; 0 when unknown (then never signalled by pid).
    uint64_t started = 0;
    bool operator==(const Child&) const = default;
};

/// Makes `directory` (with "/" added when missing) the place of this process's ledger and the
/// default place of the sweep. Ledgers live only in a private directory of this user (mode
/// 0700, owned by us): where that cannot be had, no ledger is written.
void keepList(std::string directory);

/// Launches `task` with its standard error collected by a new ErrorTail and standard input
/// from the null device, records it, and returns the tail. The launch error comes back
/// unchanged, and then nothing is recorded.
std::expected<std::shared_ptr<ErrorTail>, Process::LaunchError> run(const std::shared_ptr<Process>& task,
                                                                    std::string role);

/// A copy of the recorded children, in launch order.
std::vector<Child> all();

/// The start time of the process holding `pid`, in microseconds since 1970.
std::optional<uint64_t> startTime(int32_t pid);

/// The time between a stop's SIGTERM and its SIGKILL.
inline constexpr std::chrono::seconds killGrace{2};

/// SIGTERM to the task's group now, SIGKILL `killGrace` later on `clock` to what is left of it.
/// A task that ends within the grace and leaves nothing of its group behind gets no SIGKILL: the
/// step is dropped at its end. A task that is not running is left alone.
void stop(const std::shared_ptr<Process>& task, Timekeeper& clock = Timekeeper::system());
/// The same by pid, each signal only while the pid still has the child's start time.
void stop(const Child& child, Timekeeper& clock = Timekeeper::system());

/// Returns once no child is recorded (as the last one is reaped) or `timeout` seconds have
/// passed; cancellation does not end it earlier. On an executor that runs one handler at a time.
asio::awaitable<void> waitUntilNoneRuns(double timeout);

/// SIGTERM to every recorded child, up to 1 s for them to end (it returns as the last one is
/// reaped), then SIGKILL to the rest.
void stopAll();
/// Runs stopAll() when the process exits normally.
void stopAllAtExit();
/// stopAllAtExit(), and SIGTERM, SIGINT and SIGHUP end the process with 128 plus the signal
/// number after stopping the children (on one signal thread, ending with _exit).
void stopAllWhenTheToolEnds();

/// Stops the children of the ledgers in `directory` (default: the ledger directory) whose
/// owner is gone, deletes those ledgers, and returns the children that took the SIGTERM.
/// Ledgers that are links or not owned by this user are left alone. The SIGKILLs follow
/// `killGrace` later on `clock`.
std::vector<Child> sweepOrphans(std::optional<std::string> directory = std::nullopt,
                                Timekeeper& clock = Timekeeper::system());

/// Why a capture child ended, in one sentence.
struct End {
    std::string reason;
    /// The complaint that the child's wording found in its error output; none without a wording.
    std::optional<std::string> complaint;
    /// True when `reason` begins with an explanation rather than only the way the child ended.
    bool explained = false;
    bool operator==(const End&) const = default;
};

/// A check, which may suspend, that returns a sentence when the source itself has gone.
using SourceCheck = std::function<asio::awaitable<std::optional<std::string>>()>;

/// How a child's own tool words its trouble (go-ios, through `GoIOS::wording`): the complaint it
/// finds in the error output, and advice for a complaint it knows. The devices that know the
/// tool supply it, so capture needs to know none of them.
struct Wording {
    std::function<std::optional<std::string>(std::string_view errorText)> complaint;
    std::function<std::optional<std::string>(std::string_view complaint)> advice;
};

/// The sentence for a child's end as things stand (a child still running "did not end"):
/// through `wording` when the child has one; else, when it exited with a failure status and
/// said why in its own name (ErrorTail::statedCause), led by that cause; else with its last
/// error lines. `gone`, when the source itself has gone, leads it.
End explainEnd(const Process& task, const ErrorTail& errors, const std::optional<Wording>& wording,
               std::optional<std::string> gone = std::nullopt);

/// A reason explainEnd made, taken apart: what leads it (the cause, the advice, or how the stream
/// ended) and the child's account of its end that closes it in parentheses ("lumivane-log: exit
/// status 1", maybe with its last words quoted). A reason closed by no such account is all lead.
struct ToldEnd {
    std::string lead;
    std::optional<std::string> account;
    bool operator==(const ToldEnd&) const = default;
};
ToldEnd splitReason(std::string_view reason);

/// Waits up to about 1 s for the child to end and 0.5 s for its error output to close, then
/// explains the end (explainEnd). Never fails.
asio::awaitable<End> whyEnded(std::shared_ptr<Process> task, std::shared_ptr<ErrorTail> errors,
                              std::optional<Wording> wording, SourceCheck sourceIsGone = {});

}  // namespace CaptureChildren
