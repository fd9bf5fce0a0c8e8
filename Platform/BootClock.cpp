/*
 * Reads the boot-time clock as nanoseconds: 2 s and 5 ns give 2'000'000'005.
 */
#include "Platform/BootClock.hpp"

#include <time.h>

BootClock::time_point BootClock::now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(duration(static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}
