#pragma once
// A child process, configured and then launched once; the counterpart of the platform's task
// object. Children are spawned with posix_spawn with an empty signal mask and every signal at
// its default disposition, whatever this process has blocked or ignored, each as the leader of
// a process group of its own, so that what it starts can be stopped with it. Each child is reaped
// through a pidfd by a thread of its own, which then calls the termination handler; signals go
// through the pidfd as well, so they can never reach a later process that reused the pid.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Platform/UniqueFd.hpp"

/// Where one standard stream of a child comes from or goes to.
class Stdio {
public:
    static Stdio inherit() { return Stdio(Kind::inherit); }
    static Stdio nullDevice() { return Stdio(Kind::nullDevice); }
    /// The child gets this descriptor; this process's copy is closed once the child is launched.
    static Stdio descriptor(UniqueFd fd);

    enum class Kind { inherit, nullDevice, descriptor };
    Kind kind() const { return kind_; }
    int fd() const { return fd_.get(); }

private:
    explicit Stdio(Kind kind) : kind_(kind) {}
    Kind kind_;
    UniqueFd fd_;
};

class Process : public std::enable_shared_from_this<Process> {
public:
    struct LaunchError {
        enum class Kind { notFound, notPermitted, alreadyLaunched, other };
        Kind kind;
        std::string text;
        bool operator==(const LaunchError&) const = default;
    };
    enum class TerminationReason { exit, uncaughtSignal };

    static std::shared_ptr<Process> make();
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Configuration, before launch, from one thread.
    void setExecutable(std::string path) { executable_ = std::move(path); }
    /// The executable's path; empty when none was set.
    const std::string& executable() const { return executable_; }
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    const std::vector<std::string>& arguments() const { return arguments_; }
    /// None: the child inherits this process's environment.
    void setEnvironment(std::optional<std::map<std::string, std::string>> environment) {
        environment_ = std::move(environment);
    }
    void setCurrentDirectory(std::optional<std::string> directory) { directory_ = std::move(directory); }
    void setStandardInput(Stdio stdio) { stdin_ = std::move(stdio); }
    void setStandardOutput(Stdio stdio) { stdout_ = std::move(stdio); }
    void setStandardError(Stdio stdio) { stderr_ = std::move(stdio); }
    /// Called once on the reaping thread after the child ended, then released.
    void setTerminationHandler(std::function<void(Process&)> handler);
    /// Calls `ended` once the child has ended, on the reaping thread after the termination
    /// handler; at once when it does not run (it has ended, or was never launched). Any number
    /// may wait.
    void whenEnded(std::function<void()> ended);

    /// Starts the child. The standard-stream descriptors given are closed in this process
    /// either way.
    std::expected<void, LaunchError> launch();

    /// The child's pid once launched, else 0.
    pid_t pid() const { return pid_.load(); }
    bool isRunning() const;
    /// How the child ended; meaningful once it is no longer running.
    TerminationReason terminationReason() const;
    /// The exit status, or the number of the signal that ended the child.
    int terminationStatus() const;

    /// SIGTERM while the child runs; does nothing before launch or after the end.
    void terminate();
    /// Sends `signal` while the child runs. True when delivered.
    bool signal(int signal);
    /// Sends `signal` to the child's process group: the child and whatever it started that is
    /// still in the group, also after the child itself has ended. True when delivered.
    bool signalGroup(int signal);
    /// Blocks until the child has ended (returns at once when it was never launched).
    void waitUntilExit() const;
    /// The same for at most `seconds`; true when it has ended.
    bool waitUntilExit(double seconds) const;
    /// Reads the child's output from `fd` to its end for at most `seconds`. When time runs out,
    /// the child's group is killed and what arrived so far is returned, with `timedOut` set.
    std::string readOutput(int fd, double seconds, bool* timedOut = nullptr);

private:
    Process() = default;
    static void reap(std::shared_ptr<Process> self);

    std::string executable_;
    std::vector<std::string> arguments_;
    std::optional<std::map<std::string, std::string>> environment_;
    std::optional<std::string> directory_;
    Stdio stdin_ = Stdio::inherit();
    Stdio stdout_ = Stdio::inherit();
    Stdio stderr_ = Stdio::inherit();

    std::atomic<pid_t> pid_ = 0;
    UniqueFd pidfd_;
    mutable std::mutex lock_;
    mutable std::condition_variable endedSignal_;
    bool launched_ = false;
    bool running_ = false;
    TerminationReason reason_ = TerminationReason::exit;
    int status_ = 0;
    std::function<void(Process&)> terminationHandler_;
    std::vector<std::function<void()>> endWaiters_;
};
