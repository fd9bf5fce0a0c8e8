/*
 * Checks how LumivaneKitDecoder reads lines of one JSON object each into LogRow values: level,
 * time, context, and the tail object that a message may carry behind an lv1 marker. Expected
 * console rows are built with TestSupport::consoleRow and compared with the rows of a fixture or
 * of records written in the test. rowsOf looks at the head of a file and names the source whose
 * rows it holds; a decoder made with that source's descriptor puts the members into that source's
 * fields. A decoder made without one gives console rows here.
 */
#include <gtest/gtest.h>

#include "Support/DecoderCases.hpp"
#include "decoders/LumivaneKitDecoder.hpp"

namespace lumivane_kit_decoder_test {

namespace {

using TestSupport::decodingTime;
constexpr auto row = TestSupport::consoleRow;
using L = LumivaneLogLevel;

// Makes a new decoder on each call, so no unfinished line passes from one run to the next.
const RowDecoderFactory makeExport = [] { return std::make_unique<LumivaneKitDecoder>(); };

// The offset of two hours makes this 10:34:56.789 UTC.
constexpr double atFraction = 1714559696.789;  // 2024-05-01T12:34:56.789+0200
constexpr double atWhole = 1714559696.0;       // 2024-05-01T12:34:56+0200

TEST(LumivaneKitDecoderTest, FixtureLines) {
    // nullopt stands for a line that gives no row, and decodingTime for one without a time the
    // decoder accepts: +0200 is read, the same offset with a colon is not. A tail that cannot be
    // read as one object with members of the right types stays in the message in full. With two
    // markers, what follows the first is not a single object, so both remain. A fractional pid
    // costs the whole row, while a whole number written with a fraction is accepted.
    const std::vector<TestSupport::DecoderCase> cases = {
        {"app start with a full tail",
         row(atFraction, L::Info, "Demo started",
             {.context = RowContext{{"scene", "main"}, {"app", "io.sarnwick.Demo"}, {"ver", "1.4"}},
              .process = "Demo",
              .subsystem = "io.sarnwick.Demo",
              .category = "lifecycle",
              .file = "DemoApp.swift",
              .function = "init()",
              .line = 42,
              .kind = "AppStarted",
              .pid = 812})},
        {"empty object", row(decodingTime, L::Info, "", {})},
        {"error; the tail's app replaces the context's",
         row(atWhole, L::Error, "Request failed",
             {.context = RowContext{{"status", "503"}, {"app", "io.sarnwick.Demo"}},
              .process = "Demo",
              .subsystem = "io.sarnwick.Demo",
              .category = "network",
              .file = "API.swift",
              .function = "load(_:)",
              .line = 118,
              .kind = "Log",
              .pid = 812})},
        {"capital E, empty process", row(atFraction, L::Error, "a level in capitals", {})},
        {"fault", row(atFraction, L::Fatal, "fault", {})},
        {"debug", row(atFraction, L::Debug, "debug", {})},
        {"an alias", row(atFraction, L::Warning, "an alias in capitals", {})},
        {"colon in the offset", row(decodingTime, L::Info, "colon in the offset", {})},
        {"space for T", row(decodingTime, L::Info, "space for T", {})},
        {"empty tail trims the text", row(decodingTime, L::Info, "kept as it came", {.kind = "Log"})},
        {"marker without an object", row(decodingTime, L::Info, "  no tail object \u27e6lv1\u27e7 not json", {})},
        {"two markers",
         row(decodingTime, L::Info, "first \u27e6lv1\u27e7 {\"f\":\"a\"} \u27e6lv1\u27e7 {\"f\":\"b\"}", {})},
        {"tail member of the wrong type",
         row(decodingTime, L::Info, "wrong tail type \u27e6lv1\u27e7 {\"ln\":\"7\"}", {})},
        {"only a tail; other capitals are not an app start",
         row(decodingTime, L::Info, "", {.line = -3, .kind = "Log"})},
        {"fractional pid", std::nullopt},
        {"whole pid written with a fraction",
         row(decodingTime, L::Info, "whole pid written with a fraction", {.pid = 812})},
    };
    TestSupport::expectFixtureRows(makeExport, "decoders/lumivanekit-export.lvlog", cases);
}

// Levels are read in any letter case, as the app's copy writes them ("Error") and as people type
// them; what names no level is Info.
TEST(LumivaneKitDecoderTest, LevelsAreReadInAnyCase) {
    const struct {
        const char* level;
        // verbose is not among the names known here and falls to Info, although logcat's V is read
        // as Trace. An empty level does the same.
        L read;
    } cases[] = {
        {"Trace", L::Trace},  {"debug", L::Debug},     {"Info", L::Info},    {"notice", L::Info},
        {"default", L::Info}, {"Warning", L::Warning}, {"warn", L::Warning}, {"ERROR", L::Error},
        {"err", L::Error},    {"Fatal", L::Fatal},     {"fault", L::Fatal},  {"Critical", L::Fatal},
        {"verbose", L::Info}, {"", L::Info},
    };
    for (const auto& c : cases) {
        // The level is pasted into the JSON unescaped, so the names in the table must hold no
        // quote or backslash.
        const auto rows = LumivaneKitDecoder().consume(std::string(R"({"level":")") + c.level + R"(","message":"m"})" +
                                                       "\n");
        ASSERT_EQ(rows.size(), 1u) << c.level;
        EXPECT_EQ(rows[0].level, c.read) << c.level;
    }
}

// The members the app's NDJSON copy writes besides the export's own: the logging call's file,
// function and line, and the context. A message's own tail says them first.
TEST(LumivaneKitDecoderTest, TheCopysFileFunctionLineAndContextAreRead) {
    const auto rows = LumivaneKitDecoder().consume(
        R"({"context":{"b":"2","a":"1"},"file":"\/src\/net.c","function":"fetch","level":"Error","line":42,)"
        R"("message":"failed","process":"app","subsystem":"io.net","timestamp":"2024-05-17T09:14:03.120034Z"})"
        "\n"
        R"({"file":"outer.c","line":1,"context":{"k":"outer"},"message":"m \u27e6lv1\u27e7 {\"f\":\"inner.c\",)"
        R"(\"ln\":7,\"ctx\":{\"k\":\"inner\"}}"})"
        "\n"
        R"({"context":{},"message":"no pairs"})"
        "\n");
    ASSERT_EQ(rows.size(), 3u);
    // 1'715'937'243.120034 is 2024-05-17 09:14:03.120034 UTC. The escaped slashes of the file come
    // out as plain ones.
    EXPECT_EQ(rows[0], row(1'715'937'243.120034, L::Error, "failed",
                           {.context = RowContext{{"a", "1"}, {"b", "2"}},
                            .process = "app",
                            .subsystem = "io.net",
                            .file = "/src/net.c",
                            .function = "fetch",
                            .line = 42}));
    EXPECT_EQ(rows[1].s3, "inner.c");
    EXPECT_EQ(rows[1].s7, "7");
    EXPECT_EQ(rows[1].ctx, (RowContext{{"k", "inner"}}));
    EXPECT_EQ(rows[2].ctx, std::nullopt) << "an empty context is none";
}

TEST(LumivaneKitDecoderTest, SplitReadsCRLFAndInvalidUtf8) {
    const auto lines = TestSupport::fixtureLines("decoders/lumivanekit-export.lvlog");
    const std::string sample = lines[0] + "\n" + lines[2] + "\n" + lines[14] + "\n";
    TestSupport::expectSameRowsAtEveryCut(makeExport, sample);
    EXPECT_EQ(LumivaneKitDecoder().consume(TestSupport::withCRLF(sample)), LumivaneKitDecoder().consume(sample));

    // A bad byte inside the tail is repaired with the rest of the line, so the tail still reads.
    const auto rows = LumivaneKitDecoder().consume(
        "{\"message\":\"caf\xE9 \xE2\x9F\xA6lv1\xE2\x9F\xA7 {\\\"f\\\":\\\"\xFFx.swift\\\"}\"}\n");
    // Here the marker is written as UTF-8 bytes and not as an escape. E9 and FF are invalid and
    // each become U+FFFD, and the space before the marker is trimmed along with the tail.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, "caf\uFFFD");
    EXPECT_EQ(rows[0].s3, "\uFFFDx.swift");
}

// The app's copy of a logcat or DLT window names its members after that source's fields and
// writes every value as a text ("pid":"1702", "context":"DC1"); the first record that names a
// member only one source has says whose rows the file holds.
TEST(LumivaneKitDecoderTest, TheRowsOfACopyAreThoseOfTheSourceItsFirstRecordsName) {
    const std::string logcat =
        R"({"level":"Warning","message":"Low memory","pid":"1234","tag":"ActivityManager","tid":"1250","timestamp":"2024-05-17T09:14:03.120034Z"})";
    const std::string dlt =
        R"({"app":"APP1","context":"CTX1","count":"17","ecu":"ECU1","level":"Info","message":"engine on","timestamp":"2024-05-17T09:14:03.120034Z","tmsp":"123456","type":"log"})";
    const std::string plain =
        R"({"level":"Info","message":"--- a line of no layout","timestamp":"2024-05-17T09:14:03Z"})";
    // Records that name no source's own member are passed over until one does; pid is shared and
    // proves nothing. A context of pairs means console even beside a tid, while a context that is
    // a text means DLT. A record cut in the middle is not valid JSON and cannot decide, which
    // leaves console.
    const struct {
        const char* name;
        std::string head;
        std::string descriptor;
    } cases[] = {
        {"an export", TestSupport::fixtureLines("decoders/lumivanekit-export.lvlog")[0] + "\n", "console"},
        {"a copy of console rows", R"({"file":"a.c","level":"Info","message":"m","process":"app"})", "console"},
        {"a copy of logcat rows", logcat + "\n" + logcat, "logcat"},
        {"a copy of DLT rows", dlt, "dlt"},
        {"plain lines first, then a logcat row", plain + "\n" + plain + "\n" + logcat + "\n", "logcat"},
        {"only members every copy has", plain + "\n" + R"({"message":"m","pid":"1702"})", "console"},
        {"a context of pairs", R"({"context":{"k":"v"},"message":"m","tid":"1"})", "console"},
        {"a context that is a text", R"({"context":"DC1","message":"m"})", "dlt"},
        {"a record cut by the head's end", R"({"message":"m","tag":"Activi)", "console"},
        {"no JSON", "hello\nworld\n", "console"},
        {"nothing", "", "console"},
    };
    for (const auto& c : cases) EXPECT_EQ(LumivaneKitDecoder::rowsOf(c.head).id, c.descriptor) << c.name;

    // The descriptor decides where members go: for logcat, tag, pid and tid land in s0, s1 and s2,
    // the same fields LogcatDecoder fills.
    LumivaneKitDecoder logcatRows(DecoderInput::file, SourceDescriptor::logcat());
    auto rows = logcatRows.consume(logcat + "\n" + plain + "\n" + R"({"pid":1234,"tag":"T","tid":7})" + "\n");
    ASSERT_EQ(rows.size(), 3u);
    // Starts from a default LogRow, so the comparison also fails if a field that the record does
    // not name is filled.
    LogRow expected;
    expected.timestamp = 1'715'937'243.120034;
    expected.level = L::Warning;
    expected.message = "Low memory";
    expected.s0 = "ActivityManager";
    expected.s1 = "1234";
    expected.s2 = "1250";
    EXPECT_EQ(rows[0], expected);
    // A record without a tag leaves the field unset, which is not the same as an empty text.
    EXPECT_EQ(rows[1].s0, std::nullopt);
    EXPECT_EQ(rows[1].message, "--- a line of no layout");
    EXPECT_EQ(rows[2].s1, "1234") << "a number written as one is the same text";
    EXPECT_EQ(rows[2].s2, "7");

    LumivaneKitDecoder dltRows(DecoderInput::file, SourceDescriptor::dlt());
    rows = dltRows.consume(dlt + "\n");
    ASSERT_EQ(rows.size(), 1u);
    // DLT has its own layout: ecu goes to s0, context to s2, count to s4 and tmsp to s6, each kept
    // as text.
    EXPECT_EQ(rows[0].s0, "ECU1");
    EXPECT_EQ(rows[0].s2, "CTX1") << "DLT's context is its field, not a context of pairs";
    EXPECT_EQ(rows[0].s4, "17");
    EXPECT_EQ(rows[0].s6, "123456");
    EXPECT_EQ(rows[0].ctx, std::nullopt);
}

// An export's pid and line are numbers; written as texts of their digits, as a copy of another
// source writes a pid, they read the same (three such lines once gave no row at all).
TEST(LumivaneKitDecoderTest, APidOrLineWrittenAsItsDigitsReadsAsTheNumber) {
    const std::string asText = R"({"level":"Error","line":"42","message":"m","pid":"1702","process":"app"})";
    const std::string asNumber = R"({"level":"Error","line":42,"message":"m","pid":1702,"process":"app"})";
    // One decoder reads the line three times, so a line refused for its quoted numbers would show
    // in the count of rows.
    const auto rows = LumivaneKitDecoder().consume(asText + "\n" + asText + "\n" + asText + "\n");
    ASSERT_EQ(rows.size(), 3u);
    const auto same = LumivaneKitDecoder().consume(asNumber + "\n");
    ASSERT_EQ(same.size(), 1u);
    // In console rows the pid is in s6 and the line in s7, whereas logcat rows keep the pid in s1.
    // Checking the literal values first matters, because two unset fields would also compare equal
    // below.
    EXPECT_EQ(rows[0].s6, "1702");
    EXPECT_EQ(rows[0].s7, "42");
    EXPECT_EQ(rows[0].s6, same[0].s6);
    EXPECT_EQ(rows[0].s7, same[0].s7);
}

}  // namespace

}  // namespace lumivane_kit_decoder_test
