#pragma once
// A Timekeeper whose waits end when the test moves its clock past them, or when their task is
// cancelled, as a real timer's wait ends. It is asked and moved on the GUI thread, whose loop
// advance() turns until the tasks it woke have gone on to their next pause.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <asio.hpp>

#include "Platform/Timekeeper.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"

namespace AppTestSupport {

class FakeTime final : public Timekeeper {
public:
    FakeClock clock;
    /// The length of every pause asked for, in order.
    std::vector<Duration> asked;

    Duration now() const override { return clock.now(); }
    Pending after(Duration delay, const asio::any_io_executor& executor, Step step) override {
        asked.push_back(delay);
        auto waiting = std::make_shared<Waiting>();
        waiting->due = current() + delay;
        waiting->executor = executor;
        waiting->step = std::move(step);
        sleeps_->push_back(waiting);
        // The handle may outlive this clock: a task's frame can go after the test.
        return Pending([sleeps = std::weak_ptr(sleeps_), weak = std::weak_ptr(waiting)] {
            const auto list = sleeps.lock();
            const auto waiting = weak.lock();
            if (list && waiting) std::erase(*list, waiting);
        });
    }
    /// Moves the clock and ends the pauses that are due, then lets the event loop run.
    void advance(Duration by) {
        clock.advance(by);
        auto woken = wakeDue();
        // Every task that woke runs on to its next pause before time moves again.
        runUntil([&] { return std::ranges::all_of(woken, [](auto& p) { return p->resumed; }); },
                 std::chrono::seconds(2));
        runFor(std::chrono::milliseconds(1));
    }
    /// advance(by) once a pause that it ends has been asked for (waiting up to 10 s): a loop
    /// slowed by a loaded machine may not have reached its pause yet, and moving the clock
    /// before it has would leave that pause waiting for ever.
    void advanceOnceAsleep(Duration by) {
        runUntil(
            [&] {
                const auto until = current() + by;
                return std::ranges::any_of(*sleeps_, [&](const auto& p) { return p->due <= until; });
            },
            std::chrono::seconds(10));
        advance(by);
    }
    /// Ends the pause under way and returns once the next one has begun, so that no two steps
    /// fall into one pause however slowly the machine runs.
    bool step(Duration by) {
        const size_t before = asked.size();
        advance(by);
        return runUntil([&] { return asked.size() > before; }, std::chrono::seconds(5));
    }
    /// Moves on in steps of `step` until `total` has passed.
    void advanceInSteps(Duration total, Duration step) {
        for (Duration done{0}; done < total; done += step) advance(step);
    }
    /// Moves on in steps of `step` until `done` holds or `limit` has passed; the time it took.
    Duration advanceUntil(const std::function<bool()>& done, Duration step, Duration limit) {
        Duration passed{0};
        while (!done() && passed < limit) {
            advance(step);
            passed += step;
        }
        return passed;
    }
    /// Runs the event loop until `done` holds or `limit` has passed in real time, moving the
    /// clock by `by` whenever a pause waits on it: for work that needs real replies between its
    /// pauses. True when `done` holds.
    bool settle(const std::function<bool()>& done, Duration by, std::chrono::milliseconds limit) {
        return runUntil(
            [&] {
                if (!done() && !sleeps_->empty()) advance(by);
                return done();
            },
            limit);
    }
    /// step(by) `count` times, each once the pause it ends has begun.
    void steps(int count, Duration by) {
        for (int i = 0; i < count; ++i) step(by);
    }
    /// The pauses under way.
    size_t pending() const { return sleeps_->size(); }

private:
    struct Waiting {
        Duration due;
        asio::any_io_executor executor;
        Step step;
        bool resumed = false;
    };
    std::vector<std::shared_ptr<Waiting>> wakeDue() {
        const auto now = current();
        std::vector<std::shared_ptr<Waiting>> keep, woken;
        for (auto& waiting : *sleeps_) (waiting->due <= now ? woken : keep).push_back(waiting);
        *sleeps_ = std::move(keep);
        for (auto& waiting : woken) {
            // Marked once the woken task has run on to its next pause: the step resumes the
            // sleep through its timer's completion, and a timer cancelled after it completes
            // after it, by the same way back to the executor.
            asio::post(waiting->executor, [waiting] {
                waiting->step();
                auto mark = std::make_shared<asio::steady_timer>(waiting->executor,
                                                                 asio::steady_timer::time_point::max());
                mark->async_wait([waiting, mark](const asio::error_code&) { waiting->resumed = true; });
                mark->cancel();
            });
        }
        return woken;
    }
    /// The clock's time without the step that each reading adds.
    Duration current() const {
        const auto step = clock.step;
        const_cast<FakeClock&>(clock).step = Duration{0};
        const auto now = clock.now();
        const_cast<FakeClock&>(clock).step = step;
        return now;
    }
    std::shared_ptr<std::vector<std::shared_ptr<Waiting>>> sleeps_ =
        std::make_shared<std::vector<std::shared_ptr<Waiting>>>();
};

}  // namespace AppTestSupport
