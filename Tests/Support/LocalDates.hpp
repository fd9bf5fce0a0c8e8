#pragma once
// Local dates for suites whose decoders date lines without a year by a clock they are given:
// a fixed moment for that clock, and the year a stored time falls in.

namespace TestSupport {

/// Seconds since 1970 of a local date and hour.
double localMoment(int year, int month, int day, int hour);
/// The local year of a time in seconds since 1970.
int localYear(double timestamp);

}  // namespace TestSupport
