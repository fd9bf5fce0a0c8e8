/*
 * Checks the text made when log rows are copied as NDJSON, CSV or plain text. Rows are built by
 * hand around one fixed time, go through a thin wrapper into RowCopy::text and are mostly compared
 * with the complete expected string, which pins separators, column order and the lack of a final
 * line feed. The source descriptor travels with the rows because it decides field names and CSV
 * columns; without one the console descriptor applies. The tests share constants and builders but
 * no changing state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "LogView/RowCopy.hpp"

namespace row_copy_test {

namespace {

// The process lands in slot s0, which the console descriptor writes as "process", logcat as "tag"
// and DLT as "ecu". With std::nullopt the slot stays empty, which is not the same input as an
// empty string.
LogRow row(double timestamp, LumivaneLogLevel level, std::string message, std::optional<std::string> process) {
    LogRow r;
    r.timestamp = timestamp;
    r.level = level;
    r.message = std::move(message);
    r.s0 = std::move(process);
    return r;
}

// Doubles of this size lie about 0.24 microseconds apart, so all six fraction digits survive.
constexpr double t0 = 1'715'937'243.120034;  // 2024-05-17T09:14:03.120034Z

std::string copy(const std::vector<LogRow>& rows, CopyFormat format,
                 const SourceDescriptor& descriptor = SourceDescriptor::console()) {
    return RowCopy::text(rows, format, descriptor);
}

TEST(RowCopyTest, NdjsonIsOneSortedCompactObjectPerRow) {
    LogRow first = row(t0, LumivaneLogLevel::Info, "started", "app");
    first.s3 = "/src/main.c";
    const LogRow second = row(t0 + 1, LumivaneLogLevel::Error, "failed", "app");
    // Keys come in alphabetical order, slashes are escaped as \/ and an unset slot yields no key:
    // the second row has no s3 and so no "file". The line feed stands between objects, not after
    // the last one.
    EXPECT_EQ(
        copy({first, second}, CopyFormat::ndjson),
        R"({"file":"\/src\/main.c","level":"Info","message":"started","process":"app","timestamp":"2024-05-17T09:14:03.120034Z"})"
        "\n"
        R"({"level":"Error","message":"failed","process":"app","timestamp":"2024-05-17T09:14:04.120034Z"})");
    EXPECT_EQ(copy({second}, CopyFormat::ndjson).find('\n'), std::string::npos);
    EXPECT_EQ(copy({}, CopyFormat::ndjson), "");

    LogRow broken = second;
    // This byte opens a two-byte UTF-8 sequence that never ends, so the message cannot be written
    // as JSON text. The row still takes up its line, as {}, and the rows after it keep their
    // places.
    broken.message = "\xc3";
    EXPECT_EQ(copy({broken, second}, CopyFormat::ndjson).substr(0, 3), "{}\n") << "only that line gives up";
}

TEST(RowCopyTest, PlainTextPadsLevelAndProcessToTheWidestCopiedRow) {
    const std::vector<LogRow> rows = {
        row(t0, LumivaneLogLevel::Info, "first\nsecond\r\nthird", "kernel"),
        row(t0, LumivaneLogLevel::Warning, "careful", "e\xcc\x81t"),  // 2 characters, 4 bytes
        row(t0, LumivaneLogLevel::Error, "no process", std::nullopt),
    };
    // Levels are padded to the 7 characters of "Warning", processes to the 6 of "kernel", and two
    // blanks separate columns. Width counts visible characters: the accented name is 2 wide and
    // gets 4 blanks of padding, where counting its 4 bytes would give only 2. Each CR and each LF
    // in a message becomes one blank, so "\r\n" leaves two and a row stays on one line.
    EXPECT_EQ(copy(rows, CopyFormat::plainText), "2024-05-17T09:14:03.120034Z  Info     kernel  first second  third\n"
                                                 "2024-05-17T09:14:03.120034Z  Warning  e\xcc\x81t      careful\n"
                                                 "2024-05-17T09:14:03.120034Z  Error            no process");

    // A missing and an empty process both count as no name. The level width follows the copied
    // rows too: here it is the 5 of "Debug", not a fixed 7.
    const std::vector<LogRow> anonymous = {row(t0, LumivaneLogLevel::Debug, "a", std::nullopt),
                                           row(t0, LumivaneLogLevel::Info, "b", "")};
    EXPECT_EQ(copy(anonymous, CopyFormat::plainText), "2024-05-17T09:14:03.120034Z  Debug  a\n"
                                                      "2024-05-17T09:14:03.120034Z  Info   b")
        << "without any process name the column and its separator go";
}

TEST(RowCopyTest, CsvQuotesOnlyWhatNeedsIt) {
    LogRow plain = row(t0, LumivaneLogLevel::Info, "fine", "app");
    // The slots are set in the order of the CSV columns subsystem, function, file and line, which
    // is not the order of the slot numbers.
    plain.s1 = "com.example";
    plain.s4 = "run()";
    plain.s3 = "/src/a.c";
    plain.s7 = "12";
    LogRow awkward = row(t0, LumivaneLogLevel::Fatal, "a, \"b\"\r\nc", std::nullopt);
    awkward.ctx = RowContext{{"url", "/x"}, {"id", "7"}};
    // The context is first written as compact JSON with sorted keys, "id" before "url", and that
    // text is then quoted as one CSV field, which doubles its quotes. The message keeps its own
    // "\r\n" inside the quotes, while rows are separated by a plain line feed. Absent values leave
    // empty fields, so the column count stays the same.
    EXPECT_EQ(
        copy({plain, awkward}, CopyFormat::csv),
        "timestamp,level,process,subsystem,function,file,line,message,context\n"
        "2024-05-17T09:14:03.120034Z,Info,app,com.example,run(),/src/a.c,12,fine,\n"
        "2024-05-17T09:14:03.120034Z,Fatal,,,,,,\"a, \"\"b\"\"\r\nc\",\"{\"\"id\"\":\"\"7\"\",\"\"url\"\":\"\"\\/x\"\"}\"");
    EXPECT_EQ(copy({plain}, CopyFormat::csv).find('\n'), copy({plain}, CopyFormat::csv).rfind('\n'))
        << "one row: the header, a line feed and the row";

    // A comma, a quote, a CR or an LF is each enough to force quotes. An empty field gets none, so
    // in CSV it looks the same as an absent value.
    const std::pair<std::string, std::string> fields[] = {
        {"plain", "plain"},           {"a,b", "\"a,b\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"cr\ronly", "\"cr\ronly\""}, {"lf\n", "\"lf\n\""}, {"", ""}};
    for (const auto& [field, written] : fields) EXPECT_EQ(RowCopy::csvField(field), written);
}

LogRow logcatRow() {
    LogRow r = row(t0, LumivaneLogLevel::Warning, "Low memory", "ActivityManager");
    r.s1 = "1234";
    r.s2 = "1250";
    return r;
}

// Rows of other sources are copied under their own fields' names, and as CSV with their own
// fields' columns only (a logcat copy once had a context column, always empty: only console
// rows carry a context).
TEST(RowCopyTest, RowsOfOtherSourcesUseTheirOwnFieldNames) {
    struct Case {
        const SourceDescriptor* descriptor;
        LogRow row;
        std::string ndjson;
        std::string csv;
    };
    // Here "context" is the name of the ordinary slot s2 and has nothing to do with the ctx
    // member. No session is set: the CSV keeps its empty column, the NDJSON drops the key.
    LogRow dlt = row(t0, LumivaneLogLevel::Info, "engine on", "ECU1");
    dlt.s1 = "APP1";
    dlt.s2 = "CTX1";
    dlt.s3 = "log";
    dlt.s4 = "17";
    dlt.s6 = "123456";
    const Case cases[] = {
        {&SourceDescriptor::logcat(), logcatRow(),
         R"({"level":"Warning","message":"Low memory","pid":"1234","tag":"ActivityManager","tid":"1250","timestamp":"2024-05-17T09:14:03.120034Z"})",
         "timestamp,level,tag,pid,tid,message\n"
         "2024-05-17T09:14:03.120034Z,Warning,ActivityManager,1234,1250,Low memory"},
        {&SourceDescriptor::dlt(), dlt,
         R"({"app":"APP1","context":"CTX1","count":"17","ecu":"ECU1","level":"Info","message":"engine on","timestamp":"2024-05-17T09:14:03.120034Z","tmsp":"123456","type":"log"})",
         "timestamp,level,ecu,app,context,type,count,session,tmsp,message\n"
         "2024-05-17T09:14:03.120034Z,Info,ECU1,APP1,CTX1,log,17,,123456,engine on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.descriptor->id);
        EXPECT_EQ(copy({c.row}, CopyFormat::ndjson, *c.descriptor), c.ndjson);
        EXPECT_EQ(copy({c.row}, CopyFormat::csv, *c.descriptor), c.csv);
    }
    // Plain text is the same for every source: the first slot stands as the process.
    EXPECT_EQ(copy({logcatRow()}, CopyFormat::plainText, SourceDescriptor::logcat()),
              "2024-05-17T09:14:03.120034Z  Warning  ActivityManager  Low memory");

    // NDJSON writes a context whenever the row carries one, as a nested object, even for a source
    // whose CSV header has no such column.
    LogRow withContext = logcatRow();
    withContext.ctx = RowContext{{"k", "v"}};
    EXPECT_NE(copy({withContext}, CopyFormat::ndjson, SourceDescriptor::logcat()).find(R"("context":{"k":"v"})"),
              std::string::npos);
}

}  // namespace

}  // namespace row_copy_test
