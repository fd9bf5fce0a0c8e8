/*
 * Checks that lines of JSON log records become the right rows, or none. ConsoleDecoder takes bytes
 * in reads of any size, holds an unfinished line until its line feed comes, and then decodes that
 * line alone; a line it cannot accept gives no row and leaves the lines after it unharmed. Most
 * expectations are whole rows built with consoleRow, so a column filled by mistake fails as well
 * as one left empty. The fixture's lines are used by position in several tests, so their order
 * matters beyond the table that lists them.
 */
#include <gtest/gtest.h>

#include "decoders/ConsoleDecoder.hpp"
#include "Support/DecoderCases.hpp"

namespace console_decoder_test {

namespace {

using TestSupport::decodingTime;
constexpr auto row = TestSupport::consoleRow;
using L = LumivaneLogLevel;

// Gives the helpers a fresh decoder for every way of cutting the input. A reused one could carry
// an unfinished line from one attempt into the next.
const RowDecoderFactory makeConsole = [] { return std::make_unique<ConsoleDecoder>(); };

// The zone offset has to be applied: 12:34:56 at -0700 is 19:34:56 UTC, and that is the moment
// this number of seconds names.
constexpr double at1234 = 1714592096.789012;  // 2024-05-01 12:34:56.789012-0700
constexpr double at1235 = 1714592097.0;       // 2024-05-01 12:34:57-0700

TEST(ConsoleDecoderTest, FixtureLines) {
    // One entry for each line of the fixture, in its order; no value means the line gives no row.
    // Only the exact event type counts, and a member of the wrong type fails the whole record,
    // while a null member is the same as an absent one. An unknown or absent message type falls
    // back to Info.
    const std::vector<TestSupport::DecoderCase> cases = {
        {"log stream's header line", std::nullopt},
        {"default message of a daemon",
         row(at1234, L::Info, "activating connection: mach=true listener=false peer=false name=com.apple.securityd",
             {.process = "trustd", .subsystem = "com.apple.xpc", .category = "connection", .pid = 411})},
        {"debug message, time without fraction, empty subsystem kept empty",
         row(at1235, L::Debug, "Scheduling check-in at 5.0s",
             {.process = "cloudd", .subsystem = "", .category = "", .pid = 602})},
        {"error", row(at1234, L::Error, "Failed to open database: disk I/O error",
                      {.process = "Notes", .subsystem = "com.apple.coredata", .category = "sqlite", .pid = 1377})},
        {"fault, pid 0",
         row(at1234, L::Fatal, "assertion failed: 23E224: libxpc.dylib + 12345",
             {.process = "cfprefsd", .subsystem = "com.apple.launchservices", .category = "default", .pid = 0})},
        {"message with a tail",
         row(at1234, L::Info, "Editor launched",
             {.context = RowContext{{"window", "main"}, {"app", "io.sarnwick.Editor"}, {"ver", "2.1"}},
              .process = "Editor",
              .subsystem = "io.sarnwick.Editor",
              .category = "lifecycle",
              .file = "AppDelegate.swift",
              .function = "applicationDidFinishLaunching(_:)",
              .line = 42,
              .kind = "AppStarted",
              .pid = 812})},
        {"activity event", std::nullopt},
        {"event type in other capitals", std::nullopt},
        {"no event type", std::nullopt},
        {"process id as text", std::nullopt},
        {"message type in lower case is not an error",
         row(at1234, L::Info, "lower-case level", {.process = "syslogd", .pid = 95})},
        {"T between date and time", row(decodingTime, L::Info, "T between date and time", {})},
        {"colon in the zone offset", row(decodingTime, L::Info, "colon in the offset", {})},
        {"no message, no process, Notice", row(decodingTime, L::Info, "", {})},
        {"null members are absent", row(at1235, L::Info, "nulls are absent", {})},
        {"text after the object", std::nullopt},
        {"space before the brace", std::nullopt},
        {"an array", std::nullopt},
        {"message of the wrong type", std::nullopt},
        {"unfinished object", std::nullopt},
        {"empty line", std::nullopt},
        {"invalid UTF-8 repaired", row(at1235, L::Info, "caf\uFFFD \uFFFD\uFFFD ok", {.process = "k\uFFFD", .pid = 7})},
    };
    // A line inserted into the fixture also needs an entry at the same place in the table, and
    // shifts the indexes that the tests further down use.
    TestSupport::expectFixtureRows(makeConsole, "decoders/log-stream.ndjson", cases);
}

TEST(ConsoleDecoderTest, JournalWarningsAndSourceLocations) {
    // What lumivane-log adds to the unified log's records: a warning type and the place of the
    // logging call.
    const std::string head = R"({"eventType":"logEvent","timestamp":"2024-05-01 12:34:56.789012-0700",)";
    // The tail sits inside a JSON string, so its quotes are escaped here and are plain again only
    // once the record has been parsed.
    const std::string tail = "\u27e6lv1\u27e7"
                             R"( {\"f\":\"Unit.swift\",\"fn\":\"start()\",\"kind\":\"appStart\"})";
    const struct {
        std::string what;
        std::string line;
        std::optional<LogRow> row;
    } cases[] = {
        {"a warning", head + R"("messageType":"Warning","eventMessage":"w"})", row(at1234, L::Warning, "w", {})},
        {"the type in lower case is not a warning", head + R"("messageType":"warning","eventMessage":"w"})",
         row(at1234, L::Info, "w", {})},
        {"file, function and line",
         head +
             R"("messageType":"Warning","eventMessage":"failed","file":"src/core/unit.c","function":"unit_notify","line":42,"processID":1})",
         row(at1234, L::Warning, "failed",
             {.file = "src/core/unit.c", .function = "unit_notify", .line = 42, .pid = 1})},
        {"only a file", head + R"("eventMessage":"f","file":"unit.c"})", row(at1234, L::Info, "f", {.file = "unit.c"})},
        {"a tail's location wins, absent parts included",
         head + R"("eventMessage":"started )" + tail +
             R"(","file":"src/core/unit.c","function":"unit_notify","line":42})",
         row(at1234, L::Info, "started", {.file = "Unit.swift", .function = "start()", .kind = "AppStarted"})},
        {"a line as text fails the record", head + R"("eventMessage":"l","line":"42"})", std::nullopt},
        {"a file as a number fails the record", head + R"("eventMessage":"l","file":7})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case has its own decoder and ends its line with a line feed; without it the decoder
        // would hold the line and every case would seem to give no row.
        const auto rows = ConsoleDecoder().consume(c.line + "\n");
        if (!c.row) {
            EXPECT_TRUE(rows.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0], *c.row) << c.what;
    }
}

