#include "LogView/TimestampText.hpp"

#include <chrono>

#include <fmt/format.h>

#include "Platform/UnixTime.hpp"

namespace TimestampText {

std::string microsecondTimestampText(double date, const DateFormatter& formatter) {
    const UnixMicros time = UnixTime::fromSeconds(date);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    return formatter.format(seconds.time_since_epoch().count()) + fmt::format(".{:06}", (time - seconds).count());
}

}  // namespace TimestampText
