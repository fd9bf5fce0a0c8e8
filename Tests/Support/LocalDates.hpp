#pragma once
// Local dates for suites whose decoders date lines without a year by a clock they are given:
// a fixed moment for that clock, and the year a stored time falls in.

#include <memory>
#include <string>

#include "Support/TestSupport.hpp"

namespace TestSupport {

/// Local time in a chosen zone (TZ) for as long as it lives, whatever this machine's zone.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::unique_ptr<ScopedEnv> env_;
};

/// Seconds since 1970 of a local date and hour.
double localMoment(int year, int month, int day, int hour);
/// The local year of a time in seconds since 1970.
int localYear(double timestamp);

}  // namespace TestSupport
