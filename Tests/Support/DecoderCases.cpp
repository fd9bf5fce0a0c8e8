/*
 * Feeds text to row decoders and compares what comes out, with GoogleTest reporting the
 * differences. Decoders come from a factory, so each check starts with one that holds no state
 * from earlier input. Fixtures are tested line by line and then as a whole, and a separate check
 * splits the input in two at every position to show that slice borders don't change the rows.
 */
#include "Support/DecoderCases.hpp"

#include <gtest/gtest.h>

#include "Support/TestSupport.hpp"
#include "rows/TimestampParser.hpp"

// Stands in the global namespace beside LogRow, where GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const LogRow& row, std::ostream* out) {
    *out << "{ts=" << std::to_string(row.timestamp) << " level=" << LogLevel::name(row.level) << " message=\""
         << row.message << "\"";
    if (row.ctx) {
        *out << " ctx={";
        for (const auto& [k, v] : *row.ctx) *out << k << ":" << v << ",";
        *out << "}";
    }
    for (int i = 0; i < 8; ++i) {
        if (row.slot(i)) *out << " s" << i << "=\"" << *row.slot(i) << "\"";
    }
    *out << "}";
}

namespace TestSupport {
namespace {

std::vector<LogRow> decode(const RowDecoderFactory& makeDecoder, std::string_view input) {
    // finish() is not called, so only rows that consume() itself returns are compared.
    return makeDecoder()->consume(input);
}

}  // namespace

std::vector<std::string> fixtureLines(std::string_view name) {
    const std::string contents = readFile(fixturePath(name));
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < contents.size()) {
        size_t lf = contents.find('\n', pos);
        // A last line without a line feed runs to the end of the text; pos then passes the end and
        // the loop stops.
        if (lf == std::string::npos) lf = contents.size();
        lines.push_back(contents.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return lines;
}

void expectFixtureRows(const RowDecoderFactory& makeDecoder, std::string_view fixture,
                       const std::vector<DecoderCase>& cases) {
    const auto lines = fixtureLines(fixture);
    ASSERT_EQ(lines.size(), cases.size()) << "one case per line of " << fixture;
    std::vector<LogRow> expectedAll;
    std::string whole;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(fixture) + ":" + std::to_string(i + 1) + " " + cases[i].name);
        whole += lines[i] + "\n";
        // The clock is read on both sides of the decoding, so a row stamped in between must fall
        // within the two readings.
        const double before = TimestampParser::now();
        auto rows = decode(makeDecoder, lines[i] + "\n");
        const double after = TimestampParser::now();
        if (!cases[i].row) {
            EXPECT_TRUE(rows.empty()) << ::testing::PrintToString(rows);
            // A dropped line stays in the whole text but adds no expected row, so the second pass
            // also shows that it leaves its neighbours alone.
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        LogRow expected = *cases[i].row;
        if (expected.timestamp == decodingTime) {
            EXPECT_GE(rows[0].timestamp, before);
            EXPECT_LE(rows[0].timestamp, after);
            expected.timestamp = rows[0].timestamp;
        } else {
            EXPECT_DOUBLE_EQ(rows[0].timestamp, expected.timestamp);
            // The time was just compared with a tolerance; taking over the decoder's value keeps
            // the exact comparison below from failing on the last digits.
            expected.timestamp = rows[0].timestamp;
        }
        EXPECT_EQ(rows[0], expected);
        expectedAll.push_back(expected);
    }
    auto rows = decode(makeDecoder, whole);
    ASSERT_EQ(rows.size(), expectedAll.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].timestamp = expectedAll[i].timestamp = 0;  // decoding times differ between runs
        EXPECT_EQ(rows[i], expectedAll[i]) << "row " << i << " of the whole fixture";
    }
}

void expectSameRowsAtEveryCut(const RowDecoderFactory& makeDecoder, std::string_view input) {
    const auto whole = decode(makeDecoder, input);
    ASSERT_FALSE(whole.empty());
    // Both ends are included, so an empty first slice and an empty second slice are tried too.
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        auto decoder = makeDecoder();
        auto rows = decoder->consume(input.substr(0, cut));
        auto more = decoder->consume(input.substr(cut));
        rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        // Timestamps count here, so the input must carry its own times instead of being stamped
        // when decoded.
        ASSERT_EQ(rows, whole) << "cut at byte " << cut;
    }
}

std::string withCRLF(std::string_view input) {
    std::string out;
    for (char c : input) {
        // Existing carriage returns are kept, so "a\r\n" would become "a\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace TestSupport
