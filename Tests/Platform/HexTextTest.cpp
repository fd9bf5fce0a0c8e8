/*
 * Checks that bytes become lower-case hex pairs with a separator between them, and that a plain
 * byte array works without one.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/HexText.hpp"

namespace hex_text_test {

TEST(HexTextTest, TwoLowerCaseDigitsPerByteWithTheSeparatorBetweenPairs) {
    // Explicit lengths keep the leading zero byte in the string. Four bytes take three separators
    // and one byte takes none.
    const struct {
        std::string bytes;
        std::string separator;
        std::string hex;
    } cases[] = {
        {"", "", ""},
        {"", " ", ""},
        {std::string("\x00\x0f\xf0\xff", 4), "", "000ff0ff"},
        {std::string("\x00\x0f\xf0\xff", 4), " ", "00 0f f0 ff"},
        {"\x9a", ":", "9a"},
        {"AZ", ", ", "41, 5a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(HexText::lowerDigits(c.bytes, c.separator), c.hex);
    }
    const uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(HexText::lowerDigits(bytes), "deadbeef");
}

}  // namespace hex_text_test
