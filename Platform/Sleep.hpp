#pragma once
// Pauses inside coroutines. A task that is cancelled (a co_spawn whose cancellation slot
// fired) ends a pause at once; code that must run to its end regardless turns off asio's
// throw-on-cancellation for its span with NoThrowOnCancel.
#include <chrono>

#include <asio.hpp>

namespace Sleep {

/// Pauses the calling coroutine on its own executor. False when cancellation cut it short
/// (or the task had already been cancelled).
inline asio::awaitable<bool> pause(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    asio::error_code ec;
    try {
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    } catch (const asio::system_error&) {
        co_return false;
    }
    co_return !ec;
}

/// Pauses for the whole duration even when the task is cancelled meanwhile.
inline asio::awaitable<void> pauseFully(std::chrono::steady_clock::duration duration) {
    const bool throws = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        asio::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_await asio::this_coro::throw_if_cancelled(throws);
}

/// Call `co_await begin()` at the start of a span that must not be ended by cancellation and
/// `co_await end()` before leaving it: the caller's setting comes back, so a cancelled caller
/// still sees its cancellation afterwards.
class NoThrowOnCancel {
public:
    asio::awaitable<void> begin() {
        previous_ = co_await asio::this_coro::throw_if_cancelled();
        co_await asio::this_coro::throw_if_cancelled(false);
    }
    asio::awaitable<void> end() { co_await asio::this_coro::throw_if_cancelled(previous_); }

private:
    bool previous_ = true;
};

}  // namespace Sleep
