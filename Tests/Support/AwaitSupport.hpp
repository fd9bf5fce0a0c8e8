#pragma once
// Runs a coroutine to its end on a private io_context, for suites that test awaitable code.
#include <optional>

#include <asio.hpp>

namespace TestSupport {

/// Runs `work` to its end and returns its result; exceptions come through. With `cancelAfter`
/// the task's cancellation slot fires once that much time has passed (zero: right at the start).
template <class T>
T runAwaitable(asio::awaitable<T> work, std::optional<std::chrono::steady_clock::duration> cancelAfter = std::nullopt) {
    asio::io_context io;
    asio::cancellation_signal cancel;
    asio::steady_timer timer(io);
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(work), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, T value) {
                       failure = e;
                       if (!e) result.emplace(std::move(value));
                       timer.cancel();
                   }));
    if (cancelAfter) {
        timer.expires_after(*cancelAfter);
        timer.async_wait([&](const asio::error_code& ec) {
            if (!ec) cancel.emit(asio::cancellation_type::terminal);
        });
    }
    // Runs until nothing is left, so that work handed to other executors has come back
    // before the context goes away.
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline void runAwaitableVoid(asio::awaitable<void> work,
                             std::optional<std::chrono::steady_clock::duration> cancelAfter = std::nullopt) {
    runAwaitable<bool>(
        [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
            co_await std::move(inner);
            co_return true;
        }(std::move(work)),
        cancelAfter);
}

}  // namespace TestSupport
