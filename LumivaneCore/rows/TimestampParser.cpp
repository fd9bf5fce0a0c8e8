/*
 * Turns a timestamp's text into seconds since 1970 in UTC. The parse walks one cursor left to
 * right through date, time, optional fraction and zone, and each helper moves it only on a match.
 * The fields are then range-checked and combined through a day count. Any mismatch gives no value,
 * which the fallback method replaces with the clock's time.
 */
#include "rows/TimestampParser.hpp"

#include "Platform/WallClock.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include "Platform/IntegerText.hpp"

namespace {

/// Reads `count` decimal digits at `pos`, advancing it; false when they are not all digits.
bool digits(std::string_view text, size_t& pos, size_t count, int& out) {
    if (pos + count > text.size()) return false;
    const auto value = IntegerText::parse<int>(text.substr(pos, count));
    if (!value) return false;
    pos += count;
    out = *value;
    return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

/// Days from 1970-01-01 to the given proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count to the year before, so a leap day comes last in its year.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first: January of year 0
    // becomes y = -1, era -1, yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::optional<double> TimestampParser::parse(std::string_view text) const {
    size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !digits(text, pos, 2, day) || !expect(text, pos, dateTimeSeparator) ||
        !digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !digits(text, pos, 2, second))
        return std::nullopt;
    // The month is checked before daysInMonth uses it as an array index.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const size_t first = pos;
        int64_t scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // ".25" adds 200,000,000 and 50,000,000; after nine digits the scale is 0.
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A point needs at least one digit after it.
        if (pos == first) return std::nullopt;
    }

    int offsetSeconds = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else {
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
        const int sign = text[pos++] == '-' ? -1 : 1;
        int offsetHours, offsetMinutes;
        if (!digits(text, pos, 2, offsetHours)) return std::nullopt;
        if (colonInOffset && !expect(text, pos, ':')) return std::nullopt;
        if (!digits(text, pos, 2, offsetMinutes)) return std::nullopt;
        if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    }
    if (pos != text.size()) return std::nullopt;

    // The offset is subtracted to reach UTC: 02:00+02:00 on 1970-01-01 gives 0.
    const int64_t seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                            hour * 3600 + minute * 60 + second - offsetSeconds;
    // For present-day times a double resolves about a quarter of a microsecond, so the last
    // nanosecond digits are rounded away.
    return static_cast<double>(seconds) + std::chrono::duration<double>(std::chrono::nanoseconds(nanos)).count();
}

double TimestampParser::parseOrNow(const std::optional<std::string>& text) const {
    if (text) {
        if (auto parsed = parse(*text)) return *parsed;
    }
    return now();
}

double TimestampParser::now() { return wallNow(); }
