/*
 * Reads CLOCK_BOOTTIME as one nanosecond count.
 */
#include "Support/Clock.hpp"

#include <time.h>

namespace {

class BootTimeClock final : public Clock {
public:
    Duration now() const override {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        // 2 s and 5 ns become 2,000,000,005 ns.
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
};

}  // namespace

Clock& Clock::system() {
    static BootTimeClock clock;
    return clock;
}
