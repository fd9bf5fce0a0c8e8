/*
 * Turns asio timers into signals: a coroutine sleeps on a timer, and another call cancels that
 * timer to wake it. A finished task stays finished, so a late waiter returns at once, while a ring
 * reaches just the waits already registered. Readers are counted under a mutex instead, which lets
 * a plain thread block until none is left.
 */
#include "engine/EngineTasks.hpp"

#include <algorithm>
#include <chrono>

#include "Platform/Sleep.hpp"

EngineTask::EngineTask(const asio::any_io_executor& executor)
    : signal_(executor, std::chrono::steady_clock::time_point::max()) {}

void EngineTask::finish() {
    // Set before the cancel, so that a woken waiter finds it true and leaves its loop.
    done_ = true;
    signal_.cancel();
}

asio::awaitable<void> EngineTask::wait() {
    while (!done_) {
        asio::error_code ignored;
        co_await signal_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

void EngineWakeup::ring() {
    // Cancelling only queues the completions, so no entry leaves the list during this loop.
    for (const auto& timer : waiting_) timer->cancel();
}

asio::awaitable<void> EngineWakeup::until(std::chrono::steady_clock::time_point deadline) {
    // Like a full pause, it is not cut short by the task's cancellation.
    Sleep::NoThrowOnCancel span;
    co_await span.begin();
    const auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, deadline);
    waiting_.push_back(timer);
    // However the wait ends (a task cancelled before it began gets operation_aborted), it leaves.
    struct Leave {
        std::vector<std::shared_ptr<asio::steady_timer>>& waiting;
        const std::shared_ptr<asio::steady_timer>& timer;
        ~Leave() { std::erase(waiting, timer); }
    } leave{waiting_, timer};
    asio::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await span.end();
}

void StoreWriters::enter() {
    std::lock_guard guard(lock_);
    ++running_;
}

void StoreWriters::leave() {
    {
        std::lock_guard guard(lock_);
        --running_;
    }
    changed_.notify_all();
}

bool StoreWriters::waitUntilNone(double seconds) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return running_ <= 0; });
}
