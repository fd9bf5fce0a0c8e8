#pragma once
// The app's clock seam: time that runs on while the machine sleeps (CLOCK_BOOTTIME), for
// measuring and pacing. Views and stores take a Clock& so tests can hand them a fake.
#include <chrono>

class Clock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    /// Monotonic time since an arbitrary start; never goes back.
    virtual Duration now() const = 0;

    /// The machine's clock.
    static Clock& system();
};
