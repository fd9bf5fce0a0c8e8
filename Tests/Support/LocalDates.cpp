/*
 * Converts between local calendar dates and seconds since 1970, in a time zone that a scope object
 * can set through TZ.
 */
#include "Support/LocalDates.hpp"

#include <ctime>

namespace TestSupport {

ScopedTimeZone::ScopedTimeZone(const std::string& zone) : env_(std::make_unique<ScopedEnv>("TZ", zone)) { ::tzset(); }

ScopedTimeZone::~ScopedTimeZone() {
    // Reset by hand, because members are destroyed after this body and tzset must read the
    // restored TZ.
    env_.reset();
    ::tzset();
}

double localMoment(int year, int month, int day, int hour) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    // Negative lets mktime work out whether daylight saving time applies.
    local.tm_isdst = -1;
    return static_cast<double>(std::mktime(&local));
}

int localYear(double timestamp) {
    const auto seconds = static_cast<std::time_t>(timestamp);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local.tm_year + 1900;
}

}  // namespace TestSupport
