#pragma once
// A clock the test moves: by hand, and by `step` on every reading (so timing a call measures
// exactly one step).
#include "Support/Clock.hpp"

class FakeClock final : public Clock {
public:
    Duration now() const override {
        const Duration value = current_;
        current_ += step;
        ++reads;
        return value;
    }
    void advance(Duration by) { current_ += by; }

    Duration step{0};
    /// How often the clock was read.
    mutable int reads = 0;

private:
    mutable Duration current_{std::chrono::hours(1)};
};
