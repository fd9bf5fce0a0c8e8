#include "capture/CaptureChildren.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

#include "Platform/Interrupted.hpp"
#include "Platform/IntegerText.hpp"
#include "Platform/Directories.hpp"
#include "Platform/ExitSignals.hpp"
#include "Platform/Json.hpp"
#include "capture/LumivaneCache.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/ProcessInfo.hpp"
#include "Platform/Sleep.hpp"
#include "Platform/UniqueFd.hpp"
#include "Platform/Paths.hpp"

namespace CaptureChildren {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view ledgerPrefix = "lumivane-children-";
constexpr std::string_view ledgerSuffix = ".json";

struct Ledger {
    uint64_t toolStarted = 0;
    std::vector<Child> children;
};

struct State {
    std::mutex lock;
    std::vector<Child> children;
    std::string directory = LumivaneCache::directory();
    /// Told whenever the list becomes empty: the blocking waits (stopAll)...
    std::condition_variable emptied;
    /// ...and the waits of coroutines (waitUntilNoneRuns), by number, under a lock of their own:
    /// a wake is called under it, so none is called once its wait has gone.
    std::mutex watchLock;
    std::map<uint64_t, std::function<void()>> whenEmpty;
    uint64_t nextWatch = 0;
};

// Never destroyed: reaping threads may still forget children while the process exits.
State& state() {
    static State* const value = new State();
    return *value;
}

std::string withSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory;
}

Json::Value encode(const Ledger& ledger) {
    Json::Value children = Json::Value::array();
    for (const auto& child : ledger.children)
        children.push_back(
            {{"role", child.role}, {"pid", child.pid}, {"command", child.command}, {"started", child.started}});
    return {{"toolStarted", ledger.toolStarted}, {"children", std::move(children)}};
}

