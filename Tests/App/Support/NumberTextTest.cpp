/*
 * Runs tables of texts through the 16-bit integer and the floating-point parser and compares the
 * optional results. An empty optional stands for a refused text, so a refusal stays distinct from
 * a parsed zero.
 */
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Support/NumberText.hpp"

namespace number_text_test {

namespace {

struct PortCase {
    std::string text;
    std::optional<uint16_t> expected;
};

TEST(NumberTextTest, PortsAreWholeDecimalTextsUpTo65535) {
    // Both ends of the range are tried: 65535 passes and 65536 does not. The twenty nines exceed
    // even 64 bits and must be refused, not wrapped into range.
    const PortCase cases[] = {
        {"3490", 3490}, {"+3490", 3490}, {"0", 0},      {"-0", 0},      {"65535", 65535}, {"003490", 3490},
        {"65536", {}},  {"-1", {}},      {"34 90", {}}, {"3490\n", {}}, {" 3490", {}},    {"", {}},
        {"+", {}},      {"+-1", {}},     {"2.5", {}},   {"0x10", {}},   {"1e3", {}},      {"99999999999999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberText::parseUInt16(c.text), c.expected) << '"' << c.text << '"';
}

struct RealCase {
    std::string text;
    std::optional<double> expected;
};

TEST(NumberTextTest, RealsTakeSignFractionExponentAndSpecialWords) {
    const double inf = std::numeric_limits<double>::infinity();
    // Size alone is no reason to refuse: 1e999 becomes infinity and 1e-999 becomes zero. An
    // exponent without digits, a decimal comma or surrounding spaces are refused.
    const RealCase cases[] = {
        {"2.5", 2.5},        {"-2.5", -2.5}, {"+2.5", 2.5},  {".5", 0.5},      {"5.", 5.0},     {"1e3", 1000.0},
        {"1E-2", 0.01},      {"3490", 3490}, {"1e999", inf}, {"-1e999", -inf}, {"1e-999", 0.0}, {"inf", inf},
        {"-Infinity", -inf}, {"", {}},       {" 2.5", {}},   {"2.5 ", {}},     {"2,5", {}},     {"1e", {}},
        {"--1", {}},         {"+-1", {}},    {"0x10", {}},   {"abc", {}},      {"1.2.3", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberText::parseDouble(c.text), c.expected) << '"' << c.text << '"';
    // Kept out of the table because NaN compares unequal to itself.
    const auto nan = NumberText::parseDouble("nan");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace

}  // namespace number_text_test
