// ctest-labels: threaded
// The clock seam: the real clocks run a step on the executor asked for once its delay has passed,
// also while every thread of the utility pool blocks, and let go of a cancelled step at once; the
// waits built on any clock (a coroutine's sleep, a read or a child's end with a limit) end at once
// when what they wait for comes, and at the limit only when the clock reaches it.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <asio.hpp>

#include "Platform/MainActor.hpp"
#include "Platform/Process.hpp"
#include "Platform/Timekeeper.hpp"
#include "Support/SteppedTimekeeper.hpp"
#include "Support/TestSupport.hpp"

namespace timekeeper_test {

using namespace std::chrono_literals;

/// Both ends of a local stream socket, closed at the end.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
    ~SocketPair() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int ends[2] = {-1, -1};
};

/// A child that sleeps for `seconds` unless signalled.
std::shared_ptr<Process> sleeper(const char* seconds) {
    auto child = Process::make();
    child->setExecutable("/bin/sleep");
    child->setArguments({seconds});
    EXPECT_TRUE(child->launch());
    return child;
}

TEST(TimekeeperTest, TheRealClocksRunAStepOnItsExecutorWhileThePoolIsBusy) {
    // Every thread of the utility pool blocks until the steps have run.
    std::promise<void> release;
    const auto released = release.get_future().share();
    const unsigned poolThreads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < poolThreads; ++i) asio::post(UtilityPool::shared(), [released] { released.wait(); });

    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    for (Timekeeper* clock : {&Timekeeper::system(), &Timekeeper::boot()}) {
        const auto asked = clock->now();
        std::promise<bool> ran;
        clock->after(20ms, io.get_executor(), [&] { ran.set_value(runner.get_id() == std::this_thread::get_id()); });
        auto onRunner = ran.get_future();
        ASSERT_EQ(onRunner.wait_for(20s), std::future_status::ready) << "the step waited for the pool";
        EXPECT_TRUE(onRunner.get());
        EXPECT_GE(clock->now() - asked, 20ms);
    }
    release.set_value();
    guard.reset();
    runner.join();
}

TEST(TimekeeperTest, ACancelledStepNeverRunsAndIsLetGoAtOnce) {
    asio::io_context io;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    bool ran = false;
    const auto pending = Timekeeper::system().after(1h, io.get_executor(), [held, &ran] { ran = true; });
    held.reset();
    EXPECT_FALSE(watch.expired());
    pending.cancel();
    // Not kept for the hour: whatever the step holds (a wake-up descriptor) goes now.
    EXPECT_TRUE(TestSupport::eventually([&] { return watch.expired(); }));
    pending.cancel();  // a second time: nothing
    io.run();
    EXPECT_FALSE(ran);
    Timekeeper::Pending().cancel();  // an empty handle: nothing
}

TEST(TimekeeperTest, ASleepEndsWhenTheClockPassesItOrWhenItsTaskIsCancelled) {
    SteppedTimekeeper clock;
    asio::io_context io;
    std::optional<bool> slept;
    asio::co_spawn(io, clock.sleep(2s), [&](std::exception_ptr, bool result) { slept = result; });
    io.poll();
    EXPECT_EQ(clock.delays(), std::vector<Timekeeper::Duration>{2s});
    clock.advance(2s - 1ms);
    io.poll();
    EXPECT_FALSE(slept);
    clock.advance(1ms);
    io.poll();
    EXPECT_EQ(slept, true);

    // Cancelled first: false, and the clock has no step left for it.
    asio::cancellation_signal cancel;
    slept.reset();
    io.restart();
    asio::co_spawn(
        io, clock.sleep(2s),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, bool result) { slept = result; }));
    io.poll();
    EXPECT_EQ(clock.pending(), 1u);
    cancel.emit(asio::cancellation_type::terminal);
    io.poll();
    EXPECT_EQ(slept, false);
    EXPECT_EQ(clock.pending(), 0u);
}

/// Runs `check` on the real clock (`stepped` null), whose waits use the system's time-outs, and on
/// a stepped one, whose waits are built on its steps.
void onBothClocks(const std::function<void(Timekeeper& clock, SteppedTimekeeper* stepped)>& check) {
    {
        SCOPED_TRACE("real");
        check(Timekeeper::system(), nullptr);
    }
    SCOPED_TRACE("stepped");
    SteppedTimekeeper stepped;
    check(stepped, &stepped);
}

/// Starts `wait` (a wait with the limit `limit`) on a thread of its own on `stepped` and checks
/// that it ends false once the clock has moved `limit` on, not a moment before.
void endsAtTheLimit(SteppedTimekeeper& stepped, Timekeeper::Duration limit, const std::function<bool()>& wait) {
    std::promise<bool> answer;
    std::thread waiting([&] { answer.set_value(wait()); });
    ASSERT_TRUE(stepped.waitForAsks(2));
    stepped.advance(limit - 1ms);
    auto ended = answer.get_future();
    EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout) << "ended before its limit";
    stepped.advance(1ms);
    EXPECT_FALSE(ended.get());
    waiting.join();
    EXPECT_EQ(stepped.pending(), 0u);
}

TEST(TimekeeperTest, AReadWithALimitEndsWithTheFirstByteOrAtTheLimit) {
    onBothClocks([](Timekeeper& clock, SteppedTimekeeper* stepped) {
        SocketPair sockets;
        ASSERT_EQ(::write(sockets.ends[1], "x", 1), 1);
        EXPECT_TRUE(clock.readableWithin(sockets.ends[0], 1h)) << "a byte waiting ends it at once";
        char byte;
        ASSERT_EQ(::read(sockets.ends[0], &byte, 1), 1);
        if (!stepped) EXPECT_FALSE(clock.readableWithin(sockets.ends[0], 0ms));
        else endsAtTheLimit(*stepped, 5s, [&] { return clock.readableWithin(sockets.ends[0], 5s); });
    });
}

TEST(TimekeeperTest, AWaitForAChildsEndEndsWithItOrAtTheLimit) {
    onBothClocks([](Timekeeper& clock, SteppedTimekeeper* stepped) {
        auto ending = sleeper("0");
        EXPECT_TRUE(clock.exitedWithin(*ending, 1h));
        auto running = sleeper("30");
        if (!stepped) EXPECT_FALSE(clock.exitedWithin(*running, 0ms));
        else endsAtTheLimit(*stepped, 2s, [&] { return clock.exitedWithin(*running, 2s); });
        running->terminate();
        running->waitUntilExit();
    });
}

}  // namespace timekeeper_test
