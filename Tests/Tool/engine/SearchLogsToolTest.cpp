/*
 * Tests the log search from its arguments to the text of its answer. The search tests put rows
 * into a store file in a temporary directory, from a decoded fixture or built by hand, let go of
 * the writing handle, and call SearchLogsTool::search with a Capture that names the file, so the
 * search opens it by path. The expected ids are the positions at which rows were inserted, counted
 * from 1, so a change to a fixture or to the order of insertion changes them. The search takes its
 * clock as an argument, which lets the tables fix the time window. Other tests call bound, row,
 * levelName and searchQuery directly with values built in place.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>

#include <sqlite3.h>

#include "decoders/ConsoleBridge.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "decoders/DLTDecoder.hpp"
#include "decoders/LogcatDecoder.hpp"
#include "mcp/MCPServer.hpp"
#include "mcp/ToolTable.hpp"
#include "Platform/Text.hpp"
#include "store/EventStore.hpp"
#include "store/QueryParser.hpp"
#include "Support/QueryPrinting.hpp"
#include "engine/QueryNotes.hpp"
#include "engine/SearchLogsTool.hpp"
#include "Support/TestSupport.hpp"
#include "rows/TimestampParser.hpp"

namespace search_logs_tool_test {

namespace {

using TestSupport::TempDir;

// Gives seconds since 1970 as a double. The value() call throws on a literal the parser rejects,
// so a mistyped time stops the test instead of being compared as some other time.
double at(std::string_view iso) { return TimestampParser{'T', true}.parse(iso).value(); }
int64_t microsAt(std::string_view iso) { return std::llround(at(iso) * 1e6); }

/// The clock the DLT decoder reads: 2026-05-28T20:26:40Z.
constexpr double decodeClock = 1'780'000'000.0;
/// The clock the logcat decoder reads: 2026-12-31T12:00:00Z. Logcat lines take its year (none of
/// the fixture's lies more than a day ahead of it); lines without a time of their own are
/// stamped with it.
constexpr double logcatDecodeClock = 1'798'718'400.0;

/// One store file filled from a fixture, as the engine would hold it.
struct FilledStore {
    // Declared before path, because members are initialised in the order of their declaration and
    // path is built from dir. The directory has to live as long as the searches that open the file
    // in it.
    TempDir dir;
    std::string path = dir.file("lumivane-mcp-1.sqlite");
    // Held by reference, so the descriptor passed in must outlive this object; the helpers below
    // pass the ones SourceDescriptor's own functions return.
    const SourceDescriptor& descriptor;
    // Not const: RefusalsLeaveTheStoreAlone changes the id and the name after the store is filled.
    // They reach the search through capture() alone and are no part of the stored rows.
    std::string sourceID = "local";
    std::string sourceName = "this computer";

    // Decodes the fixture once and inserts the same rows copies times. Sequence numbers run on
    // from copy to copy: with the 26 DLT rows, row 26 of the fixture is stored as 26, 52, 78 and
    // so on.
    FilledStore(const SourceDescriptor& d, RowDecoder& decoder, std::string_view fixture, int copies = 1)
        : descriptor(d) {
        const auto rows = decoder.consume(TestSupport::readFile(TestSupport::fixturePath(fixture)));
        // The handle is local to the constructor, so it is released before a test searches and the
        // search works on what reached the file.
        auto store = EventStore::open(path, true, descriptor).value_or(nullptr);
        for (int i = 0; i < copies; ++i) store->writer().insert(rows);
    }

    // Built anew for each call, so changes to sourceID and sourceName take effect at the next
    // search. The fifth field of Capture, which marks a store filled from a file, keeps its
    // default here; the fixtures are therefore searched as live captures.
    SearchLogsTool::Capture capture() const { return {descriptor, path, sourceID, sourceName}; }

    std::expected<SearchResponse, ToolError> search(const SearchArgs& args, double now) const {
        return SearchLogsTool::search(args, capture(), now, [](EventStore& store) {
            // Proves the status is taken from the search's own open connection.
            CaptureStatus status;
            // Nothing is deleted from these stores, so the highest sequence number equals the
            // number of rows. ResponseJsonText expects 11 here for the console fixture.
            status.retainedRows = store.reader().maxSeq().value();
            // runCases looks for this text in the answer, which shows that the callback ran and
            // that its status was carried over unchanged.
            status.note = "status of the search's store";
            return status;
        });
    }
};

// The decoder gets no clock, unlike the two below, so fixture lines without a usable time are
// stamped with the real one. Cases that expect those rows need the real clock as now and cannot
// rely on their order.
std::unique_ptr<FilledStore> consoleStore() {
    ConsoleDecoder decoder;
    return std::make_unique<FilledStore>(SourceDescriptor::console(), decoder, "decoders/log-stream.ndjson");
}
// More than one copy gives a store larger than the row limits, with the same times recurring in
// every copy.
std::unique_ptr<FilledStore> dltStore(int copies = 1) {
    DLTDecoder decoder([] { return decodeClock; });
    return std::make_unique<FilledStore>(SourceDescriptor::dlt(), decoder, "dlt/daemon-capture.dlt", copies);
}
std::unique_ptr<FilledStore> logcatStore() {
    LogcatDecoder decoder([] { return logcatDecodeClock; });
    return std::make_unique<FilledStore>(SourceDescriptor::logcat(), decoder, "logcat/threadtime.logcat");
}

// Builds a row with no slots and no context set. The default message "m" is also what RowShapes
// expects in its common row, so the two have to change together.
LogRow logRow(double timestamp, LumivaneLogLevel level = LumivaneLogLevel::Info, std::string message = "m") {
    LogRow row;
    row.timestamp = timestamp;
    row.level = level;
    row.message = std::move(message);
    return row;
}

// Turns the ids, which the answer carries as text, back into numbers for comparison; std::stoll
// throws if an id does not start with a number.
std::vector<int64_t> idsOf(const SearchResponse& response) {
    std::vector<int64_t> ids;
    for (const auto& row : response.logs) ids.push_back(std::stoll(row.id));
    return ids;
}

std::vector<std::string> keysOf(const SearchLogsTool::Row& row) {
    std::vector<std::string> keys;
    // An ordered_json keeps the keys in the order in which the row writes them. The plain json
    // type would sort them by name, and the comparison could no longer notice a changed field
    // order.
    const nlohmann::ordered_json json = row;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    return keys;
}

using Keys = std::vector<std::string>;
// The keys of a console row with every optional field set, in output order. A row that lacks some
// of them has a shorter list: the first row of the plain window case has no file, function, line,
// ctx or kind.
const Keys consoleKeys = {"id",      "timestamp", "level",    "subsystem", "category", "deviceId", "process",
                          "message", "file",      "function", "line",      "ctx",      "kind",     "pid"};
// Compared as a whole and in order, so an added, dropped or moved field fails the test.
const Keys dltKeys = {"id", "timestamp", "level", "deviceId", "message", "ecu", "app", "context", "type"};
const Keys logcatKeys = {"id", "timestamp", "level", "deviceId", "message", "tag", "pid", "tid"};

// One search and the answer expected of it. The tables leave out the trailing members where their
// defaults will do, so a new member belongs at the end, with a default.
struct SearchCase {
    const char* name;
    SearchArgs args;
    const char* now;  // ISO 8601; null: the real clock
    // Counts the matches before the limit is applied, so it can exceed the number of ids: a limit
    // of 3 in the console window gives matched 8 and three ids.
    int64_t matched;
    std::vector<int64_t> ids;  // newest first
    Keys firstRowKeys = {};    // empty: not checked
    bool anyOrder = false;     // ids as a set: rows stamped by the real clock at decode time
};

/// Runs the cases and checks counts, row ids in order, and the key list of the first row.
void runCases(const FilledStore& store, const std::vector<SearchCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows stamped by the real clock at decoding fall into the last 24 hours only if the
        // search is given the real clock too.
        const double now = c.now ? at(c.now) : TimestampParser::now();
        const auto response = store.search(c.args, now);
        // A fatal assertion returns from this function, so a refused search also skips the cases
        // after it. Without it the lines below would read an answer that is not there.
        ASSERT_TRUE(response.has_value()) << response.error().text;
        EXPECT_EQ(response->matched, c.matched);
        EXPECT_EQ(response->returned, static_cast<int64_t>(response->logs.size()));
        auto ids = idsOf(*response);
        auto expected = c.ids;
        // Rows stamped during decoding have times the test cannot know, so both lists are sorted
        // and compared as sets. The other cases compare the order as well.
        if (c.anyOrder) {
            std::ranges::sort(ids);
            std::ranges::sort(expected);
        }
        EXPECT_EQ(ids, expected);
        // Checks the keys only if the case asks for it and there is a first row; front() on an
        // empty list is undefined.
        if (!c.firstRowKeys.empty() && !response->logs.empty()) {
            EXPECT_EQ(keysOf(response->logs.front()), c.firstRowKeys);
        }
        EXPECT_EQ(response->status.note, "status of the search's store");
    }
}

// Fills in only the bounds a case leaves out, so a case can move one end of the window and keep
// the other. Both bounds are inclusive: the rows at exactly 19:34:57Z are in the window because
// until equals their time.
SearchArgs window(SearchArgs args) {
    if (!args.since) args.since = "2024-05-01T19:34:56Z";
    if (!args.until) args.until = "2024-05-01T19:34:57Z";
    return args;
}

// Console fixture rows: 1, 3, 4, 5, 6 at 2024-05-01T19:34:56.789012Z (3 error, 4 fault; 5 has
// file, function, line, ctx and kind); 2, 10, 11 at 19:34:57Z; 7, 8, 9 carry no usable time and
// are stamped when decoded.
TEST(SearchLogsToolTest, ConsoleCapture) {
    const auto store = consoleStore();
    // A clock far from the real one. It has no effect on cases that pass through window(), since
    // those give both bounds themselves.
    const char* day = "2024-05-02T00:00:00Z";
    // Newest time first, and storage order within one time: 2, 10 and 11 share 19:34:57Z, and the
    // other five share the moment before it.
    const std::vector<int64_t> inWindow = {2, 10, 11, 1, 3, 4, 5, 6};
    // The limit picks by storage, then the picked rows are sorted by time: of the eight matches,
    // limit 3 takes 6, 10 and 11, the last stored, and shows 10, 11, 6. Limits below 1 act as 1,
    // which leaves row 11. The since with an offset of -07:00 is 19:34:56.790Z, 988 microseconds
    // after the five earlier rows, so only 2, 10 and 11 remain.
    runCases(*store,
             {
                 {"no arguments: the last 24 hours", {}, nullptr, 3, {7, 8, 9}, {}, true},
                 {"since and until, both inclusive",
                  window({}),
                  day,
                  8,
                  inWindow,
                  {"id", "timestamp", "level", "subsystem", "category", "deviceId", "process", "message", "pid"}},
                 {"level filter in the query", window({.query = "level:error"}), day, 2, {3, 4}},
                 {"level argument in capitals keeps warnings and above", window({.level = "WARN"}), day, 2, {3, 4}},
                 {"subsystem equals s1 exactly", window({.subsystem = "com.apple.coredata"}), day, 1, {3}},
                 {"subsystem is not a prefix match", window({.subsystem = "com.apple"}), day, 0, {}},
                 {"empty subsystem filters nothing", window({.subsystem = ""}), day, 8, inWindow},
                 {"words", window({.query = "database error"}), day, 1, {3}},
                 {"field filter", window({.query = "process:Notes"}), day, 1, {3}},
                 {"context filter; a row with every console field",
                  window({.query = "ctx.window:main"}),
                  day,
                  1,
                  {5},
                  consoleKeys},
                 {"blank query", window({.query = " \t "}), day, 8, inWindow},
                 {"query that parses to nothing", window({.query = "AND"}), day, 8, inWindow},
                 {"limit keeps the last stored matches, shown by time", window({.limit = 3}), day, 8, {10, 11, 6}},
                 {"limit 0 gives one row", window({.limit = 0}), day, 8, {11}},
                 {"negative limit gives one row", window({.limit = -4}), day, 8, {11}},
                 {"limit above the matches", window({.limit = 500}), day, 8, inWindow},
                 {"until alone: no lower bound, no 24-hour window",
                  {.until = "2024-05-01T19:34:56.79Z"},
                  "2030-01-01T00:00:00Z",
                  5,
                  {1, 3, 4, 5, 6}},
                 {"since with an hours-and-minutes offset",
                  window({.since = "2024-05-01T12:34:56.790-07:00"}),
                  day,
                  3,
                  {2, 10, 11}},
                 {"since with a space for the T", window({.since = "2024-05-01 19:34:56.790Z"}), day, 3, {2, 10, 11}},
                 {"an empty level, since and until count as absent",
                  {.level = "", .since = "", .until = ""},
                  nullptr,
                  3,
                  {7, 8, 9},
                  {},
                  true},
                 {"deviceId of the source in other letter case", window({.deviceId = "LOCAL"}), day, 8, inWindow},
                 {"empty deviceId", window({.deviceId = ""}), day, 8, inWindow},
             });
}

// DLT fixture rows 1 to 26 in time order, except that 15 and 16 share a time; 4 is fatal, 7 and
// 8 errors (app HMI); 14 to 18 are app SYS; 24 and 25 mention poll.
TEST(SearchLogsToolTest, DltCapture) {
    const auto store = dltStore();
    const char* later = "2030-01-01T00:00:00Z";  // far past the rows: DLT has no default window
    // Rows 15 and 16 share a time and so appear as 15, 16 inside lists that otherwise run
    // downwards. The since case starts at exactly that time and keeps both, which gives the 12
    // rows from 15 to 26. The last case names the deviceId the rows carry, not the capture's id
    // "local"; the search takes either.
    runCases(*store,
             {
                 {"no arguments: the whole capture",
                  {},
                  later,
                  26,
                  {26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 15, 16, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
                  dltKeys},
                 {"subsystem is the application id", {.subsystem = "HMI"}, later, 2, {8, 7}},
                 {"level error and above", {.level = "error"}, later, 3, {8, 7, 4}},
                 {"field filter", {.query = "app:SYS"}, later, 5, {18, 17, 15, 16, 14}},
                 {"since alone: no upper bound",
                  {.since = "2026-12-16T06:13:47.119630Z"},
                  later,
                  12,
                  {26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 15, 16}},
                 {"until alone", {.until = "2026-12-16T06:13:47.086514Z"}, later, 4, {4, 3, 2, 1}},
                 {"limit", {.limit = 3}, later, 26, {26, 25, 24}},
                 {"words", {.query = "poll"}, later, 2, {25, 24}},
                 {"words outside ASCII", {.query = "kürzlich"}, later, 1, {15}},
                 {"the rows' deviceId in other letter case", {.query = "poll", .deviceId = "DLT"}, later, 2, {25, 24}},
             });
}

// Logcat fixture rows (year 2026 from the decoder's clock): 1 to 8 on 01-15 at .678 to .685 with
// one row per level letter; 9, 10 on 02-28; 11 to 13 AndroidRuntime errors of pid 555 on 03-01;
// 14 a warning on 2027-01-01; 17 and 27 on 01-15 too; 18 to 26 unparsed lines stamped with the
// decoder's clock, 2026-05-28T20:26:40Z.
TEST(SearchLogsToolTest, LogcatCapture) {
    const auto store = logcatStore();
    // With this clock the default window starts at 2026-05-28T00:00:00Z. The lines stamped with
    // logcatDecodeClock, 2026-12-31T12:00:00Z, lie after that start and are found.
    const char* nextDay = "2026-05-29T00:00:00Z";
    // Given as since where a case looks for rows from January to March, which the default window
    // of 24 hours would leave out.
    const char* year = "2026-01-01T00:00:00Z";
    // The window has no upper end: 14 and 15, later than the clock, are in it too.
    // Newest first: 14 in the next year, the lines stamped at decoding, then 15.
    const std::vector<int64_t> lastDay = {14, 18, 19, 20, 21, 22, 23, 24, 25, 26, 15};
    // The until case ends at .680, the time of row 3, and keeps it because the bound is inclusive;
    // 27 and 17 are older than row 1 and come last. In the case with an offset, 01:00+01:00 and
    // 00:00Z are the same moment, so the window is a single instant, and rows 11 to 13 lie exactly
    // on it.
    runCases(
        *store,
        {
            {"no arguments: the last 24 hours", {}, nextDay, 11, lastDay},
            {"subsystem is the process id", {.subsystem = "555", .since = year}, nextDay, 3, {11, 12, 13}, logcatKeys},
            {"level and since", {.level = "warning", .since = year}, nextDay, 8, {14, 11, 12, 13, 7, 6, 5, 4}},
            {"words", {.query = "example", .since = year}, nextDay, 4, {18, 12, 13, 9}},
            {"until alone", {.until = "2026-01-15T10:23:45.680Z"}, nextDay, 5, {3, 2, 1, 27, 17}},
            {"bounds with an offset, both inclusive",
             {.since = "2026-03-01T01:00:00+01:00", .until = "2026-03-01T00:00:00.000Z"},
             nextDay,
             3,
             {11, 12, 13}},
            {"tag and level in the query",
             {.query = "tag:AndroidRuntime level:error", .since = year},
             nextDay,
             3,
             {11, 12, 13}},
            {"the rows' deviceId in other letter case",
             {.deviceId = "Android", .subsystem = "555", .since = year},
             nextDay,
             3,
             {11, 12, 13}},
        });
}

TEST(SearchLogsToolTest, LimitBoundsOnALargerStore) {
    // The DLT fixture five times: 130 rows whose newest time recurs in rows 26, 52, 78, 104, 130.
    const auto store = dltStore(5);
    // The clock lies years past the rows. A DLT capture has no default time window, so the
    // searches without bounds still see all 130 rows.
    const double now = at("2030-01-01T00:00:00Z");

    // A limit of 500 is lowered to 100, while matched still counts all 130 rows. The 100 rows
    // stored last are 31 to 130; the newest time among them belongs to 52, 78, 104 and 130, as 26
    // was not chosen.
    const auto capped = store->search({.limit = 500}, now);
    ASSERT_TRUE(capped.has_value());
    EXPECT_EQ(capped->matched, 130);
    EXPECT_EQ(capped->returned, 100);
    auto ids = idsOf(*capped);
    // Equal times keep storage order, so the first kept copy's row leads.
    EXPECT_EQ(ids.front(), 52);
    // Sorted, the ids should run from 31 to 130. With 100 rows returned, these two ends show that
    // the rows stored last were kept.
    std::ranges::sort(ids);
    EXPECT_EQ(ids.front(), 31);
    EXPECT_EQ(ids.back(), 130);

    // Without a limit 50 rows come back, those stored as 81 to 130. Rows 104 and 130 share the
    // newest time in that range, and the one stored first leads.
    const auto byDefault = store->search({}, now);
    ASSERT_TRUE(byDefault.has_value());
    EXPECT_EQ(byDefault->returned, 50);
    EXPECT_EQ(idsOf(*byDefault).front(), 104);
}

// Rows stored out of time order are chosen by storage and shown by time, newest first; the rows
// of one timestamp in the order they were stored, the earliest stored first, as the description
// states.
TEST(SearchLogsToolTest, RowsStoredOutOfTimeOrderAreChosenByStorageAndShownByTime) {
    // In the second case the 200 s rows are 2, 3 and 5 and the 100 s rows are 1 and 4, which gives
    // 2, 3, 5, 1, 4. It leaves the limit absent, and five rows lie well under the default.
    const struct {
        const char* name;
        std::vector<double> times;  // in storage order
        std::optional<int64_t> limit;
        std::vector<int64_t> ids;
    } cases[] = {
        // The last three stored (3, 4, 5); row 1 (300 s) is newer than 4 but older in the store.
        {"out of time order", {300.0, 100.0, 500.0, 200.0, 400.0}, 3, {3, 5, 4}},
        {"several of one timestamp", {100.0, 200.0, 200.0, 100.0, 200.0}, std::nullopt, {2, 3, 5, 1, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("store.sqlite");
        const std::string sourceID = "local", sourceName = "this computer";
        {
            // The surrounding block ends the life of this handle before the search opens the same
            // file.
            auto store = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
            std::vector<LogRow> rows;
            for (const double t : c.times) rows.push_back(logRow(t));
            store->writer().insert(rows);
        }
        // A given since replaces the default window, so the clock of 0 plays no part, and rows a
        // few hundred seconds after 1970 are found.
        const auto response = SearchLogsTool::search({.since = "1970-01-01T00:00:00Z", .limit = c.limit},
                                                     {SourceDescriptor::console(), path, sourceID, sourceName}, 0,
                                                     [](EventStore&) { return CaptureStatus{}; });
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(idsOf(*response), c.ids);
    }
}

// A field value compares exactly, letter case included, as `=` does: a filter in another case
// than the store's matches nothing, and the answer names the spelling the store holds and how
// many rows hold it. A value held as written, one under a NOT, digits, a value held in no case
// and a query that matched say nothing.
TEST(SearchLogsToolTest, AFieldValueInAnotherLetterCaseIsToldTheSpellingTheStoreHolds) {
    // A store filled from rows built by hand, so that a test can choose the exact spellings and
    // how many rows hold each. It differs in that from FilledStore, which decodes a fixture.
    struct Store {
        TempDir dir;
        // Built from dir, so it has to stay declared after it.
        std::string path = dir.file("store.sqlite");
        const SourceDescriptor& descriptor;
        Store(const SourceDescriptor& d, const std::vector<LogRow>& rows) : descriptor(d) {
            // The opened store is a temporary that lives to the end of this statement, so the rows
            // are inserted and the handle released before any search. value() throws if the store
            // cannot be opened.
            EventStore::open(path, true, descriptor).value()->writer().insert(rows);
        }
    };
    // Builds a row from pairs of slot number and value. What a slot means depends on the
    // descriptor: slot 0 is the tag for logcat, the ECU for DLT and the process for the console.
    const auto row = [](std::vector<std::pair<int, std::string>> slots, LumivaneLogLevel level = LumivaneLogLevel::Info,
                        std::optional<RowContext> ctx = std::nullopt) {
        // The rows share one time and one message. The message holds none of the words in the
        // queries below, so a filter that is read as words finds nothing.
        LogRow r = logRow(1'700'000'000, level, "sensor timeout");
        // The list was taken by value, so its strings can be moved into the row.
        for (auto& [slot, value] : slots) r.slot(slot) = std::move(value);
        r.ctx = std::move(ctx);
        return r;
    };
    using L = LumivaneLogLevel;
    // CamX is held by three rows, of which one is an error, and CAMX by one. The note for tag:camx
    // level:error still says 3 rows: it counts the rows holding the spelling and ignores the rest
    // of the query.
    const Store logcat(SourceDescriptor::logcat(),
                       {row({{0, "CamX"}, {1, "812"}}, L::Error), row({{0, "CamX"}, {1, "812"}}),
                        row({{0, "CamX"}, {1, "812"}}), row({{0, "CAMX"}, {1, "813"}}),
                        row({{0, "AndroidRuntime"}, {1, "4242"}}, L::Fatal),
                        row({{0, "AndroidRuntime"}, {1, "4242"}}, L::Fatal)});
    // The application id LOG is the same in all three rows, while the context id comes in two
    // spellings, so a note has to list both, each with its own count.
    const Store dlt(SourceDescriptor::dlt(),
                    {row({{0, "ECU1"}, {1, "LOG"}, {2, "TEST"}}), row({{0, "ECU1"}, {1, "LOG"}, {2, "TEST"}}),
                     row({{0, "ECU1"}, {1, "LOG"}, {2, "Test"}})});
    // Slot 0 is the process, 2 the category and 6 the pid. No row has both pid 4242 and process
    // Xorg, so the query for pid:4242 process:xorg shows that only the filter in the wrong case is
    // named, not the one held as written.
    const Store journal(SourceDescriptor::console(),
                        {row({{0, "cat"}, {2, "Net"}, {6, "4242"}}, L::Info, RowContext{{"entryCount", "214"}}),
                         row({{0, "cat"}, {6, "4242"}}, L::Info, RowContext{{"entryCount", "214"}}),
                         row({{0, "Xorg"}, {6, "1000"}}, L::Info, RowContext{{"User", "Ann"}})});
    // The common end of the notes on field filters. Notes on context filters end in a sentence of
    // their own and are written out in the table.
    const std::string field = ": field values keep their letter case.";
    // The note on tag:camx stands alone, or after the note on how level:E was read, joined by a
    // space. A field name typed in capitals is given in lower case, as in tag:androidruntime. The
    // filter under NOT yields no note, because a spelling that matches nothing excludes nothing
    // there.
    const struct {
        const Store& store;
        const char* query;
        int64_t matched;
        std::optional<std::string> note;
    } cases[] = {
        {logcat, "tag:camx level:error", 0,
         "tag:camx matched nothing; the store holds tag CamX (3 rows) and tag CAMX (1 row)" + field},
        {logcat, "TAG:androidruntime", 0,
         "tag:androidruntime matched nothing; the store holds tag AndroidRuntime (2 rows)" + field},
        {logcat, "tag:CamX level:error", 1, std::nullopt},
        {logcat, "tag:CamX level:fatal", 0, std::nullopt},  // held as written: the rest of the query misses
        {logcat, "pid:0812", 0, std::nullopt},              // digits have no other case
        {logcat, "nothing NOT tag:camx", 0, std::nullopt},
        {logcat, "level:E tag:camx", 0,
         "'level:E' names no level, so it was searched as words of the message. Write level:error instead (E is "
         "logcat's letter for error). " +
             std::string(QueryNotes::levelNames) +
             " tag:camx matched nothing; the store holds tag CamX (3 rows) and tag CAMX (1 row)" + field},
        {dlt, "app:log", 0, "app:log matched nothing; the store holds app LOG (3 rows)" + field},
        {dlt, "context:test", 0,
         "context:test matched nothing; the store holds context TEST (2 rows) and context Test (1 row)" + field},
        {dlt, "app:LOG context:TEST", 2, std::nullopt},
        {journal, "process:CAT", 0, "process:CAT matched nothing; the store holds process cat (2 rows)" + field},
        {journal, "category:net", 0, "category:net matched nothing; the store holds category Net (1 row)" + field},
        {journal, "pid:4242 process:xorg", 0,
         "process:xorg matched nothing; the store holds process Xorg (1 row)" + field},
        {journal, "ctx.entrycount:214", 0,
         "ctx.entrycount:214 matched nothing; the store holds ctx.entryCount:214 (2 rows): context keys and values keep "
         "their letter case."},
        {journal, "ctx.User:ann", 0,
         "ctx.User:ann matched nothing; the store holds ctx.User:Ann (1 row): context keys and values keep their letter "
         "case."},
        {journal, "process:zsh", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.store.descriptor.id) + " " + c.query);
        const std::string sourceID = "local", sourceName = "this computer";
        // The last field of the capture marks the store as filled from a file, so no default time
        // window is added and an answer without rows comes from the query alone.
        const auto response = SearchLogsTool::search({.query = c.query},
                                                     {c.store.descriptor, c.store.path, sourceID, sourceName, true}, 0,
                                                     [](EventStore&) { return CaptureStatus{}; });
        ASSERT_TRUE(response.has_value()) << response.error().text;
        EXPECT_EQ(response->matched, c.matched);
        // Compares the whole optional, so a note where none is expected fails just as a wrong text
        // does.
        EXPECT_EQ(response->note, c.note);
    }
}

// A field filter with an empty value is no filter (the parser reads tag: and tag:"" as a word of
// the message), and a field value is compared whole, a star included: an answer of 0 rows says
// so and what finds such rows; the rows and counts stay what the reading gives. The fixture has
// two rows without a tag and four whose tags begin with QuestHook.
TEST(SearchLogsToolTest, EmptyAndStarredFieldValuesThatMatchNothingSayHowTheyWereRead) {
    // This fixture has no helper of its own, so the decoder is made here. The constructor is done
    // with it once the rows are stored.
    LogcatDecoder decoder([] { return logcatDecodeClock; });
    const FilledStore store(SourceDescriptor::logcat(), decoder, "logcat/empty-and-prefixed-tags.logcat");
    // The expected text for the filter typed in lower case. The case for TAG: drops its first five
    // characters, the quote and tag:, and puts the spelling typed in front, because the note
    // quotes the word as the user wrote it.
    const std::string empty =
        "'tag:' gives tag no value (nor does tag:\"\"), and a filter needs one: it was read as a word and searched "
        "as message text. No filter finds the rows whose tag is empty; find them by their other fields (pid, tid, "
        "level) or by words of their message. A filter's value follows its colon without a space, as tag:<value>.";
    // Builds the expected note for a value with a star. A lone star gets one more sentence, which
    // its case appends.
    const auto starred = [](const std::string& value) {
        return "tag:" + value +
               " matched nothing: a filter's value is compared whole, its * included, so it finds only the tag "
               "written " +
               value +
               " exactly; * ends words of the message only (time* finds timeout), not field or context values. No "
               "filter finds a tag by a part of it: write the whole tag, or several joined by OR.";
    };
    // When both notes apply, the one on the empty value comes first, even though tag:Quest*Hook
    // stands before tag: in that query. The case with NOT finds 6 rows, as many as there are: the
    // starred value equals no tag, so nothing is excluded, and since rows were found there is no
    // note.
    const struct {
        const char* query;
        int64_t matched;
        std::optional<std::string> note;
    } cases[] = {
        {"tag:\"\"", 0, empty},
        {"tag:", 0, empty},
        {"TAG:\"\" pid:900", 0, "'TAG:" + empty.substr(5)},
        {"tag:QuestHook*", 0, starred("QuestHook*")},
        {"tag:*", 0, starred("*") + " To keep rows of any tag, leave the filter out."},
        {"tag:Quest*Hook tag:", 0, empty + " " + starred("Quest*Hook")},
        // Answers with rows say nothing of them.
        {"tag: OR level:error", 1, std::nullopt},
        {"tag:QuestHook* OR tag:QuestHookRunner", 2, std::nullopt},
        {"pid:900 NOT tag:QuestHook*", 6, std::nullopt},
        // What finds the rows the note points to.
        {"pid:900 tid:902", 2, std::nullopt},
        {"tag:QuestHookService OR tag:QuestHookRunner", 4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // A since is given because the fixture's rows would otherwise have to lie within the 24
        // hours before now.
        const auto response = store.search({.query = c.query, .since = "2026-01-01T00:00:00Z"},
                                           at("2026-12-31T12:00:00Z"));
        ASSERT_TRUE(response.has_value()) << response.error().text;
        EXPECT_EQ(response->matched, c.matched);
        EXPECT_EQ(response->note, c.note);
    }
}

// A since later than its until can match nothing: the answer says so, beside its empty rows.
TEST(SearchLogsToolTest, ASinceLaterThanItsUntilIsTold) {
    const auto store = logcatStore();
    // The same moment as logcatDecodeClock. No case here depends on it for its window, since each
    // gives a since.
    const double now = at("2026-12-31T12:00:00Z");
    // The note repeats the bounds as they were given in the arguments, so its text is tied to the
    // strings used in the table.
    const std::string swapped = "since (2026-01-15T10:23:46Z) is later than until (2026-01-15T10:23:45Z): no row lies "
                                "between them, so none can match. Swap them to search that window.";
    // The note on the window follows the note on the query when both apply. Equal bounds get none,
    // because both are inclusive and a row can lie exactly on them; 12:23:45+02:00 is 10:23:45Z,
    // so moments are compared and not texts. The empty until of the last case counts as absent.
    const struct {
        const char* since;
        const char* until;
        const char* query;
        std::optional<std::string> note;
    } cases[] = {
        {"2026-01-15T10:23:46Z", "2026-01-15T10:23:45Z", "", swapped},
        {"2026-01-15T10:23:46Z", "2026-01-15T10:23:45Z", "level:E",
         "'level:E' names no level, so it was searched as "
         "words of the message. Write level:error "
         "instead (E is logcat's letter for error). " +
             std::string(QueryNotes::levelNames) + " " + swapped},
        {"2026-01-15T10:23:45Z", "2026-01-15T10:23:45Z", "", std::nullopt},
        {"2026-01-15T10:23:45Z", "2026-01-15T12:23:45+02:00", "", std::nullopt},  // the same moment
        {"2026-01-15T10:23:46Z", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.since) + " " + c.until + " " + c.query);
        const auto response = store->search({.query = c.query, .since = c.since, .until = c.until}, now);
        ASSERT_TRUE(response.has_value()) << response.error().text;
        // Only the cases with a note have a window that can hold no row. The others may or may not
        // find rows, and their count is not what is tested.
        if (c.note) {
            EXPECT_EQ(response->matched, 0);
        }
        EXPECT_EQ(response->note, c.note);
    }
}

TEST(SearchLogsToolTest, RefusalsLeaveTheStoreAlone) {
    const auto store = consoleStore();
    // Changes only what the capture says about its source. The 11 rows in the file stay as they
    // were inserted.
    store->sourceID = "00008110-001A2B3C4D5E801E";
    store->sourceName = "Ann's iPhone";
    // Set from inside the status callback, which runs on the opened store. As long as it stays
    // false, the search was refused before it got that far.
    bool statusTaken = false;
    const auto search = [&](const SearchArgs& args) {
        return SearchLogsTool::search(args, store->capture(), at("2024-05-02T00:00:00Z"), [&](EventStore&) {
            statusTaken = true;
            return CaptureStatus{};
        });
    };

    // "local" is the id FilledStore starts with, but the capture now names another source, so the
    // request has to be refused. The sentence gives both ids, the name of the held source and the
    // call that would switch to the other.
    const auto other = search({.deviceId = "local"});
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().text,
              "The index holds the log of '00008110-001A2B3C4D5E801E' (Ann's iPhone), not of 'local'. One source is "
              "captured at a time: omit deviceId, or call start_capture with deviceId 'local' first — that empties "
              "the index.");
    EXPECT_FALSE(statusTaken);
    // Opens the file independently of the search and counts its rows: the refusal must not have
    // emptied the index, even though its text says that start_capture would.
    EXPECT_EQ(EventStore::open(store->path, false, store->descriptor).value_or(nullptr)->reader().count().value(), 11);

    // The same id with its letters in lower case is accepted, so source ids are compared without
    // regard to case.
    EXPECT_TRUE(search({.deviceId = "00008110-001a2b3c4d5e801e"}).has_value());

    // The source check comes first; then a store that is gone is unavailable.
    std::filesystem::remove(store->path);
    // The file is already gone, yet the answer is still about the source. Were the store opened
    // first, this search would report the missing file instead.
    EXPECT_TRUE(search({.deviceId = "local"}).error().text.starts_with("The index holds the log of '0000"));
    const auto gone = search({});
    ASSERT_FALSE(gone.has_value());
    // Builds the expected error through StoreError, so the test follows the way that type words
    // its message and fixes only the code, the action and SQLite's own text.
    const StoreError missing{SQLITE_CANTOPEN, "opening " + store->path, "unable to open database file"};
    EXPECT_EQ(gone.error().text, "log store unavailable: " + missing.message());
    // SQLite creates a missing database file when it is opened with the flag for creation, and a
    // search that did so would answer with 0 rows instead of saying that the log is gone.
    EXPECT_FALSE(std::filesystem::exists(store->path)) << "a search must never create the store";
}

// What the search cannot read is refused with a sentence that names what it reads, instead of
// being dropped: the answer would otherwise cover another time or level than the agent asked.
// Texts past the bounds of length and number of terms are refused before any store work.
TEST(SearchLogsToolTest, ArgumentsItCannotReadAreRefusedWithWhatItReads) {
    const auto store = consoleStore();
    // The middle of the refusals for since and until. Each case adds the argument's name and the
    // quoted value in front and ends the sentence with the name again.
    const std::string forms = "Use ISO 8601 with a time zone, for example 2026-12-16T07:30:00Z or "
                              "2026-12-16T09:30:00.250+02:00, or leave ";
    std::string distinct256, distinct257;
    // Puts w0 to w255 in the first string and only w256 in the second; the next line places the
    // first in front of the second. Both stay far below 16,384 bytes, so the number of terms
    // decides and not the length.
    for (int i = 0; i < 257; ++i) (i < 256 ? distinct256 : distinct257) += fmt::format("w{} ", i);
    distinct257 = distinct256 + distinct257;
    std::string repeated;
    // A thousand repeats make 8,000 bytes, under the limit on length, but only one distinct term,
    // so the query is answered.
    for (int i = 0; i < 1000; ++i) repeated += "timeout ";
    // The cases stand on both sides of the limits where that matters: 256 words are answered and
    // 257 refused, and a query of 16,385 bytes is one byte too long. Filters count towards the
    // same limit as words.
    const struct {
        const char* name;
        SearchArgs args;
        std::optional<std::string> refusal;  // none: answered
    } cases[] = {
        {"a word for a day",
         {.since = "yesterday"},
         "since 'yesterday' is not a date-time search_logs can read. " + forms + "since out."},
        {"no time zone",
         {.since = "2000-01-01T00:00:00"},
         "since '2000-01-01T00:00:00' is not a date-time search_logs can read. " + forms + "since out."},
        {"a month that does not exist",
         {.until = "2026-13-01T00:00:00Z"},
         "until '2026-13-01T00:00:00Z' is not a date-time search_logs can read. " + forms + "until out."},
        {"a space for the T", {.since = "2026-12-16 07:30:00Z"}, std::nullopt},
        {"a level that names none",
         {.level = "bogus"},
         "level 'bogus' names no level. Use one of debug, info, warning, error or fault (that level and the ones "
         "above it are kept), or leave level out."},
        {"a query past its length",
         {.query = std::string(16'385, 'a')},
         "The query is 16385 bytes long; search_logs reads at most 16384 bytes. Search for fewer words at a time, "
         "or narrow it with level, subsystem, since and until."},
        {"257 different words",
         {.query = distinct257},
         "The query holds more than 256 different terms; search_logs runs at most 256 at a time (a repeated term "
         "counts once). Split it into several searches."},
        {"257 different filters",
         {.query =
              [] {
                  std::string q;
                  // The text is about 2,700 bytes, so it passes the check on length and has to
                  // fail on its 257 distinct filters.
                  for (int i = 0; i < 257; ++i) q += fmt::format("pid:{} OR ", i);
                  return q;
              }()},
         "The query holds more than 256 different terms; search_logs runs at most 256 at a time (a repeated term "
         "counts once). Split it into several searches."},
        {"256 different words", {.query = distinct256}, std::nullopt},
        {"one word a thousand times", {.query = repeated}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so that an answered case cannot leave it set for a refused
        // one.
        bool statusTaken = false;
        const auto answer = SearchLogsTool::search(c.args, store->capture(), at("2024-05-02T00:00:00Z"),
                                                   [&](EventStore&) {
                                                       statusTaken = true;
                                                       return CaptureStatus{};
                                                   });
        if (c.refusal) {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().text, *c.refusal);
            EXPECT_FALSE(statusTaken);
        } else {
            // Answered means only that the search ran. Whether it found rows is not checked, and
            // with these words and dates it may well find none.
            EXPECT_TRUE(answer.has_value()) << answer.error().text;
        }
    }
}

// A file's rows are as old as the file, and no one row says where the part asked about lies: a
// loaded file without time bounds is searched whole, as a bug report whose crash buffer comes a
// day before the rest and whose kernel section carries a clock months after it needs. A live
// capture of the same rows is searched over the day before now.
TEST(SearchLogsToolTest, ALoadedFileIsSearchedWhole) {
    TempDir dir;
    const std::string path = dir.file("store.sqlite");
    // Passed to each capture below, including the ones that count as live; the flag filledByFile
    // decides how the store is searched, not this name.
    const std::string sourceID = "local", sourceName = "the file bugreport.txt";
    const double main = at("2026-03-02T10:00:00Z");
    // 120 days after the main buffer, so no window of one day can hold both.
    const double staleKernel = main + 120 * 86'400.0;
    {
        auto store = EventStore::open(path, true, SourceDescriptor::logcat()).value_or(nullptr);
        std::vector<LogRow> rows;
        // In file order: the crash buffer, the main buffer, the kernel section.
        for (int i = 0; i < 3; ++i) rows.push_back(logRow(main - 2 * 86'400.0 + i, LumivaneLogLevel::Fatal, "crash"));
        // Rows 4 to 7, from 10:00:00 to 10:00:03.
        for (int i = 0; i < 4; ++i) rows.push_back(logRow(main + i, LumivaneLogLevel::Info, "main"));
        // Rows 8 and 9, the only ones within a day of the clock chosen below.
        for (int i = 0; i < 2; ++i) rows.push_back(logRow(staleKernel + i, LumivaneLogLevel::Warning, "kernel"));
        store->writer().insert(rows);
    }
    // One hour after the first kernel row. For a live capture the default window thus holds rows 8
    // and 9, and a search for the crash level finds nothing in it.
    const double now = staleKernel + 3600;
    // The since of 10:00:01 keeps rows 5 to 9 and the until of the same moment keeps rows 1 to 5.
    // Each gives 5 because row 5 lies exactly on the bound and both bounds are inclusive.
    const struct {
        const char* name;
        bool filledByFile;
        SearchArgs args;
        int64_t matched;
    } cases[] = {
        {"a file, no arguments: every row", true, {}, 9},
        {"a file, an empty query: every row", true, {.query = ""}, 9},
        {"a file, the crash buffer's level", true, {.level = "fault"}, 3},
        {"a file, a word of the main buffer", true, {.query = "main"}, 4},
        {"a file, a given since holds as given", true, {.since = "2026-03-02T10:00:01Z"}, 5},
        {"a file, a given until holds as given", true, {.until = "2026-03-02T10:00:01Z"}, 5},
        {"a live capture, no arguments: the last day", false, {}, 2},
        {"a live capture, the crash buffer's level: not in the last day", false, {.level = "fault"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = SearchLogsTool::search(
            c.args, {SourceDescriptor::logcat(), path, sourceID, sourceName, c.filledByFile}, now,
            [](EventStore&) { return CaptureStatus{}; });
        ASSERT_TRUE(answer.has_value()) << answer.error().text;
        EXPECT_EQ(answer->matched, c.matched);
    }
    // Newest first by storage order: the kernel section's rows lead, the crash buffer's close.
    const auto whole = SearchLogsTool::search({.limit = 100},
                                              {SourceDescriptor::logcat(), path, sourceID, sourceName, true}, now,
                                              [](EventStore&) { return CaptureStatus{}; });
    ASSERT_TRUE(whole.has_value());
    // The buffers were stored in the order of their times, so here newest first is simply the
    // reverse of the storage order.
    EXPECT_EQ(idsOf(*whole), (std::vector<int64_t>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(SearchLogsToolTest, EmptyStoreAnswersZeroWithStatus) {
    TempDir dir;
    const std::string path = dir.file("store.sqlite");
    const std::string sourceID = "local", sourceName = "this computer";
    // Creates the store file and drops the handle at once. The search needs an existing file,
    // since it reports a missing one as an unavailable store.
    EventStore::open(path, true, SourceDescriptor::logcat()).value_or(nullptr);
    // Only the status note is set, so the expected text also fixes the defaults of the other
    // status fields. The answer has no note of its own: the one in the text belongs to the status,
    // and logs is written as an empty list, not left out.
    const auto response = SearchLogsTool::search({}, {SourceDescriptor::logcat(), path, sourceID, sourceName},
                                                 TimestampParser::now(), [](EventStore&) {
                                                     CaptureStatus status;
                                                     status.note = "empty";
                                                     return status;
                                                 });
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(MCPServer::encode(nlohmann::ordered_json(*response)),
              R"({"matched":0,"returned":0,"status":{"capturing":false,"processes":[],"retainedRows":0,)"
              R"("purged":false,"purgedRows":0,"fileSizeBytes":0,"capBytes":0,"droppedLines":0,"bufferedBytes":0,)"
              R"("note":"empty"},"logs":[]})");
}

// Search texts with FTS5 syntax in them are searched as the words they hold, never passed to
// FTS5 as syntax: each search answers and finds what the words find.
TEST(SearchLogsToolTest, FullTextSyntaxIsSearchedLiterally) {
    const auto store = consoleStore();
    const double day = at("2024-05-02T00:00:00Z");
    // A search with a lone quote holds no word and so filters nothing, which gives all 8 rows of
    // the window. NOT still works as the query's own operator: row 3, the one that holds open,
    // also holds disk and is excluded. The string with a NUL byte needs its length of 9 spelled
    // out, or the constructor would stop after data.
    const struct {
        std::string query;
        std::vector<int64_t> ids;
    } cases[] = {
        {"error*", {3}},
        {"^Failed", {3, 4}},
        {"\"disk I/O", {3}},
        {"database:", {3}},
        {"I/O", {3}},
        {"NEAR(open database)", {}},
        {"open NOT \"disk\"", {}},
        {"mach=true OR cfprefsd:", {1}},
        {"\"", {2, 10, 11, 1, 3, 4, 5, 6}},
        {"((((((((((((((((((((database", {3}},
        {std::string("data\0base", 9), {}},
        {"\xff\xfe database", {3}},  // bytes that are no text hold no word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // window() adds both bounds, so a query that filters nothing gives the 8 rows of the
        // window and not the whole fixture.
        const auto response = store->search(window({.query = c.query}), day);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(idsOf(*response), c.ids);
        // The counts lie below the default limit, so matched and the number of rows shown have to
        // agree.
        EXPECT_EQ(response->matched, static_cast<int64_t>(c.ids.size()));
    }
}

// A query read otherwise than it may look gets a note beside its answer; its count and rows stay
// those of the reading, and a query that reads as it looks gets none.
TEST(SearchLogsToolTest, AQueryReadOtherwiseThanItLooksGetsANoteBesideItsRows) {
    const auto store = logcatStore();
    const double now = at("2026-12-31T12:00:00Z");
    // Only the start of a note is compared, because what follows may list fields or levels. A lone
    // star finds nothing here, whereas the lone quote in the test above filters nothing.
    const struct {
        const char* query;
        int64_t matched;
        const char* noteStart;  // null: no note
    } cases[] = {
        {"level:E", 0, "'level:E' names no level, so it was searched as words of the message. Write level:error"},
        {"level:error", 6, nullptr},
        {"tga:AndroidRuntime", 0, "'tga:AndroidRuntime' matched nothing as written: tga is no field"},
        {"*", 0, "'*' holds no letter or digit"},
        {"example", 4, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // A since long before the fixture's rows opens the window to all of them, so a count of 0
        // comes from the query and not from the time.
        const auto response = store->search({.query = c.query, .since = "2000-01-01T00:00:00Z"}, now);
        ASSERT_TRUE(response.has_value()) << response.error().text;
        EXPECT_EQ(response->matched, c.matched);
        EXPECT_EQ(response->returned, c.matched);
        if (c.noteStart) {
            // Fatal, because the next lines read the value of the optional.
            ASSERT_TRUE(response->note);
            EXPECT_TRUE(response->note->starts_with(c.noteStart)) << *response->note;
            // The note also has to reach the client, under the key note at the top level of the
            // answer, beside the one inside status.
            const nlohmann::ordered_json json = *response;
            EXPECT_EQ(json.at("note"), *response->note);
        } else {
            EXPECT_EQ(response->note, std::nullopt);
        }
    }
}

TEST(SearchLogsToolTest, ResponseJsonText) {
    const auto store = consoleStore();
    // Finds rows 3 and 5, which share a time, so they appear in storage order.
    const auto response = store->search(window({.query = "database OR ctx.window:main"}), at("2024-05-02T00:00:00Z"));
    ASSERT_TRUE(response.has_value());
    // Fixes the wire format byte for byte: key order, slashes written as \/, absent fields left
    // out, line as a number but pid and id as text, and times cut to milliseconds, .789012
    // becoming .789. One piece uses the delimiter ~ because the function name in it ends in a
    // parenthesis followed by a quote, which would close a plain raw string.
    EXPECT_EQ(
        MCPServer::encode(nlohmann::ordered_json(*response)),
        R"({"matched":2,"returned":2,"status":{"capturing":false,"processes":[],"retainedRows":11,"purged":false,)"
        R"("purgedRows":0,"fileSizeBytes":0,"capBytes":0,"droppedLines":0,"bufferedBytes":0,)"
        R"("note":"status of the search's store"},"logs":[)"
        R"({"id":"3","timestamp":"2024-05-01T19:34:56.789Z","level":"error","subsystem":"com.apple.coredata",)"
        R"("category":"sqlite","deviceId":"local","process":"Notes","message":"Failed to open database: disk I\/O error",)"
        R"("pid":"1377"},)"
        R"({"id":"5","timestamp":"2024-05-01T19:34:56.789Z","level":"info","subsystem":"io.sarnwick.Editor",)"
        R"("category":"lifecycle","deviceId":"local","process":"Editor","message":"Editor launched",)"
        R"~("file":"AppDelegate.swift","function":"applicationDidFinishLaunching(_:)","line":42,)~"
        R"("ctx":{"app":"io.sarnwick.Editor","ver":"2.1","window":"main"},"kind":"AppStarted","pid":"812"}]})");
}

// A message is cut after 4,096 bytes, never inside a character, and the row says how many
// bytes were left out.
TEST(SearchLogsToolTest, LongMessagesAreCutAtACharacterBoundary) {
    // Two bytes short of the limit, so a multi-byte character placed after it can cross the limit
    // or end exactly on it.
    const std::string a4094(4094, 'a');
    // With the four-byte character the message is 4,099 bytes long. The cut at 4,096 would fall
    // inside the character, so it moves back to 4,094 and 5 bytes are reported: the character and
    // the b. The b stands in a literal of its own because a hex escape takes in every hex digit
    // that follows it.
    const struct {
        const char* name;
        std::string message;
        size_t kept;
        std::optional<int64_t> cut;
    } cases[] = {
        {"empty", "", 0, std::nullopt},
        {"exactly the limit", std::string(4096, 'a'), 4096, std::nullopt},
        {"one byte over", std::string(4097, 'a'), 4096, 1},
        {"a two-byte character across the limit", a4094 + "a\xC3\xA9", 4095, 2},
        {"a four-byte character across the limit",
         a4094 + "\xF0\x9F\x98\x80"
                 "b",
         4094, 5},
        {"a two-byte character that ends at the limit",
         a4094 + "\xC3\xA9"
                 "b",
         4096, 1},
        {"a megabyte", std::string(1'000'000, 'x'), 4096, 1'000'000 - 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outer values are given by position: matched, returned, status and logs. A change to
        // the order of the members in SearchResponse has to be followed here.
        SearchResponse response{1,
                                1,
                                {},
                                {SearchLogsTool::Row{.id = "1",
                                                     .timestamp = "2026-12-16T07:30:00.000Z",
                                                     .level = "info",
                                                     .deviceId = "local",
                                                     .message = c.message}}};
        // Works on the response in place, with no store involved.
        SearchLogsTool::bound(response);
        ASSERT_EQ(response.logs.size(), 1u);
        const auto& row = response.logs[0];
        EXPECT_EQ(row.message, c.message.substr(0, c.kept));
        EXPECT_TRUE(Text::isValidUtf8(row.message));
        EXPECT_EQ(row.messageCutBytes, c.cut);
        // The key is left out of rows whose message was kept whole, so its presence alone tells a
        // reader that something was cut.
        EXPECT_EQ(nlohmann::ordered_json(row).contains("messageCutBytes"), c.cut.has_value());
        // Cutting a message is reported on its row. The note of the answer is for rows left out,
        // and none were.
        EXPECT_EQ(response.note, std::nullopt);
    }
}

// The whole reply line stays under 1 MB: the newest rows that fit are kept, in their order, and
// the note says how many were left out and how to narrow the search. Slashes and quotes take
// most room on the wire (each is escaped twice, once in the text and once in the reply).
TEST(SearchLogsToolTest, AnAnswerStaysUnderAMegabyteWithTheNewestRowsThatFit) {
    // Builds an answer of equal rows with ids from 1 up, as if newest first, and bounds it. A
    // context value is added only when one is given.
    const auto answerOf = [](const std::string& message, size_t rows, nlohmann::json ctxValue = nullptr) {
        SearchResponse response;
        // Larger than any number of rows used here, so a bound that lowered matched along with
        // returned would be noticed.
        response.matched = 5000;
        response.status.note = "the capture's own note";
        for (size_t i = 0; i < rows; ++i) {
            SearchLogsTool::Row row{.id = std::to_string(i + 1),
                                    .timestamp = "2026-12-16T07:30:00.000Z",
                                    .level = "info",
                                    .deviceId = "local",
                                    .message = message};
            if (!ctxValue.is_null()) row.ctx = RowContext{{"blob", ctxValue.get<std::string>()}};
            response.logs.push_back(std::move(row));
        }
        response.returned = static_cast<int64_t>(rows);
        SearchLogsTool::bound(response);
        return response;
    };
    // Wraps the answer as the server sends it: the JSON of the answer becomes a string inside the
    // JSON of the reply. A slash is written as \/ in the first and as \\\/ in the second, so one
    // byte grows to four.
    const auto replyLine = [](const SearchResponse& response) {
        const auto text = MCPServer::encode(nlohmann::ordered_json(response));
        return MCPServer::replyText(RPCID{int64_t{12345}}, ToolsCallResult::text(text, false)).value();
    };
    // A plain message is cut to 4,096 bytes, so 100 of them take about 410 KB and fit. Slashes
    // take four times that, about 1.6 MB, and do not. The context is not shortened, so a row with
    // one of 2,000,000 bytes can never fit and none of the three remains.
    const struct {
        const char* name;
        std::string message;
        size_t rows;
        nlohmann::json ctx;
        bool allFit;
    } cases[] = {
        {"100 long plain messages fit once cut", std::string(50'000, 'm'), 100, nullptr, true},
        {"100 messages of slashes do not", std::string(50'000, '/'), 100, nullptr, false},
        {"nor of quotes and backslashes", std::string(25'000, '"') + std::string(25'000, '\\'), 100, nullptr, false},
        {"a context larger than the answer leaves no row", "short", 3, std::string(2'000'000, 'c'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchResponse response = answerOf(c.message, c.rows, c.ctx);
        const std::string line = replyLine(response);
        EXPECT_LT(line.size(), SearchLogsTool::maxAnswerBytes);
        EXPECT_EQ(response.matched, 5000);
        EXPECT_EQ(response.returned, static_cast<int64_t>(response.logs.size()));
        // The ids that remain must be 1, 2, 3 and so on without a gap, which shows that rows are
        // dropped from the old end only.
        for (size_t i = 0; i < response.logs.size(); ++i) EXPECT_EQ(response.logs[i].id, std::to_string(i + 1));
        if (c.allFit) {
            EXPECT_EQ(response.logs.size(), c.rows);
            EXPECT_EQ(response.note, std::nullopt);
            continue;
        }
        // Fatal, because the subtraction below is unsigned and would wrap if more rows were shown
        // than given.
        ASSERT_LT(response.logs.size(), c.rows);
        const size_t shown = response.logs.size();
        EXPECT_EQ(response.note, "Left out " + std::to_string(c.rows - shown) + " of the " + std::to_string(c.rows) +
                                     " newest matches to keep this answer under 1 MB (" + std::to_string(shown) +
                                     " shown). To see them, narrow the search: since and until for a shorter time "
                                     "range, a narrower query (more words, or a field filter such as process:name or "
                                     "level:error), or a lower limit.");
        // The capture's status has its own note, which the note about left-out rows must not
        // replace.
        EXPECT_EQ(response.status.note, "the capture's own note");
        // As many as fit: one row more would not have, room for the reply around it kept.
        const SearchResponse one = answerOf(c.message, 1);
        // The size of one more row as it would appear on the wire, plus one byte for the comma
        // before it. The single row went through bound as well, so its message is cut like the
        // others.
        const size_t nextRow = SearchLogsTool::wireBytes(nlohmann::ordered_json(one.logs.at(0))) + 1;
        if (shown > 0) {
            // Adding one more row must come within 4,096 bytes of the limit or pass it. The
            // allowance covers room kept for the reply around the rows, so a bound that dropped
            // many rows too many would fail here.
            EXPECT_GT(line.size() + nextRow, SearchLogsTool::maxAnswerBytes - 4'096);
        }
    }
}

TEST(SearchLogsToolTest, RowShapes) {
    // The number of seconds is 2025-06-18T09:41:05.123Z, the timestamp written out in the common
    // row below.
    const LogRow bare = logRow(1750239665.123, LumivaneLogLevel::Fatal);
    LogRow full = bare;
    full.ctx = RowContext{{"k", "v"}};
    // Gives each slot a value that names its number, so an expected field shows which slot it was
    // read from. Slot 5 is then replaced by a kind and slot 7 by digits, since the line is read as
    // a number.
    for (int i = 0; i < 8; ++i) full.slot(i) = "s" + std::to_string(i);
    full.s5 = "AppStarted";
    full.s7 = "12";
    LogRow kindLog = bare, kindLowercase = bare;
    kindLog.s5 = "Log";
    kindLowercase.s5 = "log";
    using SearchLogsTool::Row;
    // What a row without slots or context looks like. The cases state only how they differ from
    // it.
    const Row common{
        .id = "7", .timestamp = "2025-06-18T09:41:05.123Z", .level = "fault", .deviceId = "udid-1", .message = "m"};
    const auto with = [&](auto change) {
        Row row = common;
        change(row);
        return row;
    };
    // DLT and logcat rows carry a fixed deviceId, dlt or android, in place of the one passed in.
    // Slots that a format does not show are dropped, even though the row has all eight filled. The
    // kind Log is left out only in exactly that spelling.
    const struct {
        const char* name;
        std::string_view descriptorID;
        LogRow logRow;
        Row expected;
    } cases[] = {
        {"unified log", "console", full, with([](Row& r) {
             r.process = "s0", r.subsystem = "s1", r.category = "s2", r.file = "s3", r.function = "s4";
             r.kind = "AppStarted", r.pid = "s6", r.line = 12, r.ctx = RowContext{{"k", "v"}};
         })},
        {"any other descriptor reads as the unified log", "lumivanekit", full, with([](Row& r) {
             r.process = "s0", r.subsystem = "s1", r.category = "s2", r.file = "s3", r.function = "s4";
             r.kind = "AppStarted", r.pid = "s6", r.line = 12, r.ctx = RowContext{{"k", "v"}};
         })},
        {"DLT: no ctx, count, session or ECU time", "dlt", full,
         with([](Row& r) { r.deviceId = "dlt", r.ecu = "s0", r.app = "s1", r.context = "s2", r.type = "s3"; })},
        {"logcat: no ctx", "logcat", full,
         with([](Row& r) { r.deviceId = "android", r.tag = "s0", r.pid = "s1", r.tid = "s2"; })},
        {"kind Log is left out", "console", kindLog, common},
        {"kind in other letter case is kept", "console", kindLowercase, with([](Row& r) { r.kind = "log"; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SearchLogsTool::row(7, c.logRow, c.descriptorID, "udid-1"), c.expected);
    }

    // The highest level is shown as fault, not fatal; this is the name the level argument uses as
    // well.
    const struct {
        LumivaneLogLevel level;
        const char* name;
    } levels[] = {{LumivaneLogLevel::Trace, "trace"}, {LumivaneLogLevel::Debug, "debug"},
                  {LumivaneLogLevel::Info, "info"},   {LumivaneLogLevel::Warning, "warning"},
                  {LumivaneLogLevel::Error, "error"}, {LumivaneLogLevel::Fatal, "fault"}};
    for (const auto& l : levels) EXPECT_EQ(SearchLogsTool::levelName(l.level), l.name);
}

TEST(SearchLogsToolTest, TimestampsOfStoredRows) {
    // Row times come back from the store's microseconds; the text must show those milliseconds.
    TempDir dir;
    const std::string path = dir.file("store.sqlite");
    // Each pair holds a time as parsed and the text expected after storage. Microseconds are cut,
    // not rounded: .999999 shows as .999, as rounding would move the row into the next second. The
    // time before 1970 is a negative number of seconds, where truncating towards zero would give
    // the wrong second.
    const std::vector<std::pair<std::string, std::string>> times = {
        {"2025-06-18T09:41:05.123Z", "2025-06-18T09:41:05.123Z"},
        {"2025-06-18T09:41:05.999999Z", "2025-06-18T09:41:05.999Z"},
        {"2024-05-01T19:34:56.001Z", "2024-05-01T19:34:56.001Z"},
        {"2024-02-29T23:59:59.5+02:00", "2024-02-29T21:59:59.500Z"},
        {"1969-12-31T23:59:59.250Z", "1969-12-31T23:59:59.250Z"},
    };
    auto store = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
    std::vector<LogRow> rows;
    // Stores the expected text as the row's message, so each fetched row carries its own answer
    // and the check does not depend on the order of fetching.
    for (const auto& [in, out] : times) rows.push_back(logRow(at(in), LumivaneLogLevel::Info, out));
    store->writer().insert(rows);
    std::vector<int64_t> seqs(times.size());
    // Asks for the sequence numbers 1 to 5, which a fresh store gives to the five rows.
    std::iota(seqs.begin(), seqs.end(), 1);
    const auto fetched = store->reader().fetch(seqs).value();
    for (const auto& entry : fetched) {
        EXPECT_EQ(SearchLogsTool::row(entry.seq, entry.row, "console", "local").timestamp, entry.row.message);
    }
}

TEST(SearchLogsToolTest, LineNumbers) {
    // The whole text has to be one decimal number with at most one sign. Spaces, trailing letters
    // and a hex prefix make the line absent, as does 9223372036854775808, one above the largest
    // 64-bit value; the two ends of the range themselves are accepted.
    const struct {
        std::optional<std::string> text;
        std::optional<int64_t> line;
    } cases[] = {
        {"42", 42},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"42a", std::nullopt},
        {" 42", std::nullopt},
        {"4 2", std::nullopt},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"0x1F", std::nullopt},
        {"\xd9\xa4\xd9\xa2", std::nullopt},  // Arabic-Indic digits
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        LogRow row;
        // Column::line is a pointer to the member of LogRow that holds the line for console rows,
        // so the test does not repeat which slot that is.
        row.*ConsoleBridge::Column::line = c.text;
        EXPECT_EQ(SearchLogsTool::row(1, row, "console", "local").line, c.line);
    }
}

// Shortens the expected trees below. The value must have the type the search binds, as in int_ for
// levels and times and text for slots.
QueryNode field(StoreColumn column, FieldOp op, Bind value) {
    return QueryNode::field(FieldPredicate{column, op, std::move(value)});
}

TEST(SearchLogsToolTest, QueryFromArguments) {
    const double now = at("2025-06-18T09:41:05.123Z");
    const auto& console = SourceDescriptor::console();
    const auto& dlt = SourceDescriptor::dlt();
    // The default window is a single lower bound, exactly 24 hours before now, with no upper bound
    // beside it.
    const QueryNode lastDay = field(StoreColumn::timestamp(), FieldOp::greaterOrEqual,
                                    Bind::int_(microsAt("2025-06-17T09:41:05.123Z")));
    // Parsed from the text with its outer spaces, just as the case passes it, so the expected tree
    // follows the parser and this test covers only how its result is combined.
    const QueryNode parsed = QueryParser::parse("  disk full ", console, false).root;
    // The seven digits of .1234567 round to 123457 microseconds, added as a whole number to stay
    // clear of floating point. The level err binds as 4, and the subsystem keeps its spaces. The
    // query () still adds a node that matches everything, whereas an absent query adds none. The
    // last time is one second before 1970 plus a microsecond, hence -999,999.
    const struct {
        const char* name;
        SearchArgs args;
        const SourceDescriptor& descriptor;
        QueryNode root;
    } cases[] = {
        {"every condition, in order, under one AND",
         {.query = "  disk full ",
          .level = "err",
          .subsystem = " com.x ",
          .since = "2025-06-18T09:00:00.1234567Z",
          .until = "2025-06-18T10:00:00+01:00"},
         console,
         QueryNode::and_(
             {parsed, field(StoreColumn::level(), FieldOp::greaterOrEqual, Bind::int_(4)),
              field(StoreColumn::slot(1), FieldOp::equals, Bind::text(" com.x ")),
              field(StoreColumn::timestamp(), FieldOp::greaterOrEqual,
                    Bind::int_(microsAt("2025-06-18T09:00:00Z") + 123457)),
              field(StoreColumn::timestamp(), FieldOp::lessOrEqual, Bind::int_(microsAt("2025-06-18T09:00:00Z")))})},
        {"nothing on a unified-log capture: the last 24 hours alone", {}, console, lastDay},
        {"nothing on a DLT capture: every row", {}, dlt, QueryNode::all()},
        {"one condition is the root itself",
         {.subsystem = "HMI"},
         dlt,
         field(StoreColumn::slot(1), FieldOp::equals, Bind::text("HMI"))},
        {"a query that parses to nothing still counts",
         {.query = "()"},
         console,
         QueryNode::and_({QueryNode::all(), lastDay})},
        {"offset without a colon",
         {.since = "2025-06-18T09:00:00+0100"},
         console,
         field(StoreColumn::timestamp(), FieldOp::greaterOrEqual, Bind::int_(microsAt("2025-06-18T08:00:00Z")))},
        {"time before 1970",
         {.until = "1969-12-31T23:59:59.000001Z"},
         dlt,
         field(StoreColumn::timestamp(), FieldOp::lessOrEqual, Bind::int_(-999'999))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called without an oldest time, so the default window is kept wherever the descriptor has
        // one.
        const auto query = searchQuery(c.args, c.descriptor, now);
        ASSERT_TRUE(query.has_value()) << query.error().text;
        EXPECT_EQ(query->root, c.root);
    }
}

// The default window is left out only where it holds every stored row: the store's oldest time
// at or after its start. Given bounds are kept whatever the store holds.
TEST(SearchLogsToolTest, AWindowThatHoldsEveryRowIsLeftOut) {
    const double now = at("2025-06-18T09:41:05.123Z");
    // Where the default window begins, in the microseconds the store keeps. The cases move the
    // oldest row one microsecond to either side of it.
    const int64_t start = microsAt("2025-06-17T09:41:05.123Z");
    const auto& console = SourceDescriptor::console();
    const QueryNode lastDay = field(StoreColumn::timestamp(), FieldOp::greaterOrEqual, Bind::int_(start));
    // The .123005 of the given since lies 5 microseconds after the start.
    const QueryNode since = field(StoreColumn::timestamp(), FieldOp::greaterOrEqual, Bind::int_(start + 5));
    // At the start itself the window can go, because the bound is inclusive and the oldest row is
    // inside it. One microsecond earlier a row would be let in wrongly, so the bound stays, as it
    // does when the oldest time is not known. In the last case the oldest row is 5 microseconds
    // after the given since, which therefore excludes nothing, yet it is kept.
    const struct {
        const char* name;
        SearchArgs args;
        std::optional<int64_t> oldest;
        QueryNode root;
    } cases[] = {
        {"oldest row at the window's start", {}, start, QueryNode::all()},
        {"oldest row after it", {}, start + 1, QueryNode::all()},
        {"oldest row before it", {}, start - 1, lastDay},
        {"oldest time unknown", {}, std::nullopt, lastDay},
        {"a given since stays", {.since = "2025-06-17T09:41:05.123005Z"}, start + 10, since},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto query = searchQuery(c.args, console, now, c.oldest);
        ASSERT_TRUE(query.has_value()) << query.error().text;
        EXPECT_EQ(query->root, c.root);
    }
}

}  // namespace

}  // namespace search_logs_tool_test
