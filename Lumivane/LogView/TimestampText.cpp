/*
 * Writes a time as formatted whole seconds followed by six microsecond digits.
 */
#include "LogView/TimestampText.hpp"

#include <fmt/format.h>

#include "Platform/UnixTime.hpp"

namespace TimestampText {

std::string microsecondTimestampText(double date, const DateFormatter& formatter) {
    const auto [seconds, micros] = UnixTime::split(UnixTime::fromSeconds(date));
    // Zero padding keeps the digits' places: 42 microseconds read .000042.
    return formatter.format(seconds) + fmt::format(".{:06}", micros);
}

}  // namespace TimestampText
