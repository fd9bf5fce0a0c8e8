#pragma once
// The one way the log window writes a row's time: whole seconds through a formatter, then a
// point and six digits of microseconds.
#include <string>

#include "LogView/DateFormatter.hpp"

namespace TimestampText {

/// `date` (seconds since 1970) rounded to the nearest microsecond, halves away from zero, then
/// split by floor division, so the fraction is never negative and never reaches a whole second.
/// Dates beyond a signed 64-bit count of microseconds are clamped to its ends; NaN reads as 1970.
std::string microsecondTimestampText(double date, const DateFormatter& formatter);

}  // namespace TimestampText
