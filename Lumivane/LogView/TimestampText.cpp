#include "LogView/TimestampText.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace TimestampText {

std::string microsecondTimestampText(double date, const DateFormatter& formatter) {
    constexpr int64_t perSecond = 1'000'000;
    const double micros = date * 1e6;
    int64_t count = 0;
    // 2^63 itself does not fit, so compare against the first double past the range.
    if (std::isnan(micros)) count = 0;
    else if (micros >= 9223372036854775808.0) count = std::numeric_limits<int64_t>::max();
    else if (micros < -9223372036854775808.0) count = std::numeric_limits<int64_t>::min();
    else count = std::llround(micros);
    int64_t seconds = count / perSecond;
    int64_t micro = count % perSecond;
    if (micro < 0) {
        micro += perSecond;
        seconds -= 1;
    }
    return formatter.format(seconds) + fmt::format(".{:06}", micro);
}

}  // namespace TimestampText
