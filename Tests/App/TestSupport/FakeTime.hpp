#pragma once
// Pauses that end when the test moves a fake clock past them, or when their task is cancelled,
// as a real timer's wait ends: `sleeper()` for the seams that learn whether the pause ran its
// time (`InstanceDirectory::Sleeper`, `AttachedInstance::Sleeper`), `pause()` for those that do
// not (`DeviceOpening::Pause`, `SourceDiscovery::Pause`).
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <asio.hpp>

#include "Support/Clock.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"

namespace AppTestSupport {

class FakeTime {
public:
    using Sleeper = std::function<asio::awaitable<bool>(Clock::Duration)>;
    using Pause = std::function<asio::awaitable<void>(Clock::Duration)>;

    FakeClock clock;
    /// The length of every pause asked for, in order.
    std::vector<Clock::Duration> asked;

    /// Its pauses answer true when their time ran out, false when cancellation ended them.
    Sleeper sleeper() {
        return [self = this](Clock::Duration duration) { return sleep(self, duration); };
    }
    Pause pause() {
        return [self = this](Clock::Duration duration) { return pauseFor(self, duration); };
    }
    /// Moves the clock and ends the pauses that are due, then lets the event loop run.
    void advance(Clock::Duration by) {
        clock.advance(by);
        auto woken = wakeDue();
        // Every sleeper that woke runs on to its next pause before time moves again.
        runUntil([&] { return std::ranges::all_of(woken, [](auto& p) { return p->resumed; }); },
                 std::chrono::seconds(2));
        runFor(std::chrono::milliseconds(1));
    }
    /// advance(by) once a pause that it ends has been asked for (waiting up to 10 s): a loop
    /// slowed by a loaded machine may not have reached its pause yet, and moving the clock
    /// before it has would leave that pause waiting for ever.
    void advanceOnceAsleep(Clock::Duration by) {
        runUntil([&] {
            const auto until = current() + by;
            return std::ranges::any_of(sleeps_, [&](const auto& p) { return p->due <= until; });
        }, std::chrono::seconds(10));
        advance(by);
    }
    /// Ends the pause under way and returns once the next one has begun, so that no two steps
    /// fall into one pause however slowly the machine runs.
    bool step(Clock::Duration by) {
        const size_t before = asked.size();
        advance(by);
        return runUntil([&] { return asked.size() > before; }, std::chrono::seconds(5));
    }
    /// Moves on in steps of `step` until `total` has passed.
    void advanceInSteps(Clock::Duration total, Clock::Duration step) {
        for (Clock::Duration done{0}; done < total; done += step) advance(step);
    }
    /// Moves on in steps of `step` until `done` holds or `limit` has passed; the time it took.
    Clock::Duration advanceUntil(const std::function<bool()>& done, Clock::Duration step, Clock::Duration limit) {
        Clock::Duration passed{0};
        while (!done() && passed < limit) {
            advance(step);
            passed += step;
        }
        return passed;
    }
    /// Runs the event loop until `done` holds or `limit` has passed in real time, moving the
    /// clock by `by` whenever a pause waits on it: for work that needs real replies between its
    /// pauses. True when `done` holds.
    bool settle(const std::function<bool()>& done, Clock::Duration by, std::chrono::milliseconds limit) {
        return runUntil([&] {
            if (!done() && !sleeps_.empty()) advance(by);
            return done();
        }, limit);
    }
    /// step(by) `count` times, each once the pause it ends has begun.
    void steps(int count, Clock::Duration by) {
        for (int i = 0; i < count; ++i) step(by);
    }
    /// The pauses under way.
    size_t pending() const { return sleeps_.size(); }

private:
    struct Pending {
        Clock::Duration due;
        std::shared_ptr<asio::steady_timer> timer;
        bool woken = false;
        bool resumed = false;
    };
    std::vector<std::shared_ptr<Pending>> wakeDue() {
        const auto now = current();
        std::vector<std::shared_ptr<Pending>> keep, woken;
        for (auto& p : sleeps_) {
            if (p->due <= now) {
                p->woken = true;
                p->timer->cancel();
                woken.push_back(p);
            } else {
                keep.push_back(p);
            }
        }
        sleeps_ = std::move(keep);
        return woken;
    }
    /// The clock's time without the step that each reading adds.
    Clock::Duration current() const {
        const auto step = clock.step;
        const_cast<FakeClock&>(clock).step = Clock::Duration{0};
        const auto now = clock.now();
        const_cast<FakeClock&>(clock).step = step;
        return now;
    }
    static asio::awaitable<bool> sleep(FakeTime* self, Clock::Duration duration) {
        self->asked.push_back(duration);
        // Values are built in statements of their own, never inside a co_await expression:
        // g++ 12 destroys such temporaries twice.
        const auto executor = co_await asio::this_coro::executor;
        auto pending = std::make_shared<Pending>();
        pending->due = self->current() + duration;
        pending->timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        self->sleeps_.push_back(pending);
        asio::error_code ignored;
        co_await pending->timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (!pending->woken) std::erase(self->sleeps_, pending);
        // Marked when the sleeper continues, after this frame's own work: the caller resumes
        // right after this returns, on the same turn.
        auto markResumed = [pending] { pending->resumed = true; };
        asio::post(executor, std::move(markResumed));
        co_return pending->woken;
    }
    static asio::awaitable<void> pauseFor(FakeTime* self, Clock::Duration duration) {
        auto sleeping = sleep(self, duration);
        co_await std::move(sleeping);
    }
    std::vector<std::shared_ptr<Pending>> sleeps_;
};

}  // namespace AppTestSupport