// The number is in microseconds and is divided down to seconds: 1714592096789012 gives
// 1714592096.789012, and -1500000 gives -1.5. It wins wherever it stands in the record, so the
// decoder cannot simply keep the last time it reads.
TEST(ConsoleDecoderTest, TheMicrosecondsOfLumivaneLogComeBeforeTheText) {
    // lumivane-log writes the moment as a number too; records of the unified log's own tool and
    // older captures have only the text.
    const std::string rest = R"("messageType":"Info","eventMessage":"m"})";
    const std::string text = R"("timestamp":"2024-05-01 12:34:56.789012-0700",)";
    const std::string otherText = R"("timestamp":"2024-05-01 12:34:57-0700",)";
    const std::string micros = R"("timestampMicros":1714592096789012,)";
    const std::string start = R"({"eventType":"logEvent",)";
    // Each record is put together from the pieces above, so that the order of the two time members
    // is the only difference between some cases.
    const struct {
        std::string what;
        std::string line;
        std::optional<double> time;  // no value: the record fails
    } cases[] = {
        {"the number before the text", start + micros + text + rest, at1234},
        {"the number alone", start + micros + rest, at1234},
        {"the text alone", start + text + rest, at1234},
        {"the number wins over a text of another moment", start + micros + otherText + rest, at1234},
        {"also when the text comes first", start + otherText + micros + rest, at1234},
        {"a null number leaves the text", start + R"("timestampMicros":null,)" + otherText + rest, at1235},
        {"the number before 1970", start + R"("timestampMicros":-1500000,)" + otherText + rest, -1.5},
        {"a number written as text fails the record", start + R"("timestampMicros":"1714592096789012",)" + rest,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rows = ConsoleDecoder().consume(c.line + "\n");
        if (!c.time) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        // Rows are compared whole, so the time from the number has to be the very same double as
        // the time from the text.
        EXPECT_EQ(rows[0], row(*c.time, L::Info, "m", {}));
    }
}

TEST(ConsoleDecoderTest, SplitReadsAndCRLF) {
    const auto lines = TestSupport::fixtureLines("decoders/log-stream.ndjson");
    // A header line, an error, a message with a tail, an activity event and a line with invalid
    // UTF-8. The cuts therefore fall inside lines with and without a row, inside the tail and
    // between damaged bytes.
    const std::string sample = lines[0] + "\n" + lines[3] + "\n" + lines[5] + "\n" + lines[6] + "\n" + lines[21] + "\n";
    TestSupport::expectSameRowsAtEveryCut(makeConsole, sample);

    // The carriage return must not count as text after the object, which would drop the record.
    // Cutting at every byte also parts a carriage return from its line feed.
    const std::string crlf = TestSupport::withCRLF(sample);
    EXPECT_EQ(ConsoleDecoder().consume(crlf), ConsoleDecoder().consume(sample));
    TestSupport::expectSameRowsAtEveryCut(makeConsole, crlf);
}

TEST(ConsoleDecoderTest, UnfinishedAndOverLongLines) {
    const auto lines = TestSupport::fixtureLines("decoders/log-stream.ndjson");
    ConsoleDecoder decoder;
    EXPECT_TRUE(decoder.consume(lines[3]).empty());  // a last line without its line feed waits
    EXPECT_TRUE(decoder.consume("").empty());

    // A line past the bound is dropped up to its line feed; the line after it decodes.
    const std::string huge = R"({"eventType":"logEvent","eventMessage":")" +
                             std::string(LineSplitter::maxLineBytes, 'x');
    // No line feed has come since the fixture line above, so that record and this text are one
    // line to the decoder, and both are dropped together.
    EXPECT_TRUE(decoder.consume(huge).empty());
    EXPECT_TRUE(decoder.consume("\"}\n").empty());
    const auto rows = decoder.consume(lines[4] + "\n");
    // Exactly one row: neither the dropped line's beginning nor its closing quote and brace may
    // give another.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].s0, "cfprefsd");
}

}  // namespace

}  // namespace console_decoder_test
