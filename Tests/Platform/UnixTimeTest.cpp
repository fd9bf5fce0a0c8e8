#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Platform/UnixTime.hpp"

namespace unix_time_test {

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();

TEST(UnixTimeTest, SecondsBecomeTheNearestMicrosecondHalvesAwayFromZero) {
    const struct {
        double seconds;
        int64_t micros;
    } cases[] = {
        {0.0, 0},
        {1.5, 1'500'000},
        {1714592096.789012, 1714592096789012},
        {0.0000005, 1},    // half a microsecond goes up
        {-0.0000005, -1},  // and away from zero below 1970
        {0.0000004, 0},
        {-1.25, -1'250'000},
        // Outside the 64-bit range the nearest end; NaN is 1970.
        {1e300, int64Max},
        {-1e300, int64Min},
        {INFINITY, int64Max},
        {-INFINITY, int64Min},
        {NAN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(UnixTime::micros(UnixTime::fromSeconds(c.seconds)), c.micros);
    }
}

TEST(UnixTimeTest, MicrosecondsOfTodayComeBackFromTheirSeconds) {
    // A row's seconds are a double: every microsecond of these years must survive the round trip,
    // or a stored time would move by one when it is read and written again.
    for (const int64_t micros :
         {int64_t{1714592096789012}, int64_t{1714592096999999}, int64_t{4102444799999999}, int64_t{-1}, int64_t{1}}) {
        SCOPED_TRACE(micros);
        const double seconds = UnixTime::seconds(UnixTime::fromMicros(micros));
        EXPECT_EQ(UnixTime::micros(UnixTime::fromSeconds(seconds)), micros);
    }
    EXPECT_EQ(UnixTime::seconds(UnixTime::fromMicros(1'500'000)), 1.5);
    EXPECT_EQ(UnixTime::seconds(UnixTime::fromMicros(-250'000)), -0.25);
}

TEST(UnixTimeTest, EveryMomentSplitsIntoItsSecondAndTheMicrosecondsIntoIt) {
    const struct {
        int64_t micros;
        int64_t seconds;
        int64_t into;
    } cases[] = {
        {0, 0, 0},
        {1'500'000, 1, 500'000},
        {-1, -1, 999'999},  // before 1970 the second before, counted forward
        {-1'500'000, -2, 500'000},
        {-1'000'000, -1, 0},
        {int64Max, 9'223'372'036'854, 775'807},
        {int64Min, -9'223'372'036'855, 224'192},  // the earliest, whose second the type cannot hold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.micros);
        const auto [seconds, into] = UnixTime::split(UnixTime::fromMicros(c.micros));
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(into, c.into);
    }
}

TEST(UnixTimeTest, UtcTextInEachOutputsForm) {
    using Form = UnixTime::UtcForm;
    const Form answers{};  // the tool's answers
    const Form instanceLog{.separator = ' ', .fractionDigits = 0, .zone = " +0000"};
    const Form statistics{.fractionDigits = 0};
    const Form note{.separator = ' ', .fractionDigits = 0, .zone = " UTC"};
    const Form micro{.fractionDigits = 6};
    constexpr int64_t example = 1750239665123456;  // 2025-06-18 09:41:05.123456 UTC
    const struct {
        int64_t micros;
        Form form;
        std::string text;
    } cases[] = {
        {example, answers, "2025-06-18T09:41:05.123Z"},
        {example, instanceLog, "2025-06-18 09:41:05 +0000"},
        {example, statistics, "2025-06-18T09:41:05Z"},
        {example, note, "2025-06-18 09:41:05 UTC"},
        {example, micro, "2025-06-18T09:41:05.123456Z"},
        {example + 999, answers, "2025-06-18T09:41:05.124Z"},  // cut, never rounded up
        {1750239665999999, answers, "2025-06-18T09:41:05.999Z"},
        {0, answers, "1970-01-01T00:00:00.000Z"},
        // Before 1970 the fraction is still counted forward from the second before.
        {-1, answers, "1969-12-31T23:59:59.999Z"},
        {-1, note, "1969-12-31 23:59:59 UTC"},
        {-1'500'000, micro, "1969-12-31T23:59:58.500000Z"},
        {951782400000000, answers, "2000-02-29T00:00:00.000Z"},  // a leap day
        // The years 1 to 9999 hold every moment written; past them the nearest end.
        {-62135596800000000, answers, "0001-01-01T00:00:00.000Z"},
        {int64Min, answers, "0001-01-01T00:00:00.000Z"},
        {253402300799999999, micro, "9999-12-31T23:59:59.999999Z"},
        {int64Max, answers, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UnixTime::utcText(UnixTime::fromMicros(c.micros), c.form), c.text);
    }
}

}  // namespace unix_time_test
