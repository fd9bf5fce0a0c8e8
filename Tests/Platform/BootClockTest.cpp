/*
 * Compares BootClock with direct clock_gettime readings, then runs a BootTimer on an asio context
 * twice: once to expiry and once cancelled from a posted handler.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <asio.hpp>

#include "Platform/BootClock.hpp"

namespace boot_clock_test {

namespace {

using namespace std::chrono_literals;

TEST(BootClockTest, ReadsTheBootTimeClock) {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    const auto boot = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    const auto now = BootClock::now().time_since_epoch();
    // The direct reading comes first, so the clock's later one can only be equal or greater.
    EXPECT_GE(now, boot);
    EXPECT_LT(now - boot, 1s);
    // Boot time includes sleep, so it is never behind the monotonic clock.
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    EXPECT_GE(BootClock::now().time_since_epoch(),
              std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

TEST(BootClockTest, TimersWaitTheirTime) {
    asio::io_context io;
    BootTimer timer(io, 50ms);
    const auto started = BootClock::now();
    bool fired = false;
    timer.async_wait([&](const std::error_code& error) { fired = !error; });
    io.run();
    EXPECT_TRUE(fired);
    const auto waited = BootClock::now() - started;
    EXPECT_GE(waited, 50ms);
    EXPECT_LT(waited, 5s);

    // A cancelled wait ends at once with operation_aborted.
    io.restart();
    BootTimer long_(io, 1h);
    std::error_code result;
    long_.async_wait([&](const std::error_code& error) { result = error; });
    asio::post(io, [&] { long_.cancel(); });
    // This run needs the restart() above: the first one ran out of work and left the context
    // stopped, so it would return without calling a handler. The posted cancel runs inside it,
    // which spares the hour's wait.
    io.run();
    EXPECT_EQ(result, asio::error::operation_aborted);
}

}  // namespace

}  // namespace boot_clock_test
