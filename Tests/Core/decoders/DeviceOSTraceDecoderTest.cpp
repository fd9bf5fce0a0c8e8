/*
 * Feeds a decoder newline-delimited JSON trace records and compares the rows it returns with
 * hand-written ones. One test runs a fixture file against a table of expected rows; the other
 * rebuilds a few fixture lines into a stream and varies its cuts, line endings and bytes. Both
 * hand the shared helpers a factory instead of a decoder, so a helper can start over with a
 * decoder that holds no earlier input.
 */
#include <gtest/gtest.h>

#include "Support/DecoderCases.hpp"
#include "decoders/DeviceOSTraceDecoder.hpp"

namespace device_os_trace_decoder_test {

namespace {

using TestSupport::decodingTime;
constexpr auto row = TestSupport::consoleRow;
using L = LumivaneLogLevel;

const RowDecoderFactory makeTrace = [] { return std::make_unique<DeviceOSTraceDecoder>(); };

// 12:34:56 at +02:00 is 10:34:56 UTC. Near 1.7e9 a double steps by about 0.00000024, so six
// fractional digits survive.
constexpr double atFraction = 1714559696.789012;  // 2024-05-01T12:34:56.789012+02:00
constexpr double atWhole = 1714559696.0;          // 2024-05-01T12:34:56+02:00

TEST(DeviceOSTraceDecoderTest, FixtureLines) {
    // An absent label or null category still gives a row, and an unknown level name is expected as
    // Info. A missing or null filename, or a member of the wrong type, is expected to give none.
    const std::vector<TestSupport::DecoderCase> cases = {
        {"default message with label",
         row(atFraction, L::Info, "Layout changed for 3 icons",
             {.process = "SpringBoard", .subsystem = "com.apple.SpringBoard", .category = "Icon", .pid = 58})},
        {"error, label without category, time without fraction",
         row(atWhole, L::Error, "Could not find a fix",
             {.process = "locationd", .subsystem = "com.apple.locationd.Core", .pid = 112})},
        {"no label", row(atFraction, L::Debug, "scan finished", {.process = "wifid", .pid = 230})},
        {"no filename", std::nullopt},
        {"null filename", std::nullopt},
        {"fault, bare program name, null category",
         row(atFraction, L::Fatal, "audio route lost",
             {.process = "mediaserverd", .subsystem = "com.apple.coremedia", .pid = 77})},
        {"no such level name, console time form",
         row(decodingTime, L::Info, "unknown level name", {.process = "bluetoothd"})},
        {"label as text", std::nullopt},
        {"category as a number", std::nullopt},
        {"pid as text", std::nullopt},
        {"message with a tail, unknown nested members skipped", row(atFraction, L::Info, "Synced 12 notes",
                                                                    {.context = RowContext{{"notes", "12"}},
                                                                     .process = "Editor",
                                                                     .subsystem = "io.sarnwick.Editor",
                                                                     .category = "sync",
                                                                     .file = "Sync.swift",
                                                                     .function = "run()",
                                                                     .line = 7,
                                                                     .kind = "Log",
                                                                     .pid = 1402})},
    };
    TestSupport::expectFixtureRows(makeTrace, "decoders/ostrace.ndjson", cases);
}

TEST(DeviceOSTraceDecoderTest, SplitReadsCRLFAndInvalidUtf8) {
    // Lines are picked by zero-based index, so inserting one early in the fixture changes this
    // sample.
    const auto lines = TestSupport::fixtureLines("decoders/ostrace.ndjson");
    const std::string sample = lines[1] + "\n" + lines[3] + "\n" + lines[10] + "\n";
    TestSupport::expectSameRowsAtEveryCut(makeTrace, sample);
    // Two separate decoders, so neither comparison side inherits the other's input.
    EXPECT_EQ(DeviceOSTraceDecoder().consume(TestSupport::withCRLF(sample)), DeviceOSTraceDecoder().consume(sample));

    // F0 9F 98 is a four-byte sequence cut short and becomes one U+FFFD. C0 can't start a
    // character and AF can't stand alone, so they become two. The y after \xAF is no hex digit,
    // which ends the escape there.
    const auto rows = DeviceOSTraceDecoder().consume(
        "{\"filename\":\"/usr/bin/\xF0\x9F\x98\",\"label\":{\"category\":\"x\xC0\xAFy\"},\"message\":\"ok\"}\n");
    // Must stop the test on failure, because rows[0] is read next.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].s0, "\uFFFD");
    EXPECT_EQ(rows[0].s2, "x\uFFFD\uFFFDy");
}

}  // namespace

}  // namespace device_os_trace_decoder_test
