#pragma once
// Time as the store, the wire and the answers keep it: whole microseconds since 1970 (UTC), and
// the one place that turns it into a row's seconds, back, and into UTC text.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

using Microseconds = std::chrono::duration<int64_t, std::micro>;
/// A moment as microseconds since 1970 (UTC).
using UnixMicros = std::chrono::time_point<std::chrono::system_clock, Microseconds>;

namespace UnixTime {

/// The moment `count` microseconds after 1970.
constexpr UnixMicros fromMicros(int64_t count) { return UnixMicros{Microseconds{count}}; }

/// The microseconds since 1970 of `time`.
constexpr int64_t micros(UnixMicros time) { return time.time_since_epoch().count(); }

/// `time` as seconds since 1970, the form a row carries.
constexpr double seconds(UnixMicros time) { return static_cast<double>(micros(time)) / 1'000'000.0; }

/// `seconds` since 1970 to the nearest microsecond, halves away from zero. No source yields a
/// time outside the 64-bit range, but such a value must not fail its caller: it is clamped to the
/// range, and NaN is 1970.
inline UnixMicros fromSeconds(double seconds) {
    const double count = std::round(seconds * 1'000'000.0);
    if (std::isnan(count)) return {};
    constexpr double limit = 9223372036854775808.0;  // 2^63, the first double past the range
    if (count >= limit) return fromMicros(std::numeric_limits<int64_t>::max());
    if (count < -limit) return fromMicros(std::numeric_limits<int64_t>::min());
    return fromMicros(static_cast<int64_t>(count));
}

/// A moment as the whole seconds since 1970 before it and the microseconds after them.
struct SecondsAndMicros {
    int64_t seconds = 0;
    int64_t micros = 0;  // 0 to 999,999
};

/// `time` split into its second (floored) and the microseconds into it, for every moment the
/// type holds: chrono's floor to seconds overflows turning the earliest of them back.
constexpr SecondsAndMicros split(UnixMicros time) {
    constexpr int64_t perSecond = 1'000'000;
    const int64_t count = micros(time);
    SecondsAndMicros parts{count / perSecond, count % perSecond};
    if (parts.micros < 0) {
        parts.micros += perSecond;
        parts.seconds -= 1;
    }
    return parts;
}

/// How an output writes a UTC time: "2025-06-18T09:41:05.123Z" is the default; the answers of
/// other outputs differ in the separator, the digits of the fraction and the zone's suffix.
struct UtcForm {
    char separator = 'T';
    int fractionDigits = 3;  // 0 to 6; the fraction is cut towards the past
    std::string_view zone = "Z";
};

/// `time` in UTC as "YYYY-MM-DD<separator>hh:mm:ss[.fraction]<zone>", within the years 1 to 9999
/// (a moment outside them is written as the nearest end of that range).
std::string utcText(UnixMicros time, UtcForm form = {});

}  // namespace UnixTime
