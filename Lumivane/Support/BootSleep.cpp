#include "Support/BootSleep.hpp"

#include <algorithm>

#include "Platform/BootClock.hpp"

asio::awaitable<bool> bootSleep(Clock::Duration duration) {
    BootTimer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::min<Clock::Duration>(duration, std::chrono::hours(24 * 365 * 100)));
    asio::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
}
