// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <csignal>
#include <unistd.h>

#include "Platform/Process.hpp"
#include "Support/TestSupport.hpp"

namespace process_test {

namespace {

// The status has a meaning only together with the reason: an exit code after a normal exit, the
// bare signal number after an uncaught signal.
struct Ran {
    std::string output;
    Process::TerminationReason reason;
    int status;
};

// Runs `executable` with `arguments` to its end and returns what it wrote on standard output.
Ran runToEnd(const std::string& executable, std::vector<std::string> arguments,
             std::function<void(Process&)> configure = {}) {
    auto pipe = UniqueFd::pipe();
    EXPECT_TRUE(pipe);
    auto task = Process::make();
    task->setExecutable(executable);
    task->setArguments(std::move(arguments));
    // The write end is moved into the task, so this function holds no descriptor of its own that
    // would keep the pipe open.
    task->setStandardOutput(Stdio::descriptor(std::move(pipe->writeEnd)));
    // Runs last before the launch, so it can replace anything set above.
    if (configure) configure(*task);
    EXPECT_TRUE(task->launch());
    std::string out;
    char buffer[4096];
    ssize_t n;
    // Reaches end of file only if this process kept no copy of the write end.
    while ((n = ::read(pipe->readEnd.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    // The wait comes after the reading: a child that writes more than the pipe can hold blocks
    // until someone reads, and would never end if it were waited for first.
    task->waitUntilExit();
    return {out, task->terminationReason(), task->terminationStatus()};
}

TEST(ProcessTest, PassesArgumentsEnvironmentAndWorkingDirectory) {
    TestSupport::TempDir dir;
    // After "sh -c script" the next argument becomes $0, so "a b" is $0 and "c" is $1. printf
    // repeats its format for each argument, and the bar after each value shows that "a b" arrived
    // as one argument with its space.
    const auto ran = runToEnd("/bin/sh",
                              {"-c", "printf '%s|' \"$0\" \"$1\" \"$PWD\" \"$ONLY\" \"${HOME-unset}\"", "a b", "c"},
                              [&](Process& p) {
                                  // The map replaces the environment and does not add to it: HOME
                                  // prints as "unset" even if this process has it.
                                  p.setEnvironment(std::map<std::string, std::string>{{"ONLY", "value=1"}});
                                  p.setCurrentDirectory(dir.path());
                              });
    EXPECT_EQ(ran.output, "a b|c|" + dir.path() + "|value=1|unset|");
}

TEST(ProcessTest, ChildStartsWithCleanSignalMaskAndDefaultDispositions) {
    // This process blocks and ignores signals; none of that may reach the child.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    // A real-time signal lies in the upper half of the 64-bit mask, so clearing only the classic
    // signals would not pass.
    sigaddset(&blocked, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct sigaction ignore {
    }, old{};
    // Ignored signals and the signal mask survive exec, while handlers do not, so SIG_IGN is the
    // disposition that could leak into the child.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &old);

    // /proc/self is the cat process itself, so the output shows the signal state it was started
    // with.
    const auto ran = runToEnd("/bin/cat", {"/proc/self/status"});

    // Both settings are put back once the child has ended, or later tests in this process would
    // run with SIGTERM blocked and SIGUSR2 ignored.
    sigaction(SIGUSR2, &old, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_NE(ran.output.find("SigBlk:\t0000000000000000\n"), std::string::npos) << ran.output;
    // The C library sets up its own two internal signals (32 and 33) in the child itself;
    // every signal a program can name starts at its default.
    const auto field = [&](std::string_view name) {
        // Reads the 16 hex digits after the name. A missing field gives all ones, so it fails the
        // check instead of passing as an empty mask.
        const size_t at = ran.output.find(name);
        return at == std::string::npos ? ~0ull : std::stoull(ran.output.substr(at + name.size(), 16), nullptr, 16);
    };
    // Signal n is bit n - 1 of the mask, so 32 and 33 are bits 31 and 32.
    const unsigned long long libraryInternal = (1ull << 31) | (1ull << 32);
    EXPECT_EQ(field("SigIgn:\t") & ~libraryInternal, 0u) << ran.output;
}

TEST(ProcessTest, ChildLeadsItsOwnGroupWhichOneSignalEndsWithItsGrandchildren) {
    // The child starts a grandchild and reports both process groups; then it waits.
    auto pipe = UniqueFd::pipe();
    ASSERT_TRUE(pipe);
    auto task = Process::make();
    task->setExecutable("/bin/sh");
    // Prints four numbers: the shell's pid and group, then the background sleep's pid and group.
    // The final wait keeps the shell alive until the signal comes.
    task->setArguments({"-c", "sleep 300 & echo \"$$ $(ps -o pgid= -p $$) $! $(ps -o pgid= -p $!)\"; wait"});
    task->setStandardOutput(Stdio::descriptor(std::move(pipe->writeEnd)));
    ASSERT_TRUE(task->launch());
    std::string line;
    // Reads one byte at a time up to the newline. Reading to end of file would hang, since the
    // shell and its sleep both keep the write end open.
    char c;
    while (::read(pipe->readEnd.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    std::istringstream words(line);
    // A number that cannot be read is left at 0, which the checks below reject.
    long child = 0, childGroup = 0, grandchild = 0, grandchildGroup = 0;
    words >> child >> childGroup >> grandchild >> grandchildGroup;
    EXPECT_EQ(child, task->pid());
    EXPECT_EQ(childGroup, task->pid());
    EXPECT_EQ(grandchildGroup, task->pid());
    ASSERT_GT(grandchild, 0);

    EXPECT_TRUE(task->signalGroup(SIGKILL));
    // This wait covers the shell alone and is bounded so that a failure does not hang. For the
    // rest, signal 0 to the negated pid delivers nothing and only asks whether the group still has
    // a member; a grandchild not yet reaped counts as one, so the question is repeated.
    EXPECT_TRUE(task->waitUntilExit(5.0));
    // The grandchild goes too (reaped by init once it is gone): its pid leaves the group.
    EXPECT_TRUE(TestSupport::eventually([&] { return ::kill(-static_cast<pid_t>(child), 0) != 0; }))
        << "the grandchild survived its group's signal";
}

TEST(ProcessTest, ReadOutputEndsAtItsLimitAndKillsAChildThatKeepsItsPipeOpen) {
    // The child ignores TERM and a grandchild holds the pipe open: only the group's KILL ends it.
    auto pipe = UniqueFd::pipe();
    ASSERT_TRUE(pipe);
    auto task = Process::make();
    task->setExecutable("/bin/sh");
    // An ignored signal stays ignored across exec, so the sleep ignores TERM just as the shell
    // does. While either lives, the pipe does not reach end of file.
    task->setArguments({"-c", "trap '' TERM; echo partial; sleep 300 & wait"});
    task->setStandardOutput(Stdio::descriptor(std::move(pipe->writeEnd)));
    ASSERT_TRUE(task->launch());
    bool timedOut = false;
    const auto started = std::chrono::steady_clock::now();
    // The limit is half a second, and the five seconds checked below leave room for going from
    // TERM to KILL while staying far under the sleep's 300. What was read before the limit is
    // returned, not dropped.
    const std::string output = task->readOutput(pipe->readEnd.get(), 0.5, &timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(output, "partial\n");
    // There is no waitUntilExit here: readOutput itself must not return before the child has
    // ended.
    EXPECT_FALSE(task->isRunning());
    EXPECT_EQ(task->terminationReason(), Process::TerminationReason::uncaughtSignal);
}

TEST(ProcessTest, ReportsHowTheChildEnded) {
    struct Case {
        std::string script;
        Process::TerminationReason reason;
        int status;
    };
    // Each shell ends itself, through $$ in the signal cases. The status for "kill -9" is 9, not
    // the 137 (128 + 9) that a shell would report for such a child.
    const std::vector<Case> cases{
        {"exit 0", Process::TerminationReason::exit, 0},
        {"exit 3", Process::TerminationReason::exit, 3},
        {"kill -9 $$", Process::TerminationReason::uncaughtSignal, 9},
        {"kill -TERM $$", Process::TerminationReason::uncaughtSignal, SIGTERM},
    };
    for (const auto& c : cases) {
        const auto ran = runToEnd("/bin/sh", {"-c", c.script});
        EXPECT_EQ(ran.reason, c.reason) << c.script;
        EXPECT_EQ(ran.status, c.status) << c.script;
    }
}

TEST(ProcessTest, LaunchFailuresAreReported) {
    TestSupport::TempDir dir;
    // The file exists but has no execute bit, which must be told apart from a missing file.
    TestSupport::writeFile(dir.file("plain"), "#!/bin/sh\n", 0644);
    struct Case {
        std::string executable;
        Process::LaunchError::Kind kind;
    };
    const std::vector<Case> cases{
        {dir.file("missing"), Process::LaunchError::Kind::notFound},
        {dir.file("plain"), Process::LaunchError::Kind::notPermitted},
        {"", Process::LaunchError::Kind::notFound},
    };
    for (const auto& c : cases) {
        auto task = Process::make();
        task->setExecutable(c.executable);
        const auto launched = task->launch();
        ASSERT_FALSE(launched) << c.executable;
        EXPECT_EQ(launched.error().kind, c.kind) << c.executable;
        EXPECT_FALSE(launched.error().text.empty());
        EXPECT_FALSE(task->isRunning());
        // A failed launch leaves the pid at 0, so no number is left behind that could be taken for
        // a real process.
        EXPECT_EQ(task->pid(), 0);
    }
    auto twice = Process::make();
    twice->setExecutable("/bin/true");
    ASSERT_TRUE(twice->launch());
    // The program may or may not have ended by now; a second launch is refused either way, so a
    // Process object serves for one child.
    EXPECT_EQ(twice->launch().error().kind, Process::LaunchError::Kind::alreadyLaunched);
    twice->waitUntilExit();
}

TEST(ProcessTest, TerminationHandlerRunsOnceAfterTheEndAndSignalsStopThere) {
    auto task = Process::make();
    task->setExecutable("/bin/sleep");
    task->setArguments({"30"});
    // The handler may run on another thread, and even after waitUntilExit has returned. Hence the
    // atomics, and the loop below that waits for the first call.
    std::atomic<int> calls = 0;
    std::atomic<bool> sawRunning = true;
    task->setTerminationHandler([&](Process& p) {
        // Stored before the count goes up, so once the loop below sees a call, this value is
        // already set. It starts as true, so only the handler can make the check pass.
        sawRunning = p.isRunning();
        ++calls;
    });
    ASSERT_TRUE(task->launch());
    EXPECT_TRUE(task->isRunning());
    EXPECT_GT(task->pid(), 0);
    task->terminate();
    task->waitUntilExit();
    while (calls == 0) std::this_thread::yield();
    EXPECT_EQ(task->terminationReason(), Process::TerminationReason::uncaughtSignal);
    EXPECT_EQ(task->terminationStatus(), SIGTERM);
    EXPECT_FALSE(sawRunning);
    // Once reaped, the pid may belong to anyone: no signal is sent any more.
    EXPECT_FALSE(task->signal(SIGKILL));
    EXPECT_EQ(calls, 1);
}

// Those waiting for the end are told once each, after the termination handler; one that comes
// when the child does not run (not yet launched, or ended) is told at once.
TEST(ProcessTest, EveryWaiterForTheEndIsToldOnceAfterTheTerminationHandler) {
    auto task = Process::make();
    task->setExecutable("/bin/sleep");
    task->setArguments({"30"});
    std::mutex lock;
    std::vector<std::string> told;
    const auto tell = [&](std::string who) {
        // The name is captured by copy because the parameter is gone when tell returns; the mutex
        // and the list outlive the callbacks and are taken by reference.
        return [&, who] {
            std::lock_guard guard(lock);
            told.push_back(who);
        };
    };
    // Told at once because nothing runs yet, so this entry comes first in the list and is not
    // repeated when the child ends.
    task->whenEnded(tell("before the launch"));
    task->setTerminationHandler([&](Process&) { tell("handler")(); });
    ASSERT_TRUE(task->launch());
    task->whenEnded(tell("first"));
    task->whenEnded(tell("second"));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(told, std::vector<std::string>{"before the launch"});
    }
    task->terminate();
    // The lock is taken anew for each look and released in between, so the callbacks can add their
    // entries while this thread waits.
    ASSERT_TRUE(TestSupport::eventually([&] {
        std::lock_guard guard(lock);
        return told.size() == 4;
    }));
    // Called before the lock is taken: the callback runs at once and locks the same mutex, which
    // is not recursive, so holding it here would deadlock.
    task->whenEnded(tell("after the end"));
    std::lock_guard guard(lock);
    EXPECT_EQ(told, (std::vector<std::string>{"before the launch", "handler", "first", "second", "after the end"}));
}

}  // namespace

}  // namespace process_test
