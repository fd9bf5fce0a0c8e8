#pragma once
// A clock the test steps: time moves only when the test advances it, and each step asked for is
// posted to its executor once the clock has passed its delay, so that no suite waits out a
// product's delay and each can tell what was asked for.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Timekeeper.hpp"

class SteppedTimekeeper final : public Timekeeper {
public:
    Duration now() const override;
    Pending after(Duration delay, const asio::any_io_executor& executor, Step step) override;

    /// Every delay asked for, in order.
    std::vector<Duration> delays() const;
    /// The steps asked for that have neither run nor been cancelled.
    size_t pending() const;
    /// Moves the clock by `by` and posts each step that fell due to its executor, earliest first;
    /// returns how many it posted.
    size_t advance(Duration by);
    /// advance(by), then returns once the steps it posted have run. Never for a step bound to the
    /// calling thread's own loop (the GUI thread's executor): that one runs as the loop turns.
    void advanceAndRun(Duration by);
    /// True once `count` steps have been asked for in all and one of them waits now; false after
    /// `limit`. Never for steps that only the calling thread's own loop would ask for.
    bool waitForAsks(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct Entry {
        uint64_t id;
        Duration due;
        asio::any_io_executor executor;
        Step step;
    };
    // Shared with the handles given out, which may outlive the clock.
    struct State {
        mutable std::mutex lock;
        mutable std::condition_variable changed;
        Duration now{std::chrono::hours(1)};
        uint64_t nextId = 0;
        std::vector<Duration> delays;
        std::vector<Entry> waiting;
    };
    std::vector<Entry> moveOn(Duration by);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};
