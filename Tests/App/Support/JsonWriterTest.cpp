/*
 * Pins down the exact text written for JSON strings and objects: how characters are escaped, how
 * keys are sorted in the compact and the indented form, and what happens to bytes that are not
 * UTF-8. Expected texts are compared character by character, so a change in spacing or escaping
 * shows up here even if the result is still valid JSON.
 */
#include <gtest/gtest.h>

#include "Support/JsonWriter.hpp"

namespace json_writer_test {

namespace {

TEST(JsonWriterTest, TextsAreEscapedAsTheCopiesExpect) {
    // Slashes are escaped, while 0x7f and non-ASCII text pass through as they are. The explicit
    // length 5 keeps the zero byte and the x after it, which a plain C string would lose.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"a/b/c", R"("a\/b\/c")"},
        {"quote \" and \\", R"("quote \" and \\")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"é漢😀", "\"é漢😀\""},
    };
    for (const auto& [text, quoted] : cases) {
        std::string out;
        JsonWriter::appendQuoted(out, text);
        EXPECT_EQ(out, quoted);
    }
}

TEST(JsonWriterTest, KeysComeOutInCodePointOrderInBothForms) {
    // Given out of order on purpose. B (0x42) sorts before a (0x61), a10 before a2 because 1 is
    // less than 2, and é after all ASCII keys.
    const JsonWriter::Object object = {{"b", "2"},     {"a10", int64_t{10}},
                                       {"B", "upper"}, {"a2", int64_t{-2}},
                                       {"é", "x"},     {"context", JsonWriter::Object{{"z", "1"}, {"A", "2"}}}};
    EXPECT_EQ(JsonWriter::compact(object),
              R"({"B":"upper","a10":10,"a2":-2,"b":"2","context":{"A":"2","z":"1"},"é":"x"})");
    EXPECT_EQ(JsonWriter::indented(object), "{\n"
                                            "  \"B\" : \"upper\",\n"
                                            "  \"a10\" : 10,\n"
                                            "  \"a2\" : -2,\n"
                                            "  \"b\" : \"2\",\n"
                                            "  \"context\" : {\n"
                                            "    \"A\" : \"2\",\n"
                                            "    \"z\" : \"1\"\n"
                                            "  },\n"
                                            "  \"é\" : \"x\"\n"
                                            "}");
    EXPECT_EQ(JsonWriter::compact({}), "{}");
}

TEST(JsonWriterTest, TextThatIsNotUtf8FailsTheWholeObject) {
    // The byte 0xff never occurs in UTF-8. It sits in a nested object, so the failure has to reach
    // the outermost call, and the good entry beside it is not written alone.
    const JsonWriter::Object bad = {{"ok", "fine"}, {"context", JsonWriter::Object{{"k", std::string("\xff")}}}};
    EXPECT_EQ(JsonWriter::compact(bad), std::nullopt);
    EXPECT_EQ(JsonWriter::indented(bad), std::nullopt);
    // Keys are checked as well as values: 0xc3 opens a two-byte sequence that never ends.
    EXPECT_EQ(JsonWriter::compact({{std::string("\xc3"), "x"}}), std::nullopt);
}

}  // namespace

}  // namespace json_writer_test
