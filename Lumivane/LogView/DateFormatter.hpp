#pragma once
// A date pattern ("HH:mm:ss", "yyyy-MM-dd'T'HH:mm:ss") in UTC or the local time zone, applied to
// whole seconds since 1970. Made once by its user and then only read.
#include <cstdint>
#include <string>

class DateFormatter {
public:
    enum class Zone { utc, local };

    DateFormatter(std::string pattern, Zone zone);

    /// The pattern's text for the date `seconds` after 1970 (negative: before), C locale.
    std::string format(int64_t seconds) const;

    const std::string& pattern() const { return pattern_; }
    Zone zone() const { return zone_; }

private:
    std::string pattern_;
    Zone zone_;
};
