/*
 * Turns a moment into UTC calendar text: it is clamped to years of four digits, split into a day
 * and a time of day, then written with the separator, fraction and zone the form asks for.
 */
#include "Platform/UnixTime.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace UnixTime {

std::string utcText(UnixMicros time, UtcForm form) {
    using namespace std::chrono;
    constexpr auto first = sys_days{year{1} / January / 1};
    constexpr auto last = sys_days{year{9999} / December / 31} + days{1} - Microseconds{1};
    const UnixMicros clamped = std::clamp(time, UnixMicros{first}, UnixMicros{last});
    // Floor rather than truncation keeps moments before 1970 in their own day: -1 microsecond is
    // 1969-12-31 with a clock of 23:59:59.999999.
    const auto day = floor<days>(clamped);
    const year_month_day date{day};
    const hh_mm_ss clock{clamped - day};
    std::string text = fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   form.separator, clock.hours().count(), clock.minutes().count(),
                                   clock.seconds().count());
    const int digits = std::clamp(form.fractionDigits, 0, 6);
    if (digits > 0) {
        int64_t fraction = clock.subseconds().count();
        // Each division drops one digit without rounding: 5,999 microseconds at three digits
        // becomes 5, padded below to ".005".
        for (int cut = digits; cut < 6; ++cut) fraction /= 10;
        text += fmt::format(".{:0{}}", fraction, digits);
    }
    text += form.zone;
    return text;
}

}  // namespace UnixTime