std::optional<Ledger> decodeLedger(std::string_view text) {
    const auto json = Json::parse(text);
    if (!json) return std::nullopt;
    auto decoded = Json::decode([&] {
        Ledger ledger;
        ledger.toolStarted = Json::required<uint64_t>(*json, "toolStarted");
        const auto children = Json::required<Json::Value>(*json, "children");
        if (!children.is_array()) throw Json::DecodeFailure{{"children is not an array"}};
        for (const auto& item : children) {
            ledger.children.push_back(
                Child{Json::required<std::string>(item, "role"), Json::required<int32_t>(item, "pid"),
                      Json::required<std::string>(item, "command"), Json::required<uint64_t>(item, "started")});
        }
        return ledger;
    });
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

// The SIGKILL after the grace: only a signal, so it runs on the timer thread itself, apart from
// the pool that runs blocking work.
void afterGrace(Timekeeper& clock, std::function<void()> kill) {
    (void)clock.after(killGrace, Timers::executor(), std::move(kill));
}

// Called with the lock held, so that file writes follow the order of the list changes.
void writeLedger(const State& s, const std::vector<Child>& list) {
    const std::string path = s.directory + std::string(ledgerPrefix) + std::to_string(::getpid()) +
                             std::string(ledgerSuffix);
    if (list.empty()) {
        ::unlink(path.c_str());
        return;
    }
    // Only into a directory that is ours alone: another user must not be able to plant or
    // replace the file that a later sweep acts on.
    if (!Directories::ensurePrivateDirectory(s.directory)) return;
    const std::string bytes = Json::dump(encode(Ledger{ProcessInfo::startTime(::getpid()).value_or(0), list}));
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return;
    const bool written = writeAll(fd.get(), bytes).has_value();
    fd.reset();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

void forget(pid_t pid) {
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        std::erase_if(s.children, [pid](const Child& c) { return c.pid == pid; });
        writeLedger(s, s.children);
        if (!s.children.empty()) return;
    }
    s.emptied.notify_all();
    std::lock_guard guard(s.watchLock);
    for (const auto& [number, wake] : s.whenEmpty) wake();
}

/// A wait for the list to become empty, told through `wake` (on the thread that empties it) for
/// as long as the object lives. `wake` only hands work on: it runs under the watches' lock.
class EmptyWatch {
public:
    explicit EmptyWatch(std::function<void()> wake) {
        State& s = state();
        std::lock_guard guard(s.watchLock);
        number_ = s.nextWatch++;
        s.whenEmpty.emplace(number_, std::move(wake));
    }
    ~EmptyWatch() {
        State& s = state();
        std::lock_guard guard(s.watchLock);
        s.whenEmpty.erase(number_);
    }
    EmptyWatch(const EmptyWatch&) = delete;
    EmptyWatch& operator=(const EmptyWatch&) = delete;

private:
    uint64_t number_ = 0;
};

/// True while a process is left in the group that `leader` led.
bool groupLives(pid_t leader) { return leader > 0 && (::kill(-leader, 0) == 0 || errno == EPERM); }

std::string commandText(const Process& task) {
    std::string out = task.executable().empty() ? "?" : task.executable();
    for (const auto& argument : task.arguments()) out += " " + argument;
    return out;
}

std::optional<int32_t> ownerPid(std::string_view name) {
    if (name.size() < ledgerPrefix.size() + ledgerSuffix.size() || !name.starts_with(ledgerPrefix) ||
        !name.ends_with(ledgerSuffix))
        return std::nullopt;
    const std::string_view middle = name.substr(ledgerPrefix.size(),
                                                name.size() - ledgerPrefix.size() - ledgerSuffix.size());
    const auto pid = IntegerText::parse<int32_t>(middle, {IntegerText::Signs::plusOrMinus});
    // 0 and negative numbers name no process: signalling them would reach whole groups.
    if (!pid || *pid <= 0) return std::nullopt;
    return pid;
}

// The ledger's text when it is a regular file of this user, opened without following links.
enum class Read { ours, foreign, unreadable };
Read readOwnFile(const std::string& path, std::string& out) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return errno == ELOOP ? Read::foreign : Read::unreadable;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Read::unreadable;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return Read::foreign;
    char buffer[8192];
    for (;;) {
        const ssize_t n = retryInterrupted([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n < 0) return Read::unreadable;
        if (n == 0) return Read::ours;
        out.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

void keepList(std::string directory) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.directory = withSlash(std::move(directory));
}

std::expected<std::shared_ptr<ErrorTail>, Process::LaunchError> run(const std::shared_ptr<Process>& task,
                                                                    std::string role) {
    auto errors = ErrorTail::make();
    task->setStandardError(errors->pipe());
    task->setStandardInput(Stdio::nullDevice());
    // The handler keeps the tail alive until the child ends, even when the caller lets go.
    task->setTerminationHandler([errors](Process& ended) { forget(ended.pid()); });
    if (auto launched = task->launch(); !launched) return std::unexpected(launched.error());

    const pid_t pid = task->pid();
    Child child{std::move(role), pid, commandText(*task), startTime(pid).value_or(0)};
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        s.children.push_back(std::move(child));
        writeLedger(s, s.children);
    }
    // A child that ended before it was recorded found nothing to remove when it ended.
    if (!task->isRunning()) forget(pid);
    return errors;
}

std::vector<Child> all() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.children;
}

std::optional<uint64_t> startTime(int32_t pid) { return ProcessInfo::startTime(pid); }

void stop(const std::shared_ptr<Process>& task, Timekeeper& clock) {
    if (!task->isRunning()) return;
    // The whole group: a grandchild that the child started must not outlive the stop, even
    // when the child itself ends at the first signal.
    if (!task->signalGroup(SIGTERM)) task->terminate();
    const Timekeeper::Pending kill = clock.after(killGrace, Timers::executor(), [task] {
        if (!task->signalGroup(SIGKILL) && task->isRunning()) task->signal(SIGKILL);
    });
    // A child that took the TERM and left nothing of its group behind is done with: no KILL
    // follows, so nothing waits out the grace, and no later group that reuses the number is hit.
    task->whenEnded([kill, leader = task->pid()] {
        if (!groupLives(leader)) kill.cancel();
    });
}

