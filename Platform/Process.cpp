#include "Platform/Process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Platform/Interrupted.hpp"
#include "Platform/PollDeadline.hpp"
#include "Platform/ThreadName.hpp"

extern char** environ;

Stdio Stdio::descriptor(UniqueFd fd) {
    Stdio out(Kind::descriptor);
    out.fd_ = std::move(fd);
    return out;
}

std::shared_ptr<Process> Process::make() { return std::shared_ptr<Process>(new Process()); }

Process::~Process() = default;

void Process::setTerminationHandler(std::function<void(Process&)> handler) {
    std::lock_guard guard(lock_);
    terminationHandler_ = std::move(handler);
}

void Process::whenEnded(std::function<void()> ended) {
    {
        std::lock_guard guard(lock_);
        if (running_) {
            endWaiters_.push_back(std::move(ended));
            return;
        }
    }
    ended();
}

namespace {

Process::LaunchError launchError(int code) {
    using Kind = Process::LaunchError::Kind;
    const Kind kind = code == ENOENT || code == ENOTDIR ? Kind::notFound
                      : code == EACCES || code == EPERM ? Kind::notPermitted
                                                        : Kind::other;
    return {kind, std::string(std::strerror(code)) + "."};
}

// posix_spawn's C objects, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int addStream(posix_spawn_file_actions_t& actions, const Stdio& stdio, int target) {
    switch (stdio.kind()) {
    case Stdio::Kind::inherit: return 0;
    case Stdio::Kind::nullDevice:
        return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Kind::descriptor: return posix_spawn_file_actions_adddup2(&actions, stdio.fd(), target);
    }
    return EINVAL;
}

}  // namespace

std::expected<void, Process::LaunchError> Process::launch() {
    // The streams belong to the child from here on; this process's copies go at the end of
    // this call, so that the child alone holds the write end of its output pipes.
    const Stdio in = std::move(stdin_), out = std::move(stdout_), err = std::move(stderr_);
    stdin_ = Stdio::inherit();
    stdout_ = Stdio::inherit();
    stderr_ = Stdio::inherit();
    {
        std::lock_guard guard(lock_);
        if (launched_)
            return std::unexpected(
                LaunchError{LaunchError::Kind::alreadyLaunched, "The process was already launched."});
        launched_ = true;
    }
    if (executable_.empty())
        return std::unexpected(LaunchError{LaunchError::Kind::notFound, "No executable was given."});

    SpawnSetup setup;
    int rc = addStream(setup.actions, in, 0);
    if (rc == 0) rc = addStream(setup.actions, out, 1);
    if (rc == 0) rc = addStream(setup.actions, err, 2);
    if (rc == 0 && directory_) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, directory_->c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Every signal the C library lets a program name goes back to its default. Its own two
    // internal signals it sets up in the child itself (they start ignored, and each program
    // that uses them installs its handlers), so the set is built through its interface only.
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &all);
    // Its own process group, so that stopping it reaches whatever it started in turn.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&setup.attributes,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (rc != 0) return std::unexpected(launchError(rc));

    std::vector<char*> argv;
    argv.push_back(executable_.data());
    for (auto& a : arguments_) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (environment_) {
        for (const auto& [name, value] : *environment_) envStrings.push_back(name + "=" + value);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    pid_t child = 0;
    rc = ::posix_spawn(&child, executable_.c_str(), &setup.actions, &setup.attributes, argv.data(),
                       environment_ ? envp.data() : environ);
    if (rc != 0) return std::unexpected(launchError(rc));

    pid_ = child;
    pidfd_.reset(::pidfd_open(child, 0));
    {
        std::lock_guard guard(lock_);
        running_ = true;
    }
    try {
        std::thread([self = shared_from_this()]() mutable { reap(std::move(self)); }).detach();
    } catch (const std::system_error&) {
        // No thread for the reaper: wait here rather than leave a zombie nobody collects.
        reap(shared_from_this());
    }
    return {};
}

void Process::reap(std::shared_ptr<Process> self) {
    ThreadName::set("lumivane.reaper");
    siginfo_t info{};
    const int rc = retryInterrupted([&] {
        return self->pidfd_ ? ::waitid(P_PIDFD, static_cast<id_t>(self->pidfd_.get()), &info, WEXITED)
                            : ::waitid(P_PID, static_cast<id_t>(self->pid_.load()), &info, WEXITED);
    });

    std::function<void(Process&)> handler;
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard guard(self->lock_);
        self->running_ = false;
        if (rc == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)) {
            self->reason_ = TerminationReason::uncaughtSignal;
        } else {
            self->reason_ = TerminationReason::exit;
        }
        self->status_ = rc == 0 ? info.si_status : 0;
        handler = std::move(self->terminationHandler_);
        self->terminationHandler_ = nullptr;
        waiters.swap(self->endWaiters_);
    }
    self->endedSignal_.notify_all();
    if (handler) handler(*self);
    for (const auto& ended : waiters) ended();
}

bool Process::isRunning() const {
    std::lock_guard guard(lock_);
    return running_;
}

Process::TerminationReason Process::terminationReason() const {
    std::lock_guard guard(lock_);
    return reason_;
}

int Process::terminationStatus() const {
    std::lock_guard guard(lock_);
    return status_;
}

void Process::terminate() { signal(SIGTERM); }

bool Process::signal(int signal) {
    // Under the lock the child is not yet reaped, so its pid cannot have been reused.
    std::lock_guard guard(lock_);
    if (!running_) return false;
    if (pidfd_) return ::pidfd_send_signal(pidfd_.get(), signal, nullptr, 0) == 0;
    return ::kill(pid_.load(), signal) == 0;
}

bool Process::signalGroup(int signal) {
    const pid_t leader = pid_.load();
    if (leader <= 0) return false;
    // The group keeps the leader's number while any member lives, so even after the leader
    // has been reaped the number cannot name another process's group.
    return ::kill(-leader, signal) == 0;
}

bool Process::waitUntilExit(double seconds) const {
    std::unique_lock guard(lock_);
    return endedSignal_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return !running_; });
}

std::string Process::readOutput(int fd, double seconds, bool* timedOut) {
    std::string out;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(seconds, 0.0)));
    if (timedOut) *timedOut = false;
    for (;;) {
        const int ready = PollDeadline::until(fd, deadline);
        if (ready == 0) {
            // Out of time: the whole group goes, so no grandchild keeps the pipe open.
            if (timedOut) *timedOut = true;
            signalGroup(SIGKILL);
            waitUntilExit(1.0);
            return out;
        }
        const ssize_t n = retryInterrupted([&] { return ::read(fd, buffer, sizeof buffer); });
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

void Process::waitUntilExit() const {
    std::unique_lock guard(lock_);
    endedSignal_.wait(guard, [this] { return !running_; });
}
