/*
 * Checks the text helpers against exact expected bytes: validating and repairing UTF-8, splitting,
 * trimming, escaping, wrapping, cutting and counting. The larger tests walk a table of inputs and
 * results, and print the input on failure so that the failing row can be found. The tests share no
 * state and can run in any order. Much of the non-ASCII text is written as hex escapes, and a
 * literal is split in two where the next letter or digit would otherwise be read as part of the
 * escape.
 */
#include <gtest/gtest.h>

#include "Platform/Text.hpp"

namespace text_test {

namespace {

TEST(TextTest, RepairReplacesEachMaximalIllFormedSubpart) {
    // Each replacement is U+FFFD, the bytes EF BF BD. A cut-off sequence that began well is
    // replaced as a whole, so E2 82 gives one. Bytes that cannot belong together are replaced
    // singly: A0 may not follow ED, so ED A0 80 gives three.
    const struct {
        std::string in, out;
        bool valid;
    } cases[] = {
        {"plain ascii", "plain ascii", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b",
         false},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                                  // overlong: two bad bytes
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},                  // surrogate
        {"\xE2\x82", "\xEF\xBF\xBD", false},                                              // truncated at the end
        {"\xE2\x82x", "\xEF\xBF\xBDx", false},                                            // truncated in the middle
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // past U+10FFFF
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8), true},
        // Runs of ASCII are passed over eight bytes at a time: what stands on either side of a
        // run's end is still read a byte at a time.
        {"01234567\xFF"
         "89",
         "01234567\xEF\xBF\xBD"
         "89",
         false},
        {"0123456\xC3\xA9"
         "0123456789abcdef",
         "0123456\xC3\xA9"
         "0123456789abcdef",
         true},
        {"0123456789abcdef\xE2\x82", "0123456789abcdef\xEF\xBF\xBD", false},
        {"abcdefgh\xF0\x9F\x98\x80"
         "abcdefg\x80",
         "abcdefgh\xF0\x9F\x98\x80"
         "abcdefg\xEF\xBF\xBD",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Text::isValidUtf8(c.in), c.valid);
        EXPECT_EQ(Text::repairUtf8(c.in), c.out);
        // Repaired text must pass the validity check, whatever the input was.
        EXPECT_TRUE(Text::isValidUtf8(Text::repairUtf8(c.in)));
        // Works on a copy, since the string is changed. It may have to grow: "a", FF, "b" goes
        // from three bytes to five.
        std::string inPlace = c.in;
        Text::repairUtf8InPlace(inPlace);
        EXPECT_EQ(inPlace, c.out);
    }
}

TEST(TextTest, AsciiHelpers) {
    // Only A to Z change; the two bytes of the capital É are left as they are, so the length stays
    // the same.
    EXPECT_EQ(Text::asciiLower("Level:ERROR \xC3\x89"), "level:error \xC3\x89");
    EXPECT_TRUE(Text::equalsIgnoringAsciiCase("PID", "pid"));
    // A common start is not enough; the lengths must agree too.
    EXPECT_FALSE(Text::equalsIgnoringAsciiCase("pid", "pids"));
    EXPECT_EQ(Text::trimAsciiWhitespace("  \t a b \r\n"), "a b");
    EXPECT_EQ(Text::trimAsciiWhitespace(" \n "), "");
}

TEST(TextTest, CharactersAndWhitespaceFollowUnicode) {
    using V = std::vector<std::string_view>;
    // Characters keep the whitespace between words, while words drop it: "ab c" gives four
    // characters but two words. A carriage return with its line feed is one character. Trimming
    // works at the ends only, so a no-break space inside the text remains.
    const struct {
        std::string in;
        V characters, words;
        std::string trimmed;
    } cases[] = {
        {"", {}, {}, ""},
        {"ab c", {"a", "b", " ", "c"}, {"ab", "c"}, "ab c"},
        {"\r\nx\r", {"\r\n", "x", "\r"}, {"x"}, "x"},
        // e + combining acute is one character; so is a family emoji joined by ZWJ.
        {"e\xCC\x81z", {"e\xCC\x81", "z"}, {"e\xCC\x81z"}, "e\xCC\x81z"},
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
         {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},
         {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},
        // ideographic space and no-break space separate words; a space with a combining mark is still a space
        {"\xE3\x80\x80"
         "a\xC2\xA0"
         "b \xCC\x81",
         {"\xE3\x80\x80", "a", "\xC2\xA0", "b", " \xCC\x81"},
         {"a", "b"},
         "a\xC2\xA0"
         "b"},
        // an ill-formed byte is a character of its own and not whitespace
        {"a\xFF b", {"a", "\xFF", " ", "b"}, {"a\xFF", "b"}, "a\xFF b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Text::graphemes(c.in), c.characters);
        EXPECT_EQ(Text::splitAtWhitespace(c.in), c.words);
        EXPECT_EQ(Text::trimWhitespace(c.in), c.trimmed);
    }
}

TEST(TextTest, SplitLinesAtEveryLineBreak) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Empty lines are dropped, so text made only of breaks gives no lines, but spaces within a
    // line stay. The last case ends in an ellipsis, E2 80 A6, which shares its first two bytes
    // with the line separator E2 80 A8; all three must be compared.
    const std::vector<Case> cases{
        {"", {}},
        {"\n\r\n\r\v\f", {}},
        {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},
        {"a\vb\fc", {"a", "b", "c"}},
        {"a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9"
         "d",
         {"a", "b", "c", "d"}},
        {"\n\na  \n\n  b\n", {"a  ", "  b"}},
        {"caf\xC3\xA9\xE2\x80\xA6", {"caf\xC3\xA9\xE2\x80\xA6"}},
    };
    for (const auto& c : cases) {
        const auto lines = Text::splitLines(c.text);
        // Copied into strings so that the comparison does not depend on the element type
        // splitLines returns.
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines) << c.text;
    }
}

