#pragma once
// Pauses that end when the test moves a fake clock past them, for the app's polling tasks that
// take their pause as a function (`DeviceOpening::Pause`, `SourceDiscovery::Pause`).
#include <chrono>
#include <functional>
#include <vector>

#include <asio.hpp>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"

namespace AppTestSupport {

struct FakeTime {
    using Pause = std::function<asio::awaitable<void>(std::chrono::nanoseconds)>;

    FakeClock clock;
    /// The length of every pause asked for, in order.
    std::vector<std::chrono::nanoseconds> asked;

    static asio::awaitable<void> wait(FakeTime* time, std::chrono::nanoseconds duration) {
        time->asked.push_back(duration);
        const auto deadline = time->clock.now() + duration;
        while (time->clock.now() < deadline) {
            asio::steady_timer tick(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
            asio::error_code ignored;
            co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    }
    Pause pause() {
        return [this](std::chrono::nanoseconds duration) { return wait(this, duration); };
    }
    void advance(std::chrono::nanoseconds by) {
        clock.advance(by);
        runFor(std::chrono::milliseconds(20));
    }
    /// Ends the pause under way and returns once the next one has begun, so that no two steps
    /// fall into one pause however slowly the machine runs.
    bool step(std::chrono::nanoseconds by) {
        const size_t before = asked.size();
        clock.advance(by);
        return runUntil([&] { return asked.size() > before; }, std::chrono::seconds(5));
    }
};

}  // namespace AppTestSupport
