#pragma once
// What the capture engine waits for: the tasks it starts on its executor (an end's
// explanation, a drop report, a file load) and the readers that still store rows.
#include <condition_variable>
#include <mutex>

#include <asio.hpp>

/// A task the engine started on its executor, which others may wait for.
class EngineTask {
public:
    explicit EngineTask(const asio::any_io_executor& executor);
    void finish();
    bool done() const { return done_; }
    /// Returns once finish() has run; on the engine's executor.
    asio::awaitable<void> wait();

private:
    asio::steady_timer signal_;
    bool done_ = false;
};

/// Readers that still store rows: entered before a reader starts, left by its end action.
class StoreWriters {
public:
    void enter();
    void leave();
    /// True when none was left within `seconds`.
    bool waitUntilNone(double seconds);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int running_ = 0;
};
