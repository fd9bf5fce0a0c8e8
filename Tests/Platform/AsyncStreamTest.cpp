// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/AsyncStream.hpp"
#include "Support/AwaitSupport.hpp"

namespace async_stream_test {

using namespace std::chrono_literals;

namespace {

using Stream = AsyncStream<int>;

// Everything the consumer took, until the end of the stream.
asio::awaitable<std::vector<int>> drain(Stream& stream) {
    // The loop tests whether the optional holds a value, not the value itself, so a yielded 0 is
    // collected like the others and only an empty result ends it. The stream is taken by reference
    // and has to outlive the coroutine.
    std::vector<int> got;
    while (auto value = co_await stream.next()) got.push_back(*value);
    co_return got;
}

// Counts handler runs and keeps the last reason; -1 stands until the first run. The handler
// captures this, so a log must stay in place for as long as the stream can still terminate.
struct TerminationLog {
    std::atomic<int> calls = 0;
    std::atomic<int> last = -1;
    Stream::TerminationHandler handler() {
        return [this](Stream::Termination why) {
            // The reason is stored before the count goes up, so a thread that sees the new count
            // also sees its reason.
            last = static_cast<int>(why);
            ++calls;
        };
    }
};

TEST(AsyncStreamTest, BuffersValuesAndEndsAfterTheLastOne) {
    struct Case {
        const char* name;
        Stream::Buffering buffering;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"unbounded keeps every value", Stream::Buffering::unbounded, {1, 2, 3}},
        {"newest keeps the last one", Stream::Buffering::newest, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [stream, continuation] = Stream::make(c.buffering);
        TerminationLog log;
        continuation.onTermination(log.handler());
        // Nobody consumes yet, so under newest 2 replaces 1 and 3 replaces 2. yield still returns
        // true for a value that is replaced later.
        for (int v : {1, 2, 3}) EXPECT_TRUE(continuation.yield(v));
        continuation.finish();
        // The producer finished: the handler has run, but buffered values still arrive.
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.last, static_cast<int>(Stream::Termination::finished));
        // A yield after finish is refused and not queued: 4 is in neither expected list.
        EXPECT_FALSE(continuation.yield(4));
        EXPECT_EQ(TestSupport::runAwaitable(drain(stream)), c.expected);
        // Draining reaches the end of the stream, which must not run the handler a second time.
        EXPECT_EQ(log.calls, 1);
    }
}

TEST(AsyncStreamTest, NewestOnlyHandsAWaitingConsumerEachValue) {
    // A consumer that waits when the value comes gets it; only values it has not taken yet are replaced.
    auto [stream, continuation] = Stream::make(Stream::Buffering::newest);
    // Declared outside the coroutine, which starts and joins it through a reference.
    std::thread producer;
    auto got = TestSupport::runAwaitable(
        [](Stream& s, Stream::Continuation c, std::thread& t) -> asio::awaitable<std::vector<int>> {
            // This yield may come before or after next() begins to wait. Either way 1 is the first
            // value taken, because nothing else is yielded until it has arrived.
            t = std::thread([c] { c.yield(1); });
            std::vector<int> seen;
            seen.push_back(*co_await s.next());
            t.join();
            // The coroutine itself is running here, so no consumer waits: 3 replaces the untaken
            // 2, and the result is 1, 3.
            c.yield(2);
            c.yield(3);
            c.finish();
            while (auto v = co_await s.next()) seen.push_back(*v);
            co_return seen;
        }(stream, continuation, producer));
    EXPECT_EQ(got, (std::vector<int>{1, 3}));
}

TEST(AsyncStreamTest, ResumesTheConsumerOnItsOwnExecutor) {
    auto [stream, continuation] = Stream::make();
    asio::io_context io;
    std::thread::id consumerThread;
    std::thread::id resumedOn;
    std::vector<int> got;
    // The lambda itself goes to co_spawn, not the awaitable it returns, so asio keeps the closure
    // with its captures alive while the coroutine runs.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            consumerThread = std::this_thread::get_id();
            while (auto v = co_await stream.next()) {
                resumedOn = std::this_thread::get_id();
                got.push_back(*v);
            }
        },
        asio::detached);
    // Several producers at once, each from its own thread, while the consumer waits.
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([c = continuation, p] {
            // Each producer has its own range, for example 2000 to 2249 for producer 2, so v /
            // 1000 below tells whose value it is.
            for (int i = 0; i < 250; ++i) c.yield(p * 1000 + i);
        });
    }
    // Finishing needs its own thread because this one is busy in io.run(). All producers are
    // joined first, so no yield can come after finish() and be refused: 4 times 250 gives the 1000
    // values expected.
    std::thread finisher([&, c = continuation] {
        for (auto& t : producers) t.join();
        c.finish();
    });
    io.run();
    finisher.join();
    // io.run() was called on the test's thread, so the consumer must resume there although the
    // yields came from others. resumedOn is overwritten for each value, so this compares the last
    // one.
    EXPECT_EQ(resumedOn, consumerThread);
    ASSERT_EQ(got.size(), 1000u);
    // Each producer's values keep their order.
    for (int p = 0; p < 4; ++p) {
        // Starts below 0 so that producer 0's first value, 0, passes the strict comparison.
        int last = -1;
        for (int v : got) {
            if (v / 1000 != p) continue;
            EXPECT_GT(v, last);
            last = v;
        }
    }
}

