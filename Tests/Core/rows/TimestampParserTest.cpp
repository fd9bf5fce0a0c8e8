/*
 * Runs each text through three parser settings and checks which of them accept it and what Unix
 * time results. A parser is set up by its separator between date and time and by whether the
 * offset has a colon, so a text in one source's form must be refused by the others. The last part
 * checks that unreadable or absent text falls back to the current time.
 */
#include <gtest/gtest.h>

#include "rows/TimestampParser.hpp"

namespace timestamp_parser_test {

namespace {

TEST(TimestampParserTest, FormsOfEachSource) {
    const TimestampParser console{' ', false}, trace{'T', true}, exportFile{'T', false};
    struct Case {
        std::string text;
        std::optional<double> console, trace, exportFile;
    };
    // The offset is subtracted to reach UTC: 12:34:56 at +02:00 is 10:34:56 UTC, or 1714559696. A
    // "Z" is accepted with either offset style.
    const std::vector<Case> cases = {
        {"2024-05-01 12:34:56.789012-0700", 1714592096.789012, std::nullopt, std::nullopt},
        {"2024-05-01 12:34:57-0700", 1714592097.0, std::nullopt, std::nullopt},
        {"2024-05-01T12:34:56.789012+02:00", std::nullopt, 1714559696.789012, std::nullopt},
        {"2024-05-01T12:34:56+02:00", std::nullopt, 1714559696.0, std::nullopt},
        {"2024-05-01T12:34:56.789+0200", std::nullopt, std::nullopt, 1714559696.789},
        {"2024-02-29T23:59:59.5-0130", std::nullopt, std::nullopt, 1709256599.5},
        {"1970-01-01T00:00:00Z", std::nullopt, 0.0, 0.0},
        {"2024-05-01 12:34:56.123456789123Z", 1714566896.123456789, std::nullopt, std::nullopt},
        {"2023-02-29T00:00:00+0000", std::nullopt, std::nullopt, std::nullopt},
        {"2024-13-01T00:00:00+0000", std::nullopt, std::nullopt, std::nullopt},
        {"2024-05-01T24:00:00+0000", std::nullopt, std::nullopt, std::nullopt},
        {"2024-05-01T12:34:60+0000", std::nullopt, std::nullopt, std::nullopt},
        {"2024-05-01T12:34:56.+0000", std::nullopt, std::nullopt, std::nullopt},
        {"2024-05-01T12:34:56", std::nullopt, std::nullopt, std::nullopt},
        {"2024-05-01T12:34:56+02", std::nullopt, std::nullopt, std::nullopt},
        {"2024-05-01T12:34:56+0200 ", std::nullopt, std::nullopt, std::nullopt},
        {"2024-5-01T12:34:56+0200", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const auto& [parser, expected] :
             {std::pair{console, c.console}, std::pair{trace, c.trace}, std::pair{exportFile, c.exportFile}}) {
            const auto parsed = parser.parse(c.text);
            // Stops before the values are dereferenced and prints the two settings to tell which
            // parser disagreed.
            ASSERT_EQ(parsed.has_value(), expected.has_value()) << parser.dateTimeSeparator << parser.colonInOffset;
            if (parsed) {
                // Near 1.7 billion, neighbouring doubles lie about 2.4e-7 apart, so longer
                // fractions cannot be compared exactly.
                EXPECT_NEAR(*parsed, *expected, 1e-6);
            }
        }
    }
    // Taken first so that the fallback time must lie between two readings of the clock.
    const double before = TimestampParser::now();
    const double fallback = console.parseOrNow(std::string("yesterday"));
    EXPECT_GE(fallback, before);
    EXPECT_LE(fallback, TimestampParser::now());
    EXPECT_GE(console.parseOrNow(std::nullopt), before);
}

}  // namespace

}  // namespace timestamp_parser_test
