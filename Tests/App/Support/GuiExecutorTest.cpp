// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "TestSupport/AppTestSupport.hpp"
#include "Platform/MainActor.hpp"
#include "Support/GuiActor.hpp"

namespace gui_executor_test {

namespace {

using namespace std::chrono_literals;

// Compares the calling thread with the one the application object lives in, so it gives the right
// answer from pool threads too. The application object must already exist.
bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Filled in by hops() as it moves between threads. The flags start false, so a step that never ran
// fails its check just as one on the wrong thread does.
struct Trace {
    bool startedOnGui = false;
    bool afterTimerOnGui = false;
    bool workOffGui = false;
    bool afterOffloadOnGui = false;
    int offloaded = 0;
    bool done = false;
};

// Takes the trace by reference, so the caller must keep it alive until done is set. That flag is
// written last, which means a test that sees it can read the other fields.
asio::awaitable<void> hops(Trace& trace) {
    trace.startedOnGui = onGuiThread();
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    co_await timer.async_wait(asio::use_awaitable);
    trace.afterTimerOnGui = onGuiThread();
    // The lambda writes to the trace from a pool thread. The coroutine carries on only once the
    // result 42 is back, so the two do not touch the trace at the same time.
    auto offloaded = UtilityPool::offload([&trace] {
        trace.workOffGui = !onGuiThread();
        return 42;
    });
    trace.offloaded = co_await std::move(offloaded);
    trace.afterOffloadOnGui = onGuiThread();
    trace.done = true;
}

TEST(GuiExecutorTest, CoroutinesResumeOnTheGuiThreadAfterTimersAndOffloadedWork) {
    Trace trace;
    GuiActor::spawn(hops(trace));
    // No event loop has run since the spawn, so the flag can be true here only if the coroutine
    // started inside spawn() itself.
    EXPECT_FALSE(trace.startedOnGui) << "a spawned task starts from the event loop, not inline";
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return trace.done; }));
    EXPECT_TRUE(trace.startedOnGui);
    EXPECT_TRUE(trace.afterTimerOnGui);
    EXPECT_TRUE(trace.workOffGui);
    EXPECT_TRUE(trace.afterOffloadOnGui);
    EXPECT_EQ(trace.offloaded, 42);
}

TEST(GuiExecutorTest, WorkPostedFromAnotherThreadRunsOnTheGuiThread) {
    // onGui is stored before ran, so once the loop below sees ran, onGui holds its final value.
    std::atomic<bool> ran{false}, onGui{false};
    std::thread poster([&] {
        asio::post(GuiActor::executor(), [&] {
            onGui = onGuiThread();
            ran = true;
        });
    });
    // Joined before the loop runs, so the post has already been made and the thread object is not
    // destroyed while joinable.
    poster.join();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onGui);
}

// The marker's destructor sets ended however the coroutine finishes, while resumed is set only if
// the wait returns normally. Together they tell a cancelled wait from a completed one.
asio::awaitable<void> longWait(bool& resumed, bool& ended) {
    struct Ended {
        bool& flag;
        ~Ended() { flag = true; }
    } marker{ended};
    // Far longer than the 5 s the test allows after the cancel, so a wait that merely ran out
    // could not pass.
    asio::steady_timer timer(co_await asio::this_coro::executor, 30s);
    co_await timer.async_wait(asio::use_awaitable);
    resumed = true;
}

TEST(GuiExecutorTest, CancellingATaskEndsItsWaitAtOnce) {
    bool resumed = false, ended = false;
    const auto task = GuiActor::spawn(longWait(resumed, ended));
    // Gives the task time to start and reach its timer, so that the cancel meets a wait in
    // progress.
    AppTestSupport::runFor(30ms);
    EXPECT_FALSE(ended);
    const auto start = std::chrono::steady_clock::now();
    task.cancel();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return ended; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(resumed) << "the code after a cancelled wait must not run";
    task.cancel();  // a second cancel of an ended task is harmless
}

/// Work on the pool that waits until the test lets it finish.
asio::awaitable<int> gatedWork(std::shared_future<void> gate) {
    // Named before it is awaited: g++ 12 destroys a capturing lambda inside co_await twice.
    auto offloaded = UtilityPool::offload([gate] {
        // Blocks a pool thread until the promise is set, so a test using this must release the
        // gate in each pass. The lambda holds its own copy of the shared future.
        gate.wait();
        return 7;
    });
    co_return co_await std::move(offloaded);
}

TEST(GuiExecutorTest, AResultForAnObjectThatIsGoneIsDropped) {
    // The pass with the owner alive shows that delivery works at all; without it, a delivered
    // value of 0 in the other pass would prove nothing.
    for (const bool destroyOwner : {false, true}) {
        SCOPED_TRACE(destroyOwner ? "owner destroyed while the work ran" : "owner still there");
        std::promise<void> release;
        auto* owner = new QObject;
        int delivered = 0;
        GuiActor::deliver(owner, gatedWork(release.get_future().share()),
                          [&](QObject*, int value) { delivered = value; });
        AppTestSupport::runFor(20ms);
        if (destroyOwner) delete owner;
        // Released after the owner is deleted, so the result, 7, can arrive only when its receiver
        // is gone.
        release.set_value();
        // A dropped result gives no condition to wait for, so the loop runs for a fixed time.
        AppTestSupport::runFor(100ms);
        EXPECT_EQ(delivered, destroyOwner ? 0 : 7);
        if (!destroyOwner) delete owner;
    }
}

TEST(GuiExecutorTest, AResultForASharedOwnerThatIsGoneIsDropped) {
    for (const bool releaseOwner : {false, true}) {
        SCOPED_TRACE(releaseOwner ? "last reference dropped while the work ran" : "owner still held");
        std::promise<void> release;
        struct Owner {
            int value = 0;
        };
        auto owner = std::make_shared<Owner>();
        std::weak_ptr<Owner> watch = owner;
        bool delivered = false;
        GuiActor::deliver(owner, gatedWork(release.get_future().share()), [&](Owner* o, int value) {
            o->value = value;
            delivered = true;
        });
        AppTestSupport::runFor(20ms);
        // Drops the test's own strong reference. A pending delivery that kept another would still
        // reach the callback and set delivered.
        if (releaseOwner) owner.reset();
        release.set_value();
        AppTestSupport::runFor(100ms);
        EXPECT_EQ(delivered, !releaseOwner);
        if (!releaseOwner) {
            EXPECT_EQ(owner->value, 7);
        }
    }
}

}  // namespace

}  // namespace gui_executor_test