TEST(AsyncStreamTest, ConsumerStoppingTerminatesOnce) {
    struct Case {
        const char* name;
        // How the consumer stops: cancelled while it waits, or the stream dropped.
        bool cancel;
    };
    for (const Case c : {Case{"cancelled while waiting", true}, Case{"stream dropped", false}}) {
        SCOPED_TRACE(c.name);
        auto parts = Stream::make();
        // A copy kept outside the stream, so the producer's side can still be asked after the
        // stream is gone.
        auto continuation = parts.continuation;
        TerminationLog log;
        continuation.onTermination(log.handler());
        if (c.cancel) {
            // Nothing is ever yielded here, so next() can only return through the cancellation.
            auto result = TestSupport::runAwaitable(
                [](Stream& s) -> asio::awaitable<std::optional<int>> { co_return co_await s.next(); }(parts.stream),
                50ms);
            EXPECT_EQ(result, std::nullopt);
        } else {
            { Stream gone = std::move(parts.stream); }
        }
        // In the cancelled case parts.stream still exists at this point, so the handler was run by
        // the cancelled wait and not by the stream's destructor.
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.last, static_cast<int>(Stream::Termination::cancelled));
        EXPECT_TRUE(continuation.isTerminated());
        EXPECT_FALSE(continuation.yield(1));
        continuation.finish();
        EXPECT_EQ(log.calls, 1);
    }
}

TEST(AsyncStreamTest, CancelledConsumerGetsNothingMore) {
    auto [stream, continuation] = Stream::make();
    continuation.yield(1);
    // Already cancelled when it asks: the stream terminates even though a value waits.
    auto result = TestSupport::runAwaitable(
        [](Stream& s) -> asio::awaitable<std::optional<int>> {
            // Without this a cancelled coroutine would throw at its next co_await and never reach
            // next().
            co_await asio::this_coro::throw_if_cancelled(false);
            // The timer holds the coroutine until the cancellation arrives and cuts the wait
            // short; ec takes the resulting error instead of an exception.
            asio::steady_timer t(co_await asio::this_coro::executor, 200ms);
            asio::error_code ec;
            co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_return co_await s.next();
        }(stream),
        0ms);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(continuation.isTerminated());
}

TEST(AsyncStreamTest, ProducerGoneEndsTheStream) {
    auto parts = Stream::make();
    TerminationLog log;
    {
        // Moved out of parts, so that the end of this block destroys the last continuation without
        // finish() having been called.
        auto continuation = std::move(parts.continuation);
        continuation.onTermination(log.handler());
        continuation.yield(7);
    }
    EXPECT_EQ(log.calls, 1);
    // A vanished producer counts as finished, not cancelled, and the buffered 7 is still
    // delivered.
    EXPECT_EQ(log.last, static_cast<int>(Stream::Termination::finished));
    EXPECT_EQ(TestSupport::runAwaitable(drain(parts.stream)), std::vector<int>{7});
}

TEST(AsyncStreamTest, HandlerSetAfterTerminationRunsAtOnce) {
    auto parts = Stream::make();
    { Stream gone = std::move(parts.stream); }
    TerminationLog log;
    // The stream is already gone, so the handler runs inside this call, with the reason kept from
    // the termination.
    parts.continuation.onTermination(log.handler());
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.last, static_cast<int>(Stream::Termination::cancelled));
}

TEST(AsyncStreamTest, HandlerMayHoldTheProducer) {
    // The usual shape: the termination handler keeps the producer's object, which holds the
    // continuation. Termination must break that cycle, and the handler may finish again.
    auto parts = Stream::make();
    auto weak = std::weak_ptr<int>();
    {
        auto owner = std::make_shared<int>(0);
        weak = owner;
        auto c = parts.continuation;
        // The handler calls finish() while termination is still under way, so that call has to
        // return without waiting for it or running the handler again.
        parts.continuation.onTermination([owner, c](Stream::Termination) { c.finish(); });
    }
    // The local owner is gone, so the stored handler's copy alone keeps the object alive.
    EXPECT_FALSE(weak.expired());
    { Stream gone = std::move(parts.stream); }
    // parts.continuation still exists here, so the object can only be freed if termination drops
    // the handler itself.
    EXPECT_TRUE(weak.expired());
}

TEST(AsyncStreamTest, ConsumerContextGoingAwayStopsTheConsumer) {
    // An io_context destroyed while its coroutine waits: the wait is dropped like the context's
    // own pending operations, the stream terminates, and later yields go nowhere.
    auto parts = Stream::make();
    auto continuation = parts.continuation;
    TerminationLog log;
    continuation.onTermination(log.handler());
    {
        asio::io_context io;
        asio::co_spawn(
            io,
            [](Stream s) -> asio::awaitable<void> {
                // The stream is a parameter and so lives in the coroutine's frame: destroying the
                // frame destroys the stream too.
                while (co_await s.next()) {}
            }(std::move(parts.stream)),
            asio::detached);
        // Long enough for the coroutine to reach its wait; waiting alone must not count as a
        // termination.
        io.run_for(50ms);
        EXPECT_EQ(log.calls, 0);
    }
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.last, static_cast<int>(Stream::Termination::cancelled));
    EXPECT_FALSE(continuation.yield(1));
}

}  // namespace

}  // namespace async_stream_test
