// ctest-labels: threaded
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "Platform/Process.hpp"
#include "Platform/ProcessInfo.hpp"
#include "Support/TestSupport.hpp"

namespace process_info_test {

namespace {

// Reads system_clock, not a steady clock, because start times are compared with it as microseconds
// since the epoch.
uint64_t nowMicros() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Starts a child that stays alive for 30 seconds, long enough to be examined. The launch is
// checked with EXPECT because ASSERT needs a function returning void. The caller ends the child
// and waits for it.
std::shared_ptr<Process> sleeper(const std::string& executable = "/bin/sleep") {
    auto task = Process::make();
    task->setExecutable(executable);
    task->setArguments({"30"});
    EXPECT_TRUE(task->launch());
    return task;
}

TEST(ProcessInfoTest, StartTimeIsWallClockMicroseconds) {
    // The two readings bracket the launch, so the true start lies between them; the checks below
    // widen that span by two seconds at each end.
    const uint64_t before = nowMicros();
    auto task = sleeper();
    const uint64_t after = nowMicros();
    const auto started = ProcessInfo::startTime(task->pid());
    ASSERT_TRUE(started);
    // The kernel counts in clock ticks and the boot time in whole seconds.
    EXPECT_GE(*started + 2'000'000, before);
    EXPECT_LE(*started, after + 2'000'000);
    // A repeated reading must be identical, not just close, because signalIfStartedAt refuses a
    // value that is one microsecond off.
    EXPECT_EQ(ProcessInfo::startTime(task->pid()), started);
    // Adding 1 turns "less than" into "no later than": this process began before its child, but
    // both may fall within the same clock tick.
    EXPECT_LT(*ProcessInfo::startTime(::getpid()), *started + 1);
    task->terminate();
    task->waitUntilExit();
}

TEST(ProcessInfoTest, StartTimeReadsPastOddCommandNames) {
    TestSupport::TempDir dir;
    // /proc/<pid>/stat puts the command name in parentheses ahead of the numeric fields. A reader
    // that stopped at the first ")" or split at spaces would take the wrong field for this name.
    const std::string odd = dir.file("x) (y z");
    std::filesystem::copy_file("/bin/sleep", odd);
    ::chmod(odd.c_str(), 0755);
    auto task = sleeper(odd);
    const auto started = ProcessInfo::startTime(task->pid());
    ASSERT_TRUE(started);
    EXPECT_LE(*started, nowMicros() + 2'000'000);
    EXPECT_GE(*started + 10'000'000, nowMicros());
    task->terminate();
    task->waitUntilExit();
}

TEST(ProcessInfoTest, GoneProcessHasNoStartTime) {
    auto task = Process::make();
    task->setExecutable("/bin/true");
    ASSERT_TRUE(task->launch());
    // The wait has to come first: a child that has ended but is not yet reaped still has its entry
    // in /proc.
    task->waitUntilExit();
    EXPECT_FALSE(ProcessInfo::startTime(task->pid()));
    EXPECT_FALSE(ProcessInfo::startTime(0));
    EXPECT_FALSE(ProcessInfo::startTime(-1));
}

TEST(ProcessInfoTest, ExecutableAndWorkingDirectory) {
    TestSupport::TempDir dir;
    auto task = Process::make();
    task->setExecutable("/bin/sleep");
    task->setArguments({"30"});
    task->setCurrentDirectory(dir.path());
    ASSERT_TRUE(task->launch());
    // The child may still be between spawn and exec for a moment.
    TestSupport::eventually(
        [&] { return ProcessInfo::executablePath(task->pid()) == std::filesystem::canonical("/bin/sleep"); });
    EXPECT_EQ(ProcessInfo::executablePath(task->pid()), std::filesystem::canonical("/bin/sleep").string());
    // /proc gives the directory with links followed, so the expected path is made canonical as
    // well.
    EXPECT_EQ(ProcessInfo::workingDirectory(task->pid()), std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(ProcessInfo::executablePath(::getpid()), std::filesystem::canonical("/proc/self/exe").string());
    task->terminate();
    task->waitUntilExit();
    EXPECT_FALSE(ProcessInfo::workingDirectory(task->pid()));
}

TEST(ProcessInfoTest, SignalsOnlyTheProcessWithTheRecordedStartTime) {
    auto task = sleeper();
    const auto started = *ProcessInfo::startTime(task->pid());
    struct Case {
        uint64_t started;
        bool delivered;
    };
    // Only the exact start time will do: zero, one microsecond late and one second early are each
    // refused.
    const std::vector<Case> refused{{0, false}, {started + 1, false}, {started - 1'000'000, false}};
    for (const auto& c : refused) {
        EXPECT_EQ(ProcessInfo::signalIfStartedAt(task->pid(), c.started, SIGTERM), c.delivered) << c.started;
        // SIGTERM would end the sleeper, so a child that still runs backs up the returned false.
        EXPECT_TRUE(task->isRunning());
    }
    EXPECT_TRUE(ProcessInfo::signalIfStartedAt(task->pid(), started, SIGTERM));
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), SIGTERM);
    // The pair that worked before is refused once the child is gone, which keeps a later process
    // with the same pid from getting the signal.
    EXPECT_FALSE(ProcessInfo::signalIfStartedAt(task->pid(), started, SIGTERM));
}

}  // namespace

}  // namespace process_info_test
