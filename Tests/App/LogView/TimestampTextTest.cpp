/*
 * Checks how a time in seconds since 1970 becomes text with six fraction digits. The time is
 * rounded to whole microseconds and split; the DateFormatter passed in renders the seconds, and
 * the fraction is appended after a dot. The cases cover negative, tiny, huge and non-finite times.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LogView/InspectorContent.hpp"
#include "LogView/TimestampText.hpp"

namespace timestamp_text_test {

namespace {

using TimestampText::microsecondTimestampText;

TEST(TimestampTextTest, RoundsToTheMicrosecondThenSplitsByFloorDivision) {
    const DateFormatter seconds("yyyy-MM-dd'T'HH:mm:ss", DateFormatter::Zone::utc);
    struct Case {
        double date;
        const char* text;
    };
    // For example, -0.25 is -250000 microseconds: floor division gives second -1 and fraction
    // 750000, where truncation would give second 0 and a negative fraction. NaN is written as time
    // zero.
    const Case cases[] = {
        {0.0000005, "1970-01-01T00:00:00.000001"},  // a half rounds away from zero
        {-0.25, "1969-12-31T23:59:59.750000"},      // the fraction is never negative
        {-0.0000005, "1969-12-31T23:59:59.999999"},
        {1.9999996, "1970-01-01T00:00:02.000000"},  // rounding before the split: never .1000000
        {0, "1970-01-01T00:00:00.000000"},
        {1'741'064'767.000123, "2025-03-04T05:06:07.000123"},
        {-1.5, "1969-12-31T23:59:58.500000"},
        {std::nan(""), "1970-01-01T00:00:00.000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(microsecondTimestampText(c.date, seconds), c.text) << c.date;
}

TEST(TimestampTextTest, DatesBeyondTheRangeAreClampedInsteadOfOverflowing) {
    const DateFormatter seconds("yyyy", DateFormatter::Zone::utc);
    // INT64_MAX microseconds fall in the year 294247, where both the huge and the infinite date
    // end up.
    EXPECT_EQ(microsecondTimestampText(1e300, seconds).substr(0, 6), "294247");
    EXPECT_EQ(microsecondTimestampText(std::numeric_limits<double>::infinity(), seconds).substr(0, 6), "294247");
    // INT64_MIN ends in 775808, so the floored fraction is 1000000 - 775808 = 224192.
    const auto early = microsecondTimestampText(-1e300, seconds);
    EXPECT_TRUE(early.ends_with(".224192")) << early;  // INT64_MIN microseconds, floored
}

TEST(TimestampTextTest, TheFormatterSeesWholeSecondsInItsZone) {
    const DateFormatter clock("HH:mm:ss", DateFormatter::Zone::utc);
    // 3723 seconds are 1 h, 2 min and 3 s; the seventh fraction digit is rounded off.
    EXPECT_EQ(microsecondTimestampText(3723.4567891, clock), "01:02:03.456789");
    EXPECT_EQ(microsecondTimestampText(1'741'064'767.25, isoTimestampFormatter()) + "Z", "2025-03-04T05:06:07.250000Z");
}

}  // namespace

}  // namespace timestamp_text_test
