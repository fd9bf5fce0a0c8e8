/*
 * Feeds text to IntegerText::parse and compares the optional it returns. One table varies the sign
 * rules and the base for a 64-bit result; the second test varies the result type around its
 * limits. Text that breaks a rule or does not fit gives no value, never a partial or clamped one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/IntegerText.hpp"

namespace integer_text_test {

namespace {

using IntegerText::Rules;
using IntegerText::Signs;

// The base is left at its default here, which reads decimal digits; hex below names 16.
constexpr Rules digitsOnly{Signs::none};
constexpr Rules minusOnly{Signs::minus};
constexpr Rules eitherSign{Signs::plusOrMinus};
constexpr Rules hex{Signs::plusOrMinus, 16};

// The whole text must be a number: spaces, a trailing line break or a 0x prefix give no value,
// even in base 16. The negative range reaches one further than the positive: hex 8000000000000000
// is 2^63, too large for int64_t, yet with a minus sign it is INT64_MIN.
TEST(IntegerTextTest, SignAndShapeRules) {
    const struct {
        std::string text;
        Rules rules;
        std::optional<int64_t> value;
    } cases[] = {
        {"3", digitsOnly, 3},
        {"+3", digitsOnly, std::nullopt},
        {"-3", digitsOnly, std::nullopt},
        {"-0", digitsOnly, std::nullopt},
        {"+3", minusOnly, std::nullopt},
        {"-3", minusOnly, -3},
        {"-0", minusOnly, 0},
        {"+3", eitherSign, 3},
        {"-3", eitherSign, -3},
        {"-0", eitherSign, 0},
        {"+0", eitherSign, 0},
        {"007", eitherSign, 7},
        {"+-3", eitherSign, std::nullopt},
        {"-+3", eitherSign, std::nullopt},
        {"--3", eitherSign, std::nullopt},
        {"+", eitherSign, std::nullopt},
        {"-", eitherSign, std::nullopt},
        {"", eitherSign, std::nullopt},
        {" 3", eitherSign, std::nullopt},
        {"3 ", eitherSign, std::nullopt},
        {"3\n", eitherSign, std::nullopt},
        {"1.5", eitherSign, std::nullopt},
        {"1e3", eitherSign, std::nullopt},
        {"0x1f", eitherSign, std::nullopt},
        {"1f", eitherSign, std::nullopt},
        {"1f", hex, 0x1f},
        {"00FF", hex, 0xff},
        {"aBcD", hex, 0xabcd},
        {"-1f", hex, -0x1f},
        {"0x1f", hex, std::nullopt},
        {"1g", hex, std::nullopt},
        {"9223372036854775807", eitherSign, INT64_MAX},
        {"-9223372036854775808", eitherSign, INT64_MIN},
        {"9223372036854775808", eitherSign, std::nullopt},
        {"-9223372036854775809", eitherSign, std::nullopt},
        {"99999999999999999999999", eitherSign, std::nullopt},
        {"7fffffffffffffff", hex, INT64_MAX},
        {"8000000000000000", hex, std::nullopt},
        {"-8000000000000000", hex, INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" signs " + std::to_string(static_cast<int>(c.rules.signs)) + " base " +
                     std::to_string(c.rules.base));
        EXPECT_EQ(IntegerText::parse<int64_t>(c.text, c.rules), c.value);
    }
}

TEST(IntegerTextTest, RangeIsTheResultType) {
    // Each limit is paired with its neighbour outside the range, so an error of one in the check
    // shows.
    EXPECT_EQ(IntegerText::parse<int32_t>("2147483647"), INT32_MAX);
    EXPECT_EQ(IntegerText::parse<int32_t>("2147483648"), std::nullopt);
    EXPECT_EQ(IntegerText::parse<int32_t>("-2147483648", minusOnly), INT32_MIN);
    EXPECT_EQ(IntegerText::parse<int32_t>("-2147483649", minusOnly), std::nullopt);
    // Above INT64_MAX, so it cannot be parsed by way of a signed 64-bit value.
    EXPECT_EQ(IntegerText::parse<uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(IntegerText::parse<uint64_t>("18446744073709551616"), std::nullopt);
    // An unsigned result takes a minus sign only for zero: an adb length "-000" is an empty one.
    EXPECT_EQ(IntegerText::parse<uint16_t>("-000", hex), 0);
    EXPECT_EQ(IntegerText::parse<uint16_t>("-001", hex), std::nullopt);
    EXPECT_EQ(IntegerText::parse<uint16_t>("ffff", hex), 0xffff);
    // Hex 10000 is 65536, one more than uint16_t holds; wrapping would give 0.
    EXPECT_EQ(IntegerText::parse<uint16_t>("10000", hex), std::nullopt);
    EXPECT_EQ(IntegerText::parse<int8_t>("-128", minusOnly), INT8_MIN);
    EXPECT_EQ(IntegerText::parse<int8_t>("128", minusOnly), std::nullopt);
}

}  // namespace

}  // namespace integer_text_test