TEST(TextTest, TrimSpacesRemovesTabsAndSpaceSeparators) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    // Line breaks are not trimmed here, unlike in trimWhitespace: "\nx\n" comes back unchanged.
    // The second case has a different wide or no-break space at each place, so single bytes cannot
    // be tested alone.
    const std::vector<Case> cases{
        {"  \t a b \t ", "a b"},
        {"\xC2\xA0\xE2\x80\x83x\xE3\x80\x80\xE2\x80\xAF", "x"},
        {" \xE1\x9A\x80 ", ""},
        {"\nx\n", "\nx\n"},
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // a zero-width space is not a space separator
    };
    for (const auto& c : cases) EXPECT_EQ(Text::trimSpaces(c.text), c.trimmed) << c.text;
}

// A text from outside shows on one line and cannot steer a terminal; printable text, non-ASCII
// included, is left alone.
TEST(TextTest, EscapeControlsWritesEveryControlAsAnEscape) {
    const struct {
        std::string text;
        // A quote of NUL means that no quote character is escaped. The backslash is doubled either
        // way, so a backslash and an n in the text cannot be mistaken for an escaped line feed.
        char quote;
        std::string escaped;
    } cases[] = {
        {"Claude Code", '\0', "Claude Code"},
        {"Lumivane FAKE\nLumivane FAKE – pid 1", '\0', "Lumivane FAKE\\nLumivane FAKE – pid 1"},
        {"a\r\tb", '\0', "a\\r\\tb"},
        {std::string("nul\0end", 7), '\0', "nul\\0end"},
        {"\x1b[31mred\x1b[0m", '\0', "\\u{1B}[31mred\\u{1B}[0m"},
        {"bell\x07 del\x7f", '\0', "bell\\u{7} del\\u{7F}"},
        {"csi\xC2\x9B"
         "2J next\xC2\x85",
         '\0', "csi\\u{9B}2J next\\u{85}"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", '\0', "line\\u{2028}para\\u{2029}"},
        {"caf\xC3\xA9 \xC2\xA0 \xE2\x80\xA6", '\0', "caf\xC3\xA9 \xC2\xA0 \xE2\x80\xA6"},
        {"C:\\dir \"quoted\"", '\0', "C:\\\\dir \"quoted\""},
        {"C:\\dir \"quoted\"", '"', "C:\\\\dir \\\"quoted\\\""},
        {"cut \xC2", '\0', "cut \xC2"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::escapeControls(c.text, c.quote), c.escaped) << c.text;
}

TEST(TextTest, WrapBreaksAtTheLastSpaceThatFitsAndCountsCharacters) {
    // "one two" is exactly seven characters and fits in 7 columns but not in 6. The newline takes
    // the place of the space. A word longer than the line stands alone and is not split. In the
    // last case the dash ends at character 6 but at byte 10, so counting bytes would break before
    // it.
    const struct {
        std::string text;
        size_t columns;
        std::string wrapped;
    } cases[] = {
        {"", 10, ""},
        {"fits on one", 11, "fits on one"},
        {"one two three", 7, "one two\nthree"},
        {"one two three", 6, "one\ntwo\nthree"},
        {"a longerthanaline word", 8, "a\nlongerthanaline\nword"},
        // Four characters of seven bytes, and a dash of three: counted as characters.
        {"\xC3\xA9t\xC3\xA9s \xE2\x80\x94 done", 8, "\xC3\xA9t\xC3\xA9s \xE2\x80\x94\ndone"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::wrap(c.text, c.columns), c.wrapped) << c.text << " " << c.columns;
}

TEST(TextTest, Utf8PrefixNeverCutsACharacter) {
    // The limit is in bytes, and a character that would cross it is left out whole. In "x—y" the
    // dash fills bytes 2 to 4, so a limit of 3 keeps only the "x". The result may be empty even
    // when the limit is not zero.
    const struct {
        std::string text;
        size_t maxBytes;
        std::string prefix;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
        {"a\xC3\xA9", 2, "a"},  // é would be cut after its first byte
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xF0\x9F\x98\x80"
         "b",
         3, ""},  // a four-byte character at the start
        {"\xF0\x9F\x98\x80"
         "b",
         4, "\xF0\x9F\x98\x80"},
        {"x\xE2\x80\x94y", 3, "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text::utf8Prefix(c.text, c.maxBytes), c.prefix) << c.text << " " << c.maxBytes;
}

// Only exactly 1 takes the singular; 0 and -1 take the plural. The plural adds an "s" unless a
// third argument gives it, as for "entries".
TEST(TextTest, ACountTakesItsNoun) {
    EXPECT_EQ(Text::counted(1, "message"), "1 message");
    EXPECT_EQ(Text::counted(0, "message"), "0 messages");
    EXPECT_EQ(Text::counted(uint64_t{200000}, "byte"), "200000 bytes");
    EXPECT_EQ(Text::counted(int64_t{-1}, "line"), "-1 lines");
    EXPECT_EQ(Text::counted(size_t{1}, "entry", "entries"), "1 entry");
    EXPECT_EQ(Text::counted(3, "entry", "entries"), "3 entries");
    // Gives the word without a number; false asks for the plural.
    EXPECT_EQ(Text::noun(false, "NUL byte"), "NUL bytes");
}

}  // namespace

}  // namespace text_test
