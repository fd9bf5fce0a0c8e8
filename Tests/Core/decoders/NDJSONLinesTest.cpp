#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Support/DecoderCases.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "decoders/DeviceOSTraceDecoder.hpp"
#include "decoders/LumivaneKitDecoder.hpp"

namespace ndjson_lines_test {

/// A JSON-lines decoder for a given input, and one record of its kind that becomes a row.
struct Kind {
    const char* name;
    std::function<std::unique_ptr<RowDecoder>(DecoderInput)> make;
    std::string record;
};

std::vector<Kind> kinds() {
    return {
        {"console", [](DecoderInput input) { return std::make_unique<ConsoleDecoder>(input); },
         R"({"eventMessage":"m","eventType":"logEvent","timestamp":"2024-05-01 12:34:56-0700"})"},
        {"device trace", [](DecoderInput input) { return std::make_unique<DeviceOSTraceDecoder>(input); },
         R"({"filename":"/usr/libexec/wifid","message":"m","timestamp":"2024-05-01T12:34:56+02:00"})"},
        {"LumivaneKit export", [](DecoderInput input) { return std::make_unique<LumivaneKitDecoder>(input); },
         R"({"message":"m","timestamp":"2024-05-01T12:34:56+0200"})"},
    };
}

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

}  // namespace ndjson_lines_test
