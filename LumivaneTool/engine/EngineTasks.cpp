#include "engine/EngineTasks.hpp"

#include <chrono>

EngineTask::EngineTask(const asio::any_io_executor& executor)
    : signal_(executor, std::chrono::steady_clock::time_point::max()) {}

void EngineTask::finish() {
    done_ = true;
    signal_.cancel();
}

asio::awaitable<void> EngineTask::wait() {
    while (!done_) {
        asio::error_code ignored;
        co_await signal_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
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
