/*
 * Checks how LineSplitter turns a byte stream that arrives in slices into lines. Most tests feed
 * the same input cut in two at each possible position and expect the same lines whatever the cut,
 * which shows that the state held between calls is complete. Lines come out through a callback
 * during consume, and finish then decides about the rest: a file's unended last line is given, a
 * live stream's is dropped. The counters for pending bytes, dropped lines, line numbers and NUL
 * bytes are checked along the way.
 */
#include <gtest/gtest.h>

#include "decoders/RowDecoder.hpp"

namespace row_decoder_test {

namespace {

// Returns only the lines completed by this call. They are copied out of the views, so what a test
// has collected does not depend on what the splitter does with its buffer later.
std::vector<std::string> split(LineSplitter& splitter, std::string_view bytes) {
    std::vector<std::string> lines;
    splitter.consume(bytes, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

TEST(LineSplitterTest, LinesAcrossSlicesAtEveryByte) {
    const std::string input = "{\"a\":1}\r\n\nsecond line\nthird";
    // Only the line feed is taken off: the carriage return stays part of the first line, and an
    // empty line is given as an empty string.
    const std::vector<std::string> expected = {"{\"a\":1}\r", "", "second line"};
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        SCOPED_TRACE(cut);
        LineSplitter splitter;
        auto lines = split(splitter, input.substr(0, cut));
        auto more = split(splitter, input.substr(cut));
        lines.insert(lines.end(), more.begin(), more.end());
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(splitter.pendingBytes(), 5u);  // "third" waits for its line feed
    }
    LineSplitter splitter;
    EXPECT_TRUE(split(splitter, "").empty());
    EXPECT_EQ(splitter.pendingBytes(), 0u);
}

TEST(LineSplitterTest, OverLongLineIsDroppedUpToItsLineFeedAndCounted) {
    LineSplitter splitter;
    const std::string chunk(1 << 20, 'x');
    // Sends whole chunks until their sum exceeds the bound: with a bound of exactly N chunks the
    // loop runs N + 1 times. The line is counted as dropped as soon as it grows too long, before
    // its line feed has come, and its bytes are no longer held.
    for (size_t sent = 0; sent <= LineSplitter::maxLineBytes; sent += chunk.size())
        EXPECT_TRUE(split(splitter, chunk).empty());
    EXPECT_EQ(splitter.droppedLines(), 1u);
    EXPECT_EQ(splitter.pendingBytes(), 0u);
    EXPECT_TRUE(split(splitter, chunk).empty());  // still inside the long line
    // "tail" still belongs to the over-long line and goes with it. The line feed after it ends the
    // skipping, so "next" is given, and the drop is not counted a second time.
    EXPECT_EQ(split(splitter, "tail\nnext\n"), std::vector<std::string>{"next"});
    EXPECT_EQ(splitter.droppedLines(), 1u);

    // A line exactly at the bound is kept; one byte more is not.
    LineSplitter exact;
    // The bound covers the line without its line feed, which is why `atBound` plus "\n" still
    // passes.
    const std::string atBound(LineSplitter::maxLineBytes, 'y');
    EXPECT_EQ(split(exact, atBound + "\n").size(), 1u);
    EXPECT_TRUE(split(exact, atBound + "y\nok\n") == std::vector<std::string>{"ok"});
    EXPECT_EQ(exact.droppedLines(), 1u);
}

TEST(LineSplitterTest, TheEndOfAFileEndsItsLastLineAndALiveStreamDropsTheCutOne) {
    const std::string overLong(LineSplitter::maxLineBytes + 1, 'x');
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> fromFile;  // what finish gives; a live stream's finish gives nothing
    } cases[] = {
        {"a last line without its line feed", "first\nlast", {"last"}},
        {"its carriage return stays", "first\r\nlast\r", {"last\r"}},
        {"every line ended", "first\nlast\n", {}},
        {"nothing at all", "", {}},
        {"an over-long last line is dropped, not ended", "first\n" + overLong, {}},
    };
    for (const auto& c : cases) {
        for (const auto input : {DecoderInput::file, DecoderInput::live}) {
            SCOPED_TRACE(std::string(c.name) + (input == DecoderInput::file ? " (file)" : " (live)"));
            LineSplitter splitter(input);
            (void)split(splitter, c.bytes);
            std::vector<std::string> last;
            splitter.finish([&](std::string_view line) { last.emplace_back(line); });
            EXPECT_EQ(last, input == DecoderInput::file ? c.fromFile : std::vector<std::string>{});
            EXPECT_EQ(splitter.pendingBytes(), 0u);
            // finish has to leave nothing behind, so a repeated call must not give the last line
            // again.
            splitter.finish([&](std::string_view line) { ADD_FAILURE() << "a second end gave " << line; });
        }
    }
}

TEST(LineSplitterTest, AByteOrderMarkAtTheStreamsStartIsSkippedWhereverTheSlicesCut) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;  // a file's, its end included
    } cases[] = {
        {"before the first line", mark + "first\nsecond\n", {"first", "second"}},
        {"before an empty first line", mark + "\nsecond\n", {"", "second"}},
        {"alone, then the file ends", mark, {}},
        {"only the first of two", mark + mark + "x\n", {mark + "x"}},
        {"later in the stream it is text", "a\n" + mark + "b\n", {"a", mark + "b"}},
        {"its first two bytes are no mark", "\xEF\xBBx\n", {"\xEF\xBBx"}},
        {"its first byte is no mark", "\xEFx\ny", {"\xEFx", "y"}},
        {"a file of a mark's start only", "\xEF\xBB", {"\xEF\xBB"}},
    };
    for (const auto& c : cases) {
        for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
            LineSplitter splitter(DecoderInput::file);
            auto lines = split(splitter, c.bytes.substr(0, cut));
            auto more = split(splitter, c.bytes.substr(cut));
            lines.insert(lines.end(), more.begin(), more.end());
            splitter.finish([&](std::string_view line) { lines.emplace_back(line); });
            EXPECT_EQ(lines, c.lines);
        }
    }
}

