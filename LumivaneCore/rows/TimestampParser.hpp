#pragma once
// The ISO-8601 forms the JSON-lines sources write their times in. Each source has one fixed
// form: the separator between date and time and whether the zone offset has a colon are part
// of it, and a time in another source's form is not read. Fractional seconds are optional.
#include <optional>
#include <string>
#include <string_view>

struct TimestampParser {
    char dateTimeSeparator = 'T';  // ' ' or 'T'
    bool colonInOffset = true;     // +02:00 or +0200; "Z" is read in both forms

    /// Seconds since 1970 of "YYYY-MM-DD<sep>hh:mm:ss[.fraction]<zone>", or no value.
    /// Fractional digits past the ninth are read and ignored.
    std::optional<double> parse(std::string_view text) const;

    /// A time when `text` parses, else the current time (a row without a usable time is stamped
    /// when it is decoded).
    double parseOrNow(const std::optional<std::string>& text) const;

    /// The current wall-clock time in seconds since 1970.
    static double now();
};
