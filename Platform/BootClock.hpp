#pragma once
// A clock that runs on while the computer sleeps (CLOCK_BOOTTIME), for time-outs that must
// count sleep too; steady_clock stops during suspend on Linux.
#include <chrono>
#include <cstdint>

#include <asio/basic_waitable_timer.hpp>

struct BootClock {
    using rep = int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

/// An asio timer on BootClock: a wait of 30 s ends 30 s later even when 20 of them were asleep.
using BootTimer = asio::basic_waitable_timer<BootClock>;