// NUL bytes are no text: the padding after a file's last line, a run between lines or inside one
// makes no line and no byte of one, wherever the slices cut; each is counted, and the lines keep
// the numbers an editor gives them.
TEST(LineSplitterTest, NulBytesAreNoTextWhereverTheyStand) {
    // The explicit length is needed because a std::string made from a literal alone would end at
    // the first NUL. For the same reason two of the cases below pass their byte counts, 11 and 5.
    const std::string padding(2017, '\0');
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;  // a file's, its end included
        uint64_t nulBytes;
        std::vector<uint64_t> numbers;  // of the lines given
    } cases[] = {
        {"padding after the last line", "a\nb\n" + padding, {"a", "b"}, 2017, {1, 2}},
        {"padding after a last line without its line feed", "a\nb" + padding, {"a", "b"}, 2017, {1, 2}},
        {"a run between lines", "a\n" + std::string(8, '\0') + "b\n", {"a", "b"}, 8, {1, 2}},
        {"a line of NULs and a carriage return", std::string("a\r\n\0\0\0\r\nb\r\n", 11), {"a\r", "b\r"}, 3, {1, 3}},
        {"inside a line", std::string("a\0b\n\0", 5), {"ab"}, 2, {1}},
        {"none", "a\n\nb\n", {"a", "", "b"}, 0, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
            LineSplitter splitter(DecoderInput::file);
            std::vector<std::string> lines;
            std::vector<uint64_t> numbers;
            const auto onLine = [&](std::string_view line) {
                lines.emplace_back(line);
                // Read inside the callback, so lines() must already count the line being handed
                // over: the first one has to see 1.
                numbers.push_back(splitter.lines());
            };
            splitter.consume(std::string_view(c.bytes).substr(0, cut), onLine);
            splitter.consume(std::string_view(c.bytes).substr(cut), onLine);
            splitter.finish(onLine);
            ASSERT_EQ(lines, c.lines);
            EXPECT_EQ(numbers, c.numbers);
            EXPECT_EQ(splitter.nulBytes(), c.nulBytes);
        }
    }
}

}  // namespace

}  // namespace row_decoder_test
