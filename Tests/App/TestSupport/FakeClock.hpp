#pragma once
// A clock the test moves: by hand, and by `step` on every reading (so timing a call measures
// exactly one step). It only tells the time: what waits is handed a FakeTime.
#include <stdexcept>

#include "Platform/Timekeeper.hpp"

class FakeClock final : public Timekeeper {
public:
    Duration now() const override {
        const Duration value = current_;
        current_ += step;
        ++reads;
        return value;
    }
    Pending after(Duration, const asio::any_io_executor&, Step) override {
        throw std::logic_error("FakeClock cannot wait: hand the code a FakeTime");
    }
    void advance(Duration by) { current_ += by; }

    Duration step{0};
    /// How often the clock was read.
    mutable int reads = 0;

private:
    mutable Duration current_{std::chrono::hours(1)};
};
