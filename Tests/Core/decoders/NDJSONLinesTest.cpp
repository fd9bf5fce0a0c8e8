/*
 * Runs one set of line-handling checks over three JSON-lines decoders: console, device trace and
 * LumivaneKit export. Each entry of kinds() carries a factory and sample lines, and the tests
 * build their inputs from those samples, so a further decoder needs only another entry. Decoders
 * keep state between calls, so a new one is made for each input; bytes go in through consume, and
 * finish then ends the input. Expected rows are not spelled out but taken from decoding the sample
 * record once. Lines that gave no row are read afterwards from the decoder's losses.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/DecoderCases.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "decoders/DeviceOSTraceDecoder.hpp"
#include "decoders/LumivaneKitDecoder.hpp"

namespace ndjson_lines_test {

/// A JSON-lines decoder for a given input, one record of its kind that becomes a row, one with a
/// member of the wrong type, and one it takes for no log entry (none: it takes every record).
struct Kind {
    const char* name;
    // Gives a new decoder on each call, so that line numbers, held bytes and loss counts of one
    // case cannot reach the next.
    std::function<std::unique_ptr<RowDecoder>(DecoderInput)> make;
    std::string record;
    std::string wrongType = {};
    // The path by which the decoder names the member at fault in `wrongType`, with a dot between
    // levels, as in "label.subsystem".
    std::string wrongMember = {};
    std::optional<std::string> noEntry = std::nullopt;
};

std::vector<Kind> kinds() {
    return {
        {"console", [](DecoderInput input) { return std::make_unique<ConsoleDecoder>(input); },
         R"({"eventMessage":"m","eventType":"logEvent","timestamp":"2024-05-01 12:34:56-0700"})",
         R"({"eventMessage":"m","eventType":"logEvent","processID":"12a"})", "processID",
         R"({"eventMessage":"m","eventType":"activityCreateEvent"})"},
        {"device trace", [](DecoderInput input) { return std::make_unique<DeviceOSTraceDecoder>(input); },
         R"({"filename":"/usr/libexec/wifid","message":"m","timestamp":"2024-05-01T12:34:56+02:00"})",
         R"({"filename":"/usr/libexec/wifid","label":{"subsystem":7}})", "label.subsystem", R"({"message":"m"})"},
        {"LumivaneKit export", [](DecoderInput input) { return std::make_unique<LumivaneKitDecoder>(input); },
         R"({"message":"m","timestamp":"2024-05-01T12:34:56+0200"})", R"({"message":"m","pid":{"n":1}})", "pid"},
    };
}

// Returns the rows of both steps in input order. A last line without a line feed can only show up
// in the rows of finish, so leaving that call out would hide it.
std::vector<LogRow> consumeThenFinish(RowDecoder& decoder, std::string_view bytes) {
    auto rows = decoder.consume(bytes);
    auto last = decoder.finish();
    rows.insert(rows.end(), last.begin(), last.end());
    return rows;
}

TEST(NDJSONLinesTest, AFilesLastRecordWithoutLineFeedIsARowAndALiveStreamsCutRecordIsNot) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        const auto one = kind.make(DecoderInput::live)->consume(kind.record + "\n");
        ASSERT_EQ(one.size(), 1u);
        // Half a record is an object that never closes, so even a file's end must not turn it into
        // a row. A carriage return left at the end is white space to JSON and does no harm.
        const struct {
            const char* name;
            std::string last;  // after one complete record line
            bool fileRow;      // whether a file's end makes it a row
        } cases[] = {
            {"a record", kind.record, true},
            {"a record ended by a carriage return", kind.record + "\r", true},
            {"half a record", kind.record.substr(0, kind.record.size() / 2), false},
            {"plain text", "not a record", false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string bytes = kind.record + "\n" + c.last;
            const auto fromFile = consumeThenFinish(*kind.make(DecoderInput::file), bytes);
            // The parentheses choose the constructor that repeats a value: two copies of the
            // reference row when the last line counts, one when it does not.
            EXPECT_EQ(fromFile, std::vector<LogRow>(c.fileRow ? 2 : 1, one[0]));
            const auto fromStream = consumeThenFinish(*kind.make(DecoderInput::live), bytes);
            EXPECT_EQ(fromStream, one);
        }
        // A file whose last line is ended gives it once.
        EXPECT_EQ(consumeThenFinish(*kind.make(DecoderInput::file), kind.record + "\n"), one);
    }
}

TEST(NDJSONLinesTest, TheFirstRecordAfterAByteOrderMarkIsARow) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        const auto one = kind.make(DecoderInput::live)->consume(kind.record + "\n");
        ASSERT_EQ(one.size(), 1u);
        const std::string bytes = "\xEF\xBB\xBF" + kind.record + "\n" + kind.record + "\n";
        for (const auto input : {DecoderInput::live, DecoderInput::file}) {
            // The mark is three bytes long, so the cuts 0 to 4 fall before it, twice inside it,
            // right after it and after the record's first byte. The two records must give two rows
            // in each case, which fails if a mark split over two slices is left in front of the
            // first record.
            for (size_t cut = 0; cut <= 4; ++cut) {
                SCOPED_TRACE(cut);
                auto decoder = kind.make(input);
                auto rows = decoder->consume(bytes.substr(0, cut));
                auto more = consumeThenFinish(*decoder, bytes.substr(cut));
                rows.insert(rows.end(), more.begin(), more.end());
                EXPECT_EQ(rows, std::vector<LogRow>(2, one[0]));
            }
        }
    }
}

// A line that holds something and gives no row is counted by why, and the first of them is told
// by its number and what it holds; blank lines hold nothing and are not counted. A file of such
// lines only counts them all.
TEST(NDJSONLinesTest, ALineThatGivesNoRowIsCountedWithWhyAndTheFirstOnesNumber) {
    using Why = UnreadLines::Why;
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        const std::string bytes = kind.record + "\n\n  \t\r\n" + "garbage text in the middle\n" + "{\"broken\n" +
                                  kind.wrongType + "\n" + kind.record + "\r\n" + "[1,2]\n" +
                                  kind.noEntry.value_or(kind.record) + "\n";
        for (const auto input : {DecoderInput::live, DecoderInput::file}) {
            auto decoder = kind.make(input);
            const auto rows = consumeThenFinish(*decoder, bytes);
            EXPECT_EQ(rows.size(), kind.noEntry ? 2u : 3u);
            const UnreadLines unread = decoder->losses().unread;
            EXPECT_EQ(unread.count(Why::notAnObject), 2u);
            EXPECT_EQ(unread.count(Why::notJson), 1u);
            EXPECT_EQ(unread.count(Why::wrongType), 1u);
            EXPECT_EQ(unread.count(Why::notAnEntry), kind.noEntry ? 1u : 0u);
            EXPECT_EQ(unread.firstLine, 4u);
            EXPECT_EQ(unread.first, "is no JSON object (it begins \"garbage text in the middle\")");
        }

        // The first line unread tells what it held, by its kind.
        const struct {
            std::string line;
            std::string words;
        } firsts[] = {
            {"{\"broken", "is not valid JSON (it ends before its object is closed)"},
            {kind.record + "}", "is not valid JSON (at byte " + std::to_string(kind.record.size() + 1) + ")"},
            {kind.wrongType, "has \"" + kind.wrongMember + "\" as "},
            {"\t" + kind.record, "is no JSON object (it begins \" {\""},
            {std::string(60, 'x'), "is no JSON object (it begins \"" + std::string(40, 'x') + "…\")"},
        };
        for (const auto& first : firsts) {
            SCOPED_TRACE(first.line);
            auto decoder = kind.make(DecoderInput::file);
            (void)consumeThenFinish(*decoder, kind.record + "\n" + first.line + "\n" + first.line);
            const UnreadLines unread = decoder->losses().unread;
            EXPECT_EQ(unread.total(), 2u);
            EXPECT_EQ(unread.firstLine, 2u);
            // Only the start is compared, since for a wrong type the message goes on after "as "
            // with words that differ from kind to kind.
            EXPECT_TRUE(unread.first.starts_with(first.words)) << unread.first;
        }
    }
}

}  // namespace ndjson_lines_test