void stop(const Child& child, Timekeeper& clock) {
    ProcessInfo::signalGroupIfStartedAt(child.pid, child.started, SIGTERM);
    afterGrace(clock, [child] { ProcessInfo::signalGroupIfStartedAt(child.pid, child.started, SIGKILL); });
}

asio::awaitable<void> waitUntilNoneRuns(double timeout) {
    Sleep::NoThrowOnCancel span;
    co_await span.begin();
    const auto executor = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(timeout, 0.0)));
    // The last child's reaping ends the wait; the timer, which the wake cuts short, is the deadline.
    auto wake = std::make_shared<asio::steady_timer>(executor, deadline);
    const EmptyWatch watch([executor, wake] { asio::post(executor, [wake] { wake->cancel(); }); });
    while (!all().empty() && std::chrono::steady_clock::now() < deadline) {
        asio::error_code ignored;
        co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    co_await span.end();
}

void stopAll() {
    const auto signalled = all();
    for (const auto& child : signalled) ProcessInfo::signalGroupIfStartedAt(child.pid, child.started, SIGTERM);
    {
        State& s = state();
        std::unique_lock guard(s.lock);
        s.emptied.wait_for(guard, 1s, [&s] { return s.children.empty(); });
    }
    for (const auto& child : all()) ProcessInfo::signalGroupIfStartedAt(child.pid, child.started, SIGKILL);
    // A child that ended at the TERM may have left members of its group behind; the group's
    // number cannot have been handed on while they live.
    for (const auto& child : signalled)
        if (child.started != 0 && child.pid > 0 && !ProcessInfo::startTime(child.pid)) ::kill(-child.pid, SIGKILL);
}

void stopAllAtExit() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit([] { stopAll(); }); });
}

void stopAllWhenTheToolEnds() {
    stopAllAtExit();
    ExitSignals::install([](int signal) {
        stopAll();
        ::_exit(128 + signal);
    });
}

std::vector<Child> sweepOrphans(std::optional<std::string> directory, Timekeeper& clock) {
    std::string dir;
    if (directory) {
        dir = std::move(*directory);
    } else {
        State& s = state();
        std::lock_guard guard(s.lock);
        dir = s.directory;
    }
    const auto names = Directories::entryNames(dir);
    if (!names) return {};

    std::vector<Child> signalled;
    for (const auto& name : *names) {
        const auto owner = ownerPid(name);
        if (!owner) continue;
        const std::string path = dir + name;
        std::string text;
        const Read read = readOwnFile(path, text);
        if (read == Read::foreign) continue;  // never act on what another user could have placed
        const auto ownerStarted = startTime(*owner);
        const auto ledger = read == Read::ours ? decodeLedger(text) : std::nullopt;
        if (!ledger) {
            if (!ownerStarted) ::unlink(path.c_str());
            continue;
        }
        if (ownerStarted && (ledger->toolStarted == 0 || ledger->toolStarted == *ownerStarted)) continue;
        for (const auto& child : ledger->children)
            if (ProcessInfo::signalGroupIfStartedAt(child.pid, child.started, SIGTERM)) signalled.push_back(child);
        afterGrace(clock, [children = ledger->children] {
            for (const auto& child : children) ProcessInfo::signalGroupIfStartedAt(child.pid, child.started, SIGKILL);
        });
        ::unlink(path.c_str());
    }
    return signalled;
}

