#pragma once
// The program's one "main actor" executor and the shared utility pool for blocking work.
// The tool runs MainActor::context() on its main thread; the app wraps its event loop the same way.
#include <type_traits>
#include <utility>

#include <asio.hpp>

namespace MainActor {

/// The main executor's context. Created on first use; whoever owns the main thread runs it.
asio::io_context& context();
inline asio::io_context::executor_type executor() { return context().get_executor(); }

}  // namespace MainActor

namespace Timers {

/// An executor of its own for short timer work (a signal sent when a delay has passed): it runs
/// on one thread apart from the utility pool, so blocking work there (connects, waits on
/// children) cannot hold a timer back. Nothing that blocks belongs on it.
asio::any_io_executor executor();

}  // namespace Timers

namespace UtilityPool {

/// The shared pool for blocking work (running outside tools, waiting on children).
asio::thread_pool& shared();

namespace detail {

template <class F>
asio::awaitable<std::invoke_result_t<F>> perform(F work) {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        work();
        co_return;
    } else {
        co_return work();
    }
}

}  // namespace detail

/// Runs `work` on the utility pool while the calling coroutine is suspended, then resumes
/// the caller on its own executor with the result. (The work travels as a coroutine
/// parameter: g++ 12 destroys the captures of a coroutine lambda made inside co_await twice.)
template <class F>
auto offload(F work) -> asio::awaitable<std::invoke_result_t<F>> {
    co_return co_await asio::co_spawn(shared().get_executor(), detail::perform(std::move(work)), asio::use_awaitable);
}

}  // namespace UtilityPool
