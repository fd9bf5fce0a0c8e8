/*
 * Pins down how a log row behaves as a value and how its parts are read from text and numbers. The
 * tests share nothing but a helper that returns a fresh row, so each can alter its own and their
 * order does not matter. A rule that recurs is that an absent value differs from an empty one, in
 * slots, context and hash alike. The parsing tests run through tables in which nullopt marks input
 * that must be refused.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rows/LogRow.hpp"

namespace log_row_test {

namespace {

// Sets slot 0 and leaves the other slots and the context absent; the checks for missing values
// rely on that.
LogRow sample() {
    LogRow row;
    row.timestamp = 1714567890.25;
    row.level = LumivaneLogLevel::Warning;
    row.message = "disk almost full";
    row.s0 = "kernel";
    return row;
}

TEST(LogRowTest, SlotsGiveTheirColumnAndNothingOutsideZeroToSeven) {
    LogRow row = sample();
    row.s7 = "line 42";
    row.s3 = "";
    EXPECT_EQ(row.slot(0), std::optional<std::string>("kernel"));
    EXPECT_EQ(row.slot(7), std::optional<std::string>("line 42"));
    EXPECT_EQ(row.slot(3), std::optional<std::string>(""));  // empty text is not "no value"
    EXPECT_FALSE(row.slot(1).has_value());
    EXPECT_FALSE(row.slot(8).has_value());
    EXPECT_FALSE(row.slot(-1).has_value());
}

TEST(LogRowTest, ContextComparesAsAMapAndAbsentDiffersFromEmpty) {
    LogRow a = sample(), b = sample();
    a.ctx = RowContext{};
    a.ctx->emplace("user", "ada");
    a.ctx->emplace("attempt", "2");
    b.ctx = RowContext{};
    b.ctx->emplace("attempt", "2");
    b.ctx->emplace("user", "ada");
    EXPECT_EQ(a, b);
    // Rows that compare equal must hash alike, so the order in which the context was filled may
    // not reach the hash either.
    EXPECT_EQ(std::hash<LogRow>{}(a), std::hash<LogRow>{}(b));

    LogRow absent = sample(), empty = sample();
    empty.ctx = RowContext{};
    EXPECT_NE(absent, empty);

    LogRow noS2 = sample(), emptyS2 = sample();
    emptyS2.s2 = "";
    EXPECT_NE(noS2, emptyS2);
    // This asks more than std::hash promises, since unequal values may collide. A new hash
    // function has to keep an absent slot apart from an empty one.
    EXPECT_NE(std::hash<LogRow>{}(noS2), std::hash<LogRow>{}(emptyS2));
}

// One value that is not a text refuses the whole object, as do trailing characters and a byte that
// is not valid UTF-8. An empty object is a valid, empty context.
TEST(LogRowTest, ContextParsesOnlyAnObjectOfTexts) {
    const struct {
        std::string text;
        std::optional<RowContext> ctx;
    } cases[] = {
        {R"({"a":"1","b":"x"})", RowContext{{"a", "1"}, {"b", "x"}}},
        {R"({"b":"x","a":"1"})", RowContext{{"a", "1"}, {"b", "x"}}},
        {R"( {"quote":"a \"b\"\\c","u":"\u00e9"} )", RowContext{{"quote", "a \"b\"\\c"}, {"u", "\u00e9"}}},
        {R"({"n":""})", RowContext{{"n", ""}}},
        {"{}", RowContext{}},
        {R"(["a"])", std::nullopt},
        {R"("a")", std::nullopt},
        {"null", std::nullopt},
        {R"({"a":"b","n":1})", std::nullopt},
        {R"({"a":null})", std::nullopt},
        {R"({"a":true})", std::nullopt},
        {R"({"a":{"b":"c"}})", std::nullopt},
        {R"({"a":["b"]})", std::nullopt},
        {"{oops", std::nullopt},
        {R"({"a":"b"} x)", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {std::string("{\"a\":\"\xff\"}"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RowContexts::parse(c.text), c.ctx) << c.text;
}

TEST(LogRowTest, LevelRawValuesRoundTripAndOthersAreRejected) {
    const struct {
        long long raw;
        std::optional<LumivaneLogLevel> level;
    } cases[] = {
        {0, LumivaneLogLevel::Trace},
        {1, LumivaneLogLevel::Debug},
        {2, LumivaneLogLevel::Info},
        {3, LumivaneLogLevel::Warning},
        {4, LumivaneLogLevel::Error},
        {5, LumivaneLogLevel::Fatal},
        {6, std::nullopt},
        {-1, std::nullopt},
        {7, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(LogLevel::fromRaw(c.raw), c.level);
        const nlohmann::json encoded = c.raw;
        if (c.level) {
            EXPECT_EQ(encoded.get<LumivaneLogLevel>(), *c.level);
            EXPECT_EQ(nlohmann::json(*c.level), encoded);
        } else {
            // The JSON conversion reports an unknown level by throwing, where fromRaw() returns an
            // empty optional.
            EXPECT_ANY_THROW((void)encoded.get<LumivaneLogLevel>());
        }
    }
    EXPECT_EQ(nlohmann::json(LumivaneLogLevel::Warning).dump(), "3");
    // A level is a JSON number; the same digit as a text is refused.
    EXPECT_ANY_THROW((void)nlohmann::json("3").get<LumivaneLogLevel>());
}

TEST(LogRowTest, CaptureLevelMatchesItsWordsExactly) {
    EXPECT_EQ(CaptureLevels::fromRaw("default"), CaptureLevel::default_);
    EXPECT_EQ(CaptureLevels::fromRaw("info"), CaptureLevel::info);
    EXPECT_EQ(CaptureLevels::fromRaw("debug"), CaptureLevel::debug);
    EXPECT_FALSE(CaptureLevels::fromRaw("Debug").has_value());
    EXPECT_FALSE(CaptureLevels::fromRaw("").has_value());
    for (auto level : {CaptureLevel::default_, CaptureLevel::info, CaptureLevel::debug})
        EXPECT_EQ(CaptureLevels::fromRaw(CaptureLevels::rawValue(level)), level);
}

}  // namespace

}  // namespace log_row_test