End explainEnd(const Process& task, const ErrorTail& errors, const std::optional<Wording>& wording,
               std::optional<std::string> gone) {
    std::string status;
    if (task.isRunning()) status = "it did not end";
    else if (task.terminationReason() == Process::TerminationReason::uncaughtSignal)
        status = "signal " + std::to_string(task.terminationStatus());
    else status = "exit status " + std::to_string(task.terminationStatus());

    const std::string program = task.executable().empty() ? "?" : std::string(Paths::baseName(task.executable()));
    std::optional<std::string> toolComplaint;
    std::optional<std::string> complaintText;
    // A child without a wording of its own that failed says why in its own name: that leads,
    // unless the source itself has gone.
    std::optional<std::string> cause;
    if (!wording && !gone && !task.isRunning() && task.terminationReason() == Process::TerminationReason::exit &&
        task.terminationStatus() != 0)
        cause = errors.statedCause(program);
    if (wording) {
        toolComplaint = wording->complaint(errors.text());
        complaintText = toolComplaint;
    } else if (!cause) {
        complaintText = errors.lastLines(3, {"getpwuid_r did not find a match"});
    }
    std::string account = program + ": " + status;
    if (complaintText) account += ", \"" + *complaintText + "\"";

    // splitReason takes this apart again.
    const auto told = [&account](const std::string& lead) { return lead + " (" + account + ")"; };
    End end;
    end.complaint = toolComplaint;
    if (gone) {
        end.reason = told(*gone);
        end.explained = true;
    } else if (const auto advice = toolComplaint ? wording->advice(*toolComplaint) : std::nullopt) {
        end.reason = told(*advice);
        end.explained = true;
    } else if (cause) {
        end.reason = told(*cause);
        end.explained = true;
    } else {
        end.reason = told("the log stream ended on its own");
    }
    return end;
}

namespace {

// "<program>: exit status N", "<program>: signal N" or "<program>: it did not end", maybe
// followed by ", \"<last words>\"": the account explainEnd writes.
bool isAccount(std::string_view text) {
    const auto colon = text.find(": ");
    // The program's name: no bracket, so that a bracket of the cause before is never taken for it.
    if (colon == std::string_view::npos || colon == 0 ||
        text.substr(0, colon).find_first_of("()") != std::string_view::npos)
        return false;
    std::string_view rest = text.substr(colon + 2);
    const auto take = [&rest](std::string_view word) {
        if (!rest.starts_with(word)) return false;
        rest.remove_prefix(word.size());
        return true;
    };
    if (!take("it did not end")) {
        if (!take("exit status ") && !take("signal ")) return false;
        take("-");
        const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
        if (digits == 0) return false;
        rest.remove_prefix(digits);
    }
    return rest.empty() || (rest.size() >= 4 && rest.starts_with(", \"") && rest.ends_with('"'));
}

}  // namespace

ToldEnd splitReason(std::string_view reason) {
    // The first opening that starts an account: the quoted last words may hold anything.
    if (reason.ends_with(')'))
        for (size_t at = reason.find(" ("); at != std::string_view::npos; at = reason.find(" (", at + 1))
            if (const auto inner = reason.substr(at + 2, reason.size() - at - 3); isAccount(inner))
                return {std::string(reason.substr(0, at)), std::string(inner)};
    return {std::string(reason), std::nullopt};
}

asio::awaitable<End> whyEnded(std::shared_ptr<Process> task, std::shared_ptr<ErrorTail> errors,
                              std::optional<Wording> wording, SourceCheck sourceIsGone) {
    // Always answers: a cancelled caller gets the answer it can get without waiting.
    Sleep::NoThrowOnCancel span;
    co_await span.begin();
    for (int i = 0; i < 50; ++i)
        if (task->isRunning() && !co_await Sleep::pause(20ms)) break;
    co_await errors->waitForEnd();
    std::optional<std::string> gone;
    if (sourceIsGone) gone = co_await sourceIsGone();
    End end = explainEnd(*task, *errors, wording, std::move(gone));
    co_await span.end();
    co_return end;
}

}  // namespace CaptureChildren
