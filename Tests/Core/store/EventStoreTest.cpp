// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "diagnostics/AppLog.hpp"
#include "store/EventStore.hpp"
#include "store/StoreFile.hpp"
#include "Support/PrivateMount.hpp"
#include "Support/EventStoreTesting.hpp"
#include "Support/TestSupport.hpp"

namespace event_store_test {

namespace {

using Cell = std::optional<std::string>;
using Table = std::vector<std::vector<Cell>>;

// Runs `sql` on a connection and returns every row as text cells (NULL as no value).
Table query(sqlite3* db, const std::string& sql) {
    // Cells are copied out as strings before the statement is finalized, because the pointers
    // SQLite returns for a column stay valid only until the next step, conversion or finalize. The
    // table can therefore outlive both the statement and the connection.
    Table out;
    sqlite3_stmt* stmt = nullptr;
    // A statement that cannot be prepared is recorded as a test failure without ending the test,
    // and the caller gets an empty table. Nothing needs finalizing on this path, since SQLite
    // leaves stmt null when preparation fails.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot prepare " << sql << ": " << sqlite3_errmsg(db);
        return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<Cell> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            // The text is fetched before its length, the order SQLite documents:
            // sqlite3_column_text may convert the value to UTF-8, and sqlite3_column_bytes then
            // counts the converted bytes. Building the string with an explicit length keeps bytes
            // after an embedded NUL, so a comparison shows what the file really holds rather than
            // what a C string would show.
            row.push_back(text ? Cell(std::string(text, sqlite3_column_bytes(stmt, i))) : std::nullopt);
        }
        out.push_back(std::move(row));
    }
    // Finalizing releases the statement; one left behind would make a later sqlite3_close on a raw
    // connection answer SQLITE_BUSY and keep the file open.
    sqlite3_finalize(stmt);
    return out;
}

// Runs one or several statements separated by semicolons and stops at the first that fails, so a
// sabotage such as "DROP TABLE ...; CREATE TABLE ..." can be given in one string. A failure is
// recorded but does not end the calling test. SQLite allocates the message, so it is released
// here; sqlite3_free accepts the null left by a success.
void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error ? error : "?");
    }
    sqlite3_free(error);
}

// Reads the first column of each row as a 64-bit number. A NULL there throws from value(), so this
// suits key columns such as seq and not aggregates over a table that may be empty; number() below
// is for those.
std::vector<int64_t> seqs(sqlite3* db, const std::string& sql) {
    std::vector<int64_t> out;
    for (const auto& row : query(db, sql)) out.push_back(std::stoll(row.at(0).value()));
    return out;
}

// Answers 0 both when the query gives no row and when the first cell is NULL, as min(seq) is over
// an empty table. Where 0 would be a legitimate result, the caller cannot tell the cases apart.
int64_t number(sqlite3* db, const std::string& sql) {
    const auto rows = query(db, sql);
    return rows.empty() || !rows[0].at(0) ? 0 : std::stoll(*rows[0][0]);
}

// Pages in the file less the pages on its free list, times the page size: 100 pages with 10 of
// them free give 90 * 16384 = 1,474,560 bytes. Deleting rows moves pages to the free list, so this
// figure falls although the file keeps its length, which is what the trimming tests need to
// observe.
int64_t usedBytes(sqlite3* db) {
    return (number(db, "PRAGMA page_count") - number(db, "PRAGMA freelist_count")) * number(db, "PRAGMA page_size");
}

// Newest part first. The position in this list is also the part's number in fts_part_rows: new
// entries go to events_fts, number 0, and a rotation moves the entries of each part one place
// further down the list.
const std::vector<std::string> parts = {"events_fts", "events_fts_1", "events_fts_2", "events_fts_3"};

// The row numbers a full-text word finds in all four parts, joined back to the live rows.
std::vector<int64_t> fullTextHits(sqlite3* db, const std::string& word) {
    // The parts keep entries for rows that have since been deleted from events, so their row
    // numbers are only candidates. The outer SELECT on events drops the dead ones, and IN makes a
    // number found in two parts count once.
    std::string unionOfParts;
    for (const auto& part : parts) {
        if (!unionOfParts.empty()) unionOfParts += " UNION ALL ";
        // The word is put in double quotes, which makes it a string to FTS5, so punctuation in it
        // is not taken for query syntax. There is no star after it: this finds the whole word,
        // while the store's own word search also accepts a longer word that begins with the term.
        unionOfParts += fmt::format("SELECT rowid FROM {} WHERE {} MATCH '\"{}\"'", part, part, word);
    }
    return seqs(db, "SELECT seq FROM events WHERE seq IN (" + unionOfParts + ") ORDER BY seq");
}

// The rows a part indexes, from the part's own entries (a row without a word has none).
std::vector<int64_t> partRows(sqlite3* db, const std::string& part) {
    // An fts5vocab table of the instance type lists one line for each occurrence of a term, with
    // the row it came from, so DISTINCT doc gives the indexed rows straight from the index and
    // without reading events. It is made in temp, leaving the store's own schema untouched, which
    // is why the database main has to be named. IF NOT EXISTS lets one connection ask about the
    // same part repeatedly.
    exec(db, fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS temp.{}_entries USING fts5vocab(main, {}, instance)", part,
                         part));
    return seqs(db, fmt::format("SELECT DISTINCT doc FROM temp.{}_entries ORDER BY doc", part));
}

// Every statement a connection starts, as written (SQLite's statement trace).
class StatementTrace {
public:
    // Hands its own address to SQLite as the callback's context, so the object must stay where it
    // was constructed for as long as the trace is on. A connection has one trace callback, and a
    // second trace on the same connection would replace the first.
    explicit StatementTrace(sqlite3* db) : db_(db) {
        sqlite3_trace_v2(
            db, SQLITE_TRACE_STMT,
            [](unsigned, void* self, void*, void* text) {
                const std::string sql = static_cast<const char*>(text);
                // SQLite announces the start of a trigger with a text beginning with "--". Those
                // are left out, so the list holds statements and can be compared with exact
                // expectations even when a test has added triggers.
                if (!sql.starts_with("--")) static_cast<StatementTrace*>(self)->sql.push_back(sql);
                return 0;
            },
            this);
    }
    // An empty mask and a null callback switch tracing off. This has to happen while the
    // connection is still open, so a trace is declared after the store it watches and is destroyed
    // before it.
    ~StatementTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    std::vector<std::string> sql;

private:
    sqlite3* db_;
};

// The fixed time ends in a quarter second, which a double represents exactly, so the stored value
// is exactly 1700000000250000 microseconds. Fields not set here keep the defaults of LogRow, and
// s0 stays without a value unless given, which is stored as NULL.
LogRow makeRow(std::string message, std::optional<std::string> s0 = std::nullopt) {
    LogRow row;
    row.timestamp = 1'700'000'000.25;
    row.level = LumivaneLogLevel::Info;
    row.message = std::move(message);
    row.s0 = std::move(s0);
    return row;
}

// The text of row i is "row{i} word{i % 97}" followed by the padding, which counts as one more
// word. Written first into an empty store, row i gets the number i + 1, so "row4" is row 5 and
// "word96" falls on rows 97, 194 and so on. A later batch passes the count already written as
// `from` to keep that relation, and a larger padding makes the rows heavier.
std::vector<LogRow> numberedRows(int count, int from = 0, size_t padding = 40) {
    std::vector<LogRow> rows;
    rows.reserve(count);
    for (int i = from; i < from + count; ++i) {
        rows.push_back(makeRow(fmt::format("row{} word{} {}", i, i % 97, std::string(padding, 'x')),
                               fmt::format("com.example.sub{}", i % 7)));
    }
    return rows;
}

// matchCase is off unless asked for. The same node is also run on stores opened without FTS5,
// where the read turns it into a LIKE on the message, so one query can be compared between both
// ways of searching.
QueryNode ftsTerm(std::string raw, bool matchCase = false) {
    return QueryNode::fullText({.raw = std::move(raw), .mode = FullTextMode::fts(), .matchCase = matchCase});
}
// The value is left out for operators that compare with nothing, such as isNullOrEmpty.
QueryNode fieldIs(StoreColumn column, FieldOp op, std::optional<Bind> value = std::nullopt) {
    return QueryNode::field({.column = column, .op = op, .value = std::move(value)});
}
QueryNode contextIs(std::string key, std::string value) {
    return QueryNode::context({.key = std::move(key), .value = std::move(value), .match = ContextMatch::json});
}

/// The failure of a read; none (code 0) when it succeeded.
template <class T>
StoreError errorOf(const StoreRead<T>& read) {
    return read ? StoreError{} : read.error();
}

// Google Test builds a new fixture for each test, so each gets a folder, a store path and a log
// recorder of its own. The members depend on their order: path is computed from dir, and because
// members are destroyed in reverse, the folder goes last.
class EventStoreTest : public ::testing::Test {
protected:
    // Turns a failed open into a null pointer, for tests that only need a store. Tests about the
    // failure itself call EventStore::open directly to see the error. With create false this opens
    // a further connection to a file that exists, and many tests use it as the second reader or
    // writer. The file opened is whatever `path` holds at the time, which some tests change.
    std::shared_ptr<EventStore> open(bool create = true, EventStore::ForcedFallbacks forced = {},
                                     const SourceDescriptor& descriptor = SourceDescriptor::console()) {
        return EventStore::open(path, create, descriptor, forced).value_or(nullptr);
    }
    std::shared_ptr<EventStore> openOrFail(EventStore::ForcedFallbacks forced = {}) {
        // Records the failure but still returns the null pointer, since ADD_FAILURE does not leave
        // the function that called this one. A test that should stop there asserts on the result.
        auto store = open(true, forced);
        if (!store) ADD_FAILURE() << "could not open " << path;
        return store;
    }
    // Zeros in a side table, to bring the file's used bytes to about `total`.
    static void padTo(EventStore& store, int64_t total) {
        // The padding lives in a table of its own, so trimming cannot delete it, yet it counts in
        // the used bytes and thereby in the average size of a row. Padding a store of 999 rows to
        // 3,000,000 bytes makes each row look about 3003 bytes large. That is how a test steers
        // the sizes trimming calculates with, without writing millions of bytes of messages. A
        // store already above the total is left as it is.
        exec(connectionOf(store), "CREATE TABLE IF NOT EXISTS pad(b BLOB)");
        const int64_t missing = total - usedBytes(connectionOf(store));
        if (missing > 0) exec(connectionOf(store), fmt::format("INSERT INTO pad VALUES(zeroblob({}))", missing));
    }

    TestSupport::TempDir dir;
    std::string path = dir.file("store.sqlite");
    SystemLog::Recorder log;
};

// ---- opening and schema ------------------------------------------------------------------

TEST_F(EventStoreTest, CreatesTheSharedFileFormatForEachBuiltInDescriptor) {
    // The parts are external-content tables: content='events' means that they hold index entries
    // while the text stays in events. Deleting a row from events therefore does not remove its
    // entry, which is why searches join back to the live rows and why emptied parts need a step of
    // their own.
    const std::string partText =
        " USING fts5(message, content='events', content_rowid='seq', tokenize='unicode61', columnsize=0)";
    for (const SourceDescriptor* descriptor :
         {&SourceDescriptor::console(), &SourceDescriptor::dlt(), &SourceDescriptor::logcat()}) {
        SCOPED_TRACE(descriptor->id);
        // One file per descriptor, since the field indexes made depend on the descriptor. open()
        // reads the member, so it has to be changed before the call.
        path = dir.file(descriptor->id + ".sqlite");
        auto store = open(true, {}, *descriptor);
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->ftsAvailable());
        EXPECT_TRUE(store->jsonAvailable());
        EXPECT_EQ(store->reader().generation().value(), 0);

        // Indexes that SQLite makes by itself have no SQL text and are filtered out. Reading the
        // map with [] gives an empty string for a missing name, so an absent table shows up as a
        // failed comparison and not as an exception.
        std::map<std::string, std::string> schema;
        for (const auto& row :
             query(connectionOf(*store), "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL")) {
            schema[*row[0]] = *row[1];
        }
        // SQLite keeps each statement without "IF NOT EXISTS" and without its semicolon.
        EXPECT_EQ(schema["events"], "CREATE TABLE events(\n"
                                    "  seq INTEGER PRIMARY KEY,\n"
                                    "  ts INTEGER NOT NULL, level INTEGER NOT NULL,\n"
                                    "  s0 TEXT, s1 TEXT, s2 TEXT, s3 TEXT, s4 TEXT, s5 TEXT, s6 TEXT, s7 TEXT,\n"
                                    "  message TEXT, ctx TEXT\n"
                                    ")");
        for (const auto& part : parts) EXPECT_EQ(schema[part], "CREATE VIRTUAL TABLE " + part + partText);
        EXPECT_EQ(
            schema["fts_part_rows"],
            "CREATE TABLE fts_part_rows(part INTEGER PRIMARY KEY, first INTEGER NOT NULL, last INTEGER NOT NULL)");
        EXPECT_EQ(schema["ctx_rows"], "CREATE INDEX ctx_rows ON events(seq) WHERE ctx IS NOT NULL");

        std::vector<std::string> indexes;
        // The underscore is a wildcard for LIKE, so it is escaped to match names that literally
        // begin with "i_". The rows come in order of creation, and the comparison below thus also
        // fixes that the field indexes are made in the order of the descriptor's indexedColumns().
        for (const auto& row : query(connectionOf(*store), "SELECT name, sql FROM sqlite_master WHERE type='index' AND "
                                                           "name LIKE 'i\\_%' ESCAPE '\\' ORDER BY rowid")) {
            const std::string column = row[0]->substr(2);
            EXPECT_EQ(*row[1], "CREATE INDEX " + *row[0] + " ON events(" + column + ", seq)");
            indexes.push_back(*row[0]);
        }
        std::vector<std::string> expected;
        for (const auto& column : descriptor->indexedColumns()) expected.push_back("i_" + column.sql());
        EXPECT_EQ(indexes, expected);
        EXPECT_EQ(*query(connectionOf(*store), "PRAGMA journal_mode")[0][0], "wal");
        // In SQLite's numbering a synchronous value of 0 is OFF and a temp_store value of 2 is
        // MEMORY. Both belong to a connection and not to the file, so they have to be read on the
        // store's own connection, whereas the WAL journal mode and the page size are kept in the
        // file.
        EXPECT_EQ(number(connectionOf(*store), "PRAGMA synchronous"), 0);
        EXPECT_EQ(number(connectionOf(*store), "PRAGMA temp_store"), 2);
        EXPECT_EQ(number(connectionOf(*store), "PRAGMA page_size"), 16384);
    }
    EXPECT_EQ(SourceDescriptor::console().indexedColumns().size(), 3u);  // i_s0, i_s1, i_level
    EXPECT_TRUE(log.entries().empty());
}

// Three ways in which SQLite cannot open a file, each ending in the same error. SQLite creates a
// missing file when allowed to, but not a missing folder, so the second case fails in spite of
// create. The checks at the end make sure the attempts left neither a file nor a folder behind.
TEST_F(EventStoreTest, OpeningFailsWithoutCreatingAnything) {
    struct Case {
        std::string name;
        std::string path;
        bool create;
    };
    std::filesystem::create_directory(dir.file("folder"));
    const std::vector<Case> cases = {
        {"missing file without create", dir.file("missing.sqlite"), false},
        {"missing folder", dir.file("nowhere/store.sqlite"), true},
        {"a folder", dir.file("folder"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure is SQLite's, with its code and words, and names the file.
        const auto opened = EventStore::open(c.path, c.create, SourceDescriptor::console());
        ASSERT_FALSE(opened.has_value());
        // The low byte of an extended result is its primary code. Opening a folder may give
        // SQLITE_CANTOPEN_ISDIR, which is 526, and 526 & 0xff is 14, SQLITE_CANTOPEN.
        EXPECT_EQ(opened.error().code & 0xff, SQLITE_CANTOPEN);
        EXPECT_EQ(opened.error().reading, "opening " + c.path);
        EXPECT_EQ(opened.error().text, "unable to open database file");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.sqlite")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
}

// A store whose tables cannot be made never opens: it opened without them, and every read then
// failed or answered as if the store were empty.
TEST_F(EventStoreTest, AStoreWhoseTablesCannotBeMadeDoesNotOpen) {
    // The first file is 4096 bytes without SQLite's header, which SQLite notices when it first
    // reads the file. In the second, the name of the index ctx_rows belongs to a table; IF NOT
    // EXISTS passes over an index that already exists but not over a table of that name, so the
    // schema cannot be completed.
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        int code;
        std::string text;
    } cases[] = {
        {"not a store", [](const std::string& file) { std::ofstream(file) << std::string(4096, 'x'); }, SQLITE_NOTADB,
         "file is not a database"},
        {"a name of the schema taken by a table",
         [](const std::string& file) {
             sqlite3* raw = nullptr;
             ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
             exec(raw, "CREATE TABLE ctx_rows(x)");
             sqlite3_close(raw);
         },
         SQLITE_ERROR, "there is already a table named ctx_rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::string(c.name) + ".sqlite");
        // An ASSERT inside one of these functions leaves that function alone and not the test, so
        // the open below runs even after a failed preparation and then reports its own mismatch.
        c.make(file);
        const auto opened = EventStore::open(file, true, SourceDescriptor::console());
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().code, c.code);
        EXPECT_EQ(opened.error().reading, "opening " + file);
        EXPECT_EQ(opened.error().text, c.text);
        EXPECT_TRUE(log.entries().empty()) << "the caller reports what it is answered";
    }
}

// The first store is a temporary that is released at the end of its statement, so the loop opens a
// file written earlier and not a store still in use. The word "row1" stands in the second row
// because the texts count from 0 and the row numbers from 1.
TEST_F(EventStoreTest, OpeningAnExistingStoreKeepsItsRowsWhetherCreatingOrNot) {
    openOrFail()->writer().insert(numberedRows(3));
    for (const bool create : {true, false}) {
        auto again = open(create);
        ASSERT_TRUE(again);
        EXPECT_EQ(number(connectionOf(*again), "SELECT count(*) FROM events"), 3);
        EXPECT_EQ(fullTextHits(connectionOf(*again), "row1"), std::vector<int64_t>{2});
    }
}

// The file is made with plain SQLite and given an unrelated table, so it is a valid database
// without the store's schema. Opening it without create succeeds and adds nothing; the missing
// table shows when the insert prepares its statement, and the error says how many rows were lost.
TEST_F(EventStoreTest, WithoutCreateNoSchemaIsMadeAndWritesAreDroppedWithAMessage) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    exec(raw, "CREATE TABLE unrelated(x)");
    sqlite3_close(raw);

    auto store = open(false);
    ASSERT_TRUE(store);
    EXPECT_EQ(number(connectionOf(*store), "SELECT count(*) FROM sqlite_master WHERE name='events'"), 0);
    const auto written = store->writer().insert(numberedRows(2));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, SQLITE_ERROR);
    EXPECT_EQ(written.error().text, "insert: statement unavailable, dropped 2 rows: no such table: events");
    // The caller reports it: the store logs nothing of what it answers.
    EXPECT_TRUE(log.matching("insert:").empty());
}

// Two fields claim the same slot, both indexed, which validationError() refuses. One
// FieldDescriptor is changed between the two push_back calls, each of which stores a copy. The
// descriptor is reported in the log and not as a failed open, and rows can still be written.
TEST_F(EventStoreTest, AnInvalidDescriptorIsLoggedAndTheStoreStillWorks) {
    SourceDescriptor twice{.id = "twice", .displayName = "Twice", .fields = {}, .display = {}, .appFieldName = {}};
    FieldDescriptor field;
    field.column = StoreColumn::slot(0);
    field.indexed = true;
    field.name = "a";
    twice.fields.push_back(field);
    field.name = "b";
    twice.fields.push_back(field);
    ASSERT_TRUE(twice.validationError());

    auto store = EventStore::open(path, true, twice).value_or(nullptr);
    ASSERT_TRUE(store);
    const auto lines = log.matching("invalid SourceDescriptor");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "invalid SourceDescriptor 'twice': " + *twice.validationError());
    store->writer().insert(numberedRows(1));
    EXPECT_EQ(number(connectionOf(*store), "SELECT count(*) FROM events"), 1);
}

// The forced fallbacks switch FTS5 and JSON1 off for one store, so the paths used with an SQLite
// built without them run on a library that has them. The count of tables named events_fts% also
// covers the tables FTS5 makes for its own data, so 0 means no part was made at all.
TEST_F(EventStoreTest, ForcedFallbacksBehaveLikeALibraryWithoutTheExtensions) {
    auto store = openOrFail({.withoutFts = true, .withoutJson = true});
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->ftsAvailable());
    EXPECT_FALSE(store->jsonAvailable());
    EXPECT_EQ(number(connectionOf(*store), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'events_fts%'"), 0);
    store->writer().insert(numberedRows(2));
    EXPECT_EQ(number(connectionOf(*store), "SELECT count(*) FROM events"), 2);

    // A file whose make stopped after its first table is made whole again without FTS5 too.
    EXPECT_EQ(store->makeWhole(), false);
    // makeWhole answered false on the complete file. After this drop it answers true, so its
    // result tells whether anything had to be made.
    exec(connectionOf(*store), "DROP TABLE event_time_blocks");
    EXPECT_EQ(store->makeWhole(), true);
    EXPECT_EQ(number(connectionOf(*store), "SELECT count(*) FROM sqlite_master WHERE name = 'event_time_blocks'"), 1);

    // A connection that has FTS5 writes into that file without entries, and can still clear it.
    auto later = open(false);
    ASSERT_TRUE(later->ftsAvailable());
    later->writer().insert(numberedRows(1));
    EXPECT_EQ(number(connectionOf(*later), "SELECT count(*) FROM events"), 3);
    // There are no parts to empty in this file, so the clear must find out which ones exist before
    // it sends them a command. The generation goes from 0 to 1 all the same.
    later->writer().clear();
    EXPECT_EQ(number(connectionOf(*later), "SELECT count(*) FROM events"), 0);
    EXPECT_EQ(later->reader().generation().value(), 1);
    EXPECT_TRUE(log.matching("failed").empty());
}

// ---- writing -----------------------------------------------------------------------------

TEST_F(EventStoreTest, InsertStoresEachColumnAsTheFileFormatSays) {
    // Times are stored as whole microseconds in a signed 64-bit integer. A value that is not a
    // number becomes 0 and one beyond the range becomes the nearest limit; converting such a
    // double directly would be undefined behaviour in C++.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        LogRow row;
        Cell ts, level, s0, s7, message, ctx;
    };
    LogRow full = makeRow("hello world", "com.example");
    full.level = LumivaneLogLevel::Fatal;
    full.s7 = "last";
    // The pairs are given with user first, but the stored JSON has quote first: the keys are
    // written in sorted order, so equal contexts give equal text. Quotation marks and backslashes
    // in a value are escaped.
    full.ctx = RowContext{{"user", "ann"}, {"quote", "a \"b\"\\c"}};
    LogRow emptyCtx = makeRow("m");
    emptyCtx.ctx = RowContext{};
    auto at = [](double seconds) {
        LogRow row = makeRow("t");
        row.timestamp = seconds;
        return row;
    };
    // Each case gives a row and the text expected in seven columns, the first of them the row
    // number taken from the case's position. For example 0.0000014 seconds is 1.4 microseconds and
    // is stored as 1. The message with a NUL is built with its length of 12 bytes, since a plain
    // literal would already end at the NUL and test nothing.
    const std::vector<Case> cases = {
        {"all columns", full, "1700000000250000", "5", "com.example", "last", "hello world",
         R"({"quote":"a \"b\"\\c","user":"ann"})"},
        {"no context", makeRow("m"), "1700000000250000", "2", std::nullopt, std::nullopt, "m", std::nullopt},
        {"empty context", emptyCtx, "1700000000250000", "2", std::nullopt, std::nullopt, "m", std::nullopt},
        {"half rounds up", at(0.0012345), "1235", "2", std::nullopt, std::nullopt, "t", std::nullopt},
        {"negative half rounds down", at(-0.0012345), "-1235", "2", std::nullopt, std::nullopt, "t", std::nullopt},
        {"below half", at(0.0000014), "1", "2", std::nullopt, std::nullopt, "t", std::nullopt},
        {"not a number", at(nan), "0", "2", std::nullopt, std::nullopt, "t", std::nullopt},
        {"too late", at(inf), "9223372036854775807", "2", std::nullopt, std::nullopt, "t", std::nullopt},
        {"too early", at(-1e300), "-9223372036854775808", "2", std::nullopt, std::nullopt, "t", std::nullopt},
        {"NUL in message", makeRow(std::string("before\0after", 12)), "1700000000250000", "2", std::nullopt,
         std::nullopt, "before", std::nullopt},
    };
    // The rounding cases depend on 1234.5 being reached exactly. If the product came out a little
    // above or below the half, the case would pass or fail for reasons of floating point and say
    // nothing about how ties are rounded. Here 1234.5 goes to 1235 and -1234.5 to -1235, away from
    // zero.
    ASSERT_EQ(0.0012345 * 1'000'000.0, 1234.5);
    auto store = openOrFail();
    std::vector<LogRow> rows;
    for (const auto& c : cases) rows.push_back(c.row);
    store->writer().insert(rows);

    const Table stored = query(connectionOf(*store), "SELECT seq,ts,level,s0,s7,message,ctx FROM events ORDER BY seq");
    ASSERT_EQ(stored.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored[i], (std::vector<Cell>{std::to_string(i + 1), c.ts, c.level, c.s0, c.s7, c.message, c.ctx}));
    }
    // The message is indexed as stored: up to the NUL.
    EXPECT_EQ(fullTextHits(connectionOf(*store), "before"), std::vector<int64_t>{10});
    EXPECT_TRUE(fullTextHits(connectionOf(*store), "after").empty());
    EXPECT_EQ(fullTextHits(connectionOf(*store), "hello"), std::vector<int64_t>{1});
    EXPECT_TRUE(log.entries().empty());
}

// The trace gives the text of statements with their placeholders, not the bound values, so whole
// lists can be compared. The list also fixes the order: a row goes in before its full-text entry,
// and the time block and the row range of the part are written once at the end of the batch,
// inside the same transaction as the rows.
TEST_F(EventStoreTest, BatchesRunInOneTransactionAndAnEmptyBatchRunsNothing) {
    auto store = openOrFail();
    StatementTrace trace(connectionOf(*store));
    store->writer().insert({});
    EXPECT_TRUE(trace.sql.empty());

    store->writer().insert(numberedRows(2));
    const std::string row = "INSERT INTO events(ts,level,s0,s1,s2,s3,s4,s5,s6,s7,message,ctx) "
                            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";
    const std::string entry = "INSERT INTO events_fts(rowid, message) VALUES(?,?)";
    const std::string times = "INSERT INTO event_time_blocks(block, oldest, newest) VALUES(?1, ?2, ?3) ON "
                              "CONFLICT(block) DO UPDATE SET oldest = min(oldest, excluded.oldest), newest = "
                              "max(newest, excluded.newest)";
    const std::string partRange =
        "INSERT INTO fts_part_rows(part, first, last) VALUES(?3, ?1, ?2) ON CONFLICT(part) DO UPDATE SET first = "
        "min(first, excluded.first), last = max(last, excluded.last)";
    EXPECT_EQ(trace.sql, (std::vector<std::string>{"BEGIN;", row, entry, row, entry, times, partRange, "COMMIT;"}));
    EXPECT_EQ(partRows(connectionOf(*store), "events_fts"), (std::vector<int64_t>{1, 2}));
    // The two rows were indexed into part 0, which now covers rows 1 to 2. The statement's ON
    // CONFLICT widens that range with later batches.
    EXPECT_EQ(query(connectionOf(*store), "SELECT part, first, last FROM fts_part_rows"), (Table{{"0", "1", "2"}}));
}

// Between begin() and commit() one transaction holds many batches, and a savepoint around each
// lets a failing batch be undone alone. The trigger makes a chosen message fail, the second
// connection shows what is committed, and the trace counts the savepoints: three for three
// batches, with one rolled back.
TEST_F(EventStoreTest, InsideBeginEachBatchIsASavepointAndAFailedOneKeepsTheOthers) {
    auto store = openOrFail();
    exec(connectionOf(*store), "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.message LIKE '%boom%' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto reader = open(false);
    ASSERT_TRUE(reader);
    StatementTrace trace(connectionOf(*store));
    ASSERT_TRUE(store->writer().begin());
    EXPECT_TRUE(store->writer().begin());  // already in it: nothing more
    EXPECT_TRUE(store->writer().insert(numberedRows(2)));
    // These are the texts row2 to row4, and the middle one is refused. Its neighbours are dropped
    // with it, since a batch is written whole or not at all: the error counts three rows although
    // one was at fault.
    auto failing = numberedRows(3, 2);
    failing[1].message = "boom";
    const auto failed = store->writer().insert(failing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(),
              (StoreError{SQLITE_CONSTRAINT_TRIGGER, "", "insert: write failed, dropped 3 rows: refused"}));
    // The text is row5 but the row number is 3. The rolled-back batch used up no numbers, because
    // SQLite continues from the largest one in the table, which is why the rows read below are 1,
    // 2 and 3 without a gap.
    EXPECT_TRUE(store->writer().insert(numberedRows(1, 5)));
    EXPECT_EQ(reader->reader().count().value(), 0);  // nothing is seen before the commit
    ASSERT_TRUE(store->writer().commit());
    EXPECT_TRUE(store->writer().commit());  // none open: nothing to do
    EXPECT_EQ(seqs(connectionOf(*reader), "SELECT seq FROM events"), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(partRows(connectionOf(*reader), "events_fts"), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(readValueOf(*reader, "SELECT count(*) FROM events WHERE message LIKE 'row5 %'").value(), 1);
    // Either form of BEGIN counts, since the point is that the outer transaction is the only one
    // and that the second begin() added nothing to it.
    const auto started = std::count_if(trace.sql.begin(), trace.sql.end(), [](const std::string& sql) {
        return sql == "BEGIN;" || sql == "BEGIN IMMEDIATE;";
    });
    EXPECT_EQ(started, 1);
    EXPECT_EQ(std::count(trace.sql.begin(), trace.sql.end(), "SAVEPOINT batch;"), 3);
    EXPECT_EQ(std::count(trace.sql.begin(), trace.sql.end(), "ROLLBACK TO batch;"), 1);
    // The batches' rows enter the full-text index once, at the commit (a savepoint flushes the
    // index's pending terms, so indexing inside each batch made a segment per batch).
    EXPECT_EQ(std::count(trace.sql.begin(), trace.sql.end(), "INSERT INTO events_fts(rowid, message) VALUES(?,?)"), 0);
    const auto indexed = std::count_if(trace.sql.begin(), trace.sql.end(), [](const std::string& sql) {
        return sql.starts_with("INSERT INTO events_fts(rowid, message) SELECT");
    });
    EXPECT_EQ(indexed, 1);
}

// Rows written inside begin() and commit() are indexed in one step at the commit, from the range
// of rows the transaction added. The numbers follow from the counts: two rows before it, then rows
// 3 to 5, then 6 and 7. Each transaction must index its own rows and no earlier ones.
TEST_F(EventStoreTest, TransactionsIndexTheirOwnRowsOnceAndAnIndexFailureKeepsNoneOfThem) {
    auto store = openOrFail();
    store->writer().insert(numberedRows(2));  // written batch by batch, indexed as it goes
    const auto transaction = [&](int count, int from) {
        EXPECT_TRUE(store->writer().begin());
        EXPECT_TRUE(store->writer().insert(numberedRows(count, from)));
    };
    transaction(3, 2);
    // Not indexed before the commit, by this connection's own reads either.
    EXPECT_EQ(partRows(connectionOf(*store), "events_fts"), (std::vector<int64_t>{1, 2}));
    ASSERT_TRUE(store->writer().commit());
    transaction(2, 5);
    ASSERT_TRUE(store->writer().commit());
    EXPECT_EQ(partRows(connectionOf(*store), "events_fts"), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(fullTextHits(connectionOf(*store), "row4"), std::vector<int64_t>{5});
    EXPECT_EQ(fullTextHits(connectionOf(*store), "word6"), std::vector<int64_t>{7});
    const std::string padding(40, 'x');
    // This asks the part directly, without joining to the live rows. The 40 letters of padding are
    // a word that each of the seven rows holds, so the part must have an entry for each.
    EXPECT_EQ(readValueOf(*store, fmt::format("SELECT count(*) FROM events_fts WHERE events_fts MATCH '{}'", padding))
                  .value(),
              7);

    // A commit whose index write cannot run (here: the statement is refused as too long) keeps
    // none of the transaction's rows, rather than rows that no search would find.
    transaction(2, 7);
    // With statements limited to 60 bytes, the long INSERT ... SELECT that indexes the rows is
    // refused, while a short one such as ROLLBACK still fits. The limit belongs to the connection
    // and is raised again before the reads below, which are longer than 60 bytes themselves.
    sqlite3_limit(connectionOf(*store), SQLITE_LIMIT_SQL_LENGTH, 60);
    const auto committed = store->writer().commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error(), (StoreError{SQLITE_TOOBIG, "", "statement too long"}));
    EXPECT_FALSE(store->inTransaction());
    sqlite3_limit(connectionOf(*store), SQLITE_LIMIT_SQL_LENGTH, 1'000'000);
    // Nine rows had been inserted by then, and the two of the failed transaction are gone from the
    // table as well as from the index.
    EXPECT_EQ(store->reader().count(), 7);
    EXPECT_EQ(partRows(connectionOf(*store), "events_fts"), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}));
}

// Rows holding a field are counted only up to the bound asked, so that a look at whether a large
// store has enough of them stops there; a row with an empty value holds one, a row without none.
TEST_F(EventStoreTest, RowsHoldingAFieldAreCountedUpToTheBoundAsked) {
    auto store = openOrFail();
    std::vector<LogRow> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(makeRow(fmt::format("row{}", i), i % 2 == 0 ? "tag" : ""));
    rows.push_back(makeRow("bare"));
    rows.push_back(makeRow("bare"));
    ASSERT_TRUE(store->writer().insert(rows));
    // Ten rows have a value in s0, five of them an empty one, and the two "bare" rows have none,
    // so a bound of 100 gives 10 and a bound of 4 stops at 4. No row has s1, and all twelve have a
    // message. A bound of 0 counts nothing.
    const struct {
        StoreColumn column;
        int64_t atMost;
        int64_t counted;
    } cases[] = {
        {StoreColumn::slot(0), 100, 10}, {StoreColumn::slot(0), 10, 10}, {StoreColumn::slot(0), 4, 4},
        {StoreColumn::slot(0), 0, 0},    {StoreColumn::slot(1), 100, 0}, {StoreColumn::message(), 100, 12},
    };
    const auto inert = EventStore::inert(SourceDescriptor::console());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column.sql() + " at most " + std::to_string(c.atMost));
        EXPECT_EQ(store->reader().countHolding(c.column, c.atMost).value(), c.counted);
        EXPECT_EQ(inert->reader().countHolding(c.column, c.atMost).value(), 0);
    }
}

TEST_F(EventStoreTest, TheOldestAndNewestTimesAreKeptExactThroughWritesTrimsAndClearing) {
    auto store = openOrFail();
    // Checks the three reads of the kept times against one expected span, and the newest time once
    // more against a scan of the rows. An empty store has no span: the newest time is then 0, the
    // oldest bound has no value, and max(ts) is NULL, which reads as 0 as well.
    const auto check = [&](std::optional<EventStore::TimeSpan> times) {
        EXPECT_EQ(store->reader().retainedTimes().value(), times);
        EXPECT_EQ(store->reader().newestTimestamp().value(), times ? times->newest : 0);
        EXPECT_EQ(store->reader().oldestTimestampBound().value(), times ? std::optional(times->oldest) : std::nullopt);
        EXPECT_EQ(store->reader().newestTimestamp().value(), readValueOf(*store, "SELECT max(ts) FROM events").value());
    };
    check(std::nullopt);
    const auto at = [](std::initializer_list<double> seconds) {
        std::vector<LogRow> rows;
        for (const double s : seconds) {
            rows.push_back(makeRow("at " + std::to_string(s)));
            rows.back().timestamp = s;
        }
        return rows;
    };
    // Rows 1 to 3 have the times 5, 9 and 2 seconds, and the next batch adds rows 4 and 5 with 7
    // and 3. Storage order and time order differ on purpose, so that trimming by row number can
    // remove the newest time as well as the oldest.
    store->writer().insert(at({5, 9, 2}));
    check(EventStore::TimeSpan{2'000'000, 9'000'000});
    store->writer().insert(at({7, 3}));
    check(EventStore::TimeSpan{2'000'000, 9'000'000});
    // The two oldest rows go, and with them the newest time: the next newest is found.
    ASSERT_EQ(store->trimmer().trimOldest(1, 2).value(), 3);
    // Rows 3, 4 and 5 remain with 2, 7 and 3 seconds. A cap of 1 byte asks for more than can go,
    // so the chunk decides how many rows are deleted, and the trim answers the number of the
    // oldest row left.
    check(EventStore::TimeSpan{2'000'000, 7'000'000});
    // The row of the oldest time goes: the next oldest is found.
    ASSERT_EQ(store->trimmer().trimOldest(1, 1).value(), 4);
    check(EventStore::TimeSpan{3'000'000, 7'000'000});
    store->writer().clear();
    check(std::nullopt);
    store->writer().insert(at({1}));
    check(EventStore::TimeSpan{1'000'000, 1'000'000});
}

// Rows whose times jump back (a device clock set back in the middle of a capture), in batches
// that cross the blocks of numbers the times are kept by, and trims that cut into a block: after
// each step the times are those a scan of the rows finds, read without one.
TEST_F(EventStoreTest, TimesOutOfOrderStayExactAcrossBlocksAndTrimsAndAreReadWithoutAScan) {
    auto store = openOrFail();
    // What the rows themselves say, to compare with the kept times. Both aggregates are NULL on an
    // empty table, which becomes no value.
    const auto scanned = [&]() -> std::optional<EventStore::TimeSpan> {
        const auto rows = query(connectionOf(*store), "SELECT min(ts), max(ts) FROM events");
        if (!rows.at(0).at(0)) return std::nullopt;
        return EventStore::TimeSpan{std::stoll(*rows[0][0]), std::stoll(*rows[0][1])};
    };
    // September's rows, then March's, then September's again: 10,000 rows in batches of 700.
    const double september = 1'788'000'000, march = 1'774'000'000;
    std::vector<LogRow> rows;
    for (int i = 0; i < 10'000; ++i) {
        rows.push_back(makeRow("row " + std::to_string(i)));
        // Each row is one second later than the one before, apart from the two jumps. The earliest
        // time is March plus 3000 seconds, 1,774,003,000, at row 3001, and the latest is September
        // plus 9999, 1,788,009,999, at the last row.
        rows.back().timestamp = (i < 3000 || i >= 9000 ? september : march) + i;
    }
    // Fourteen full batches make 9800 rows, and the last one has 200. The minimum keeps that last
    // subspan inside the vector, since a span reaching past its end is undefined.
    for (size_t from = 0; from < rows.size(); from += 700)
        ASSERT_TRUE(store->writer().insert(std::span(rows).subspan(from, std::min<size_t>(700, rows.size() - from))));
    EXPECT_EQ(store->reader().retainedTimes().value(), scanned());
    EXPECT_EQ(store->reader().retainedTimes().value(),
              (EventStore::TimeSpan{1'774'003'000'000'000, 1'788'009'999'000'000}));
    // Trims of 2500 rows: into the first block, past September's rows, across the second block.
    for (const int64_t firstKept : {2501, 5001, 7501}) {
        SCOPED_TRACE(firstKept);
        ASSERT_EQ(store->trimmer().trimOldest(1, 2500).value(), firstKept);
        EXPECT_EQ(store->reader().retainedTimes().value(), scanned());
    }
    // After 7500 rows are gone, row 7501 with March plus 7500 seconds is the earliest, while the
    // latest time is still that of the last row.
    EXPECT_EQ(store->reader().retainedTimes().value(),
              (EventStore::TimeSpan{1'774'007'500'000'000, 1'788'009'999'000'000}));

    StatementTrace trace(connectionOf(*store));
    ASSERT_TRUE(store->reader().retainedTimes());
    ASSERT_FALSE(trace.sql.empty());
    // The table of kept times is called event_time_blocks, which does not contain the text looked
    // for, so this matches a read of the rows and nothing else.
    for (const auto& sql : trace.sql) EXPECT_EQ(sql.find("FROM events"), std::string::npos) << sql;
}

// A file made before the times were kept: read by a scan while it has no place for them, and
// given them from its rows once its owner opens it.
TEST_F(EventStoreTest, AStoreMadeBeforeTheTimesWereKeptIsReadAndGetsThemFromItsRows) {
    {
        // The inner block closes this store before another connection opens the file. Its table of
        // times is dropped at the end, which leaves the file as one made without it.
        auto made = openOrFail();
        auto rows = numberedRows(3);
        rows[0].timestamp = 50;
        rows[1].timestamp = 10;
        rows[2].timestamp = 30;
        ASSERT_TRUE(made->writer().insert(rows));
        exec(connectionOf(*made), "DROP TABLE event_time_blocks;");
    }
    const EventStore::TimeSpan times{10'000'000, 50'000'000};
    auto reader = open(false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->reader().retainedTimes().value(), times);
    // Its writer stores and trims without them.
    auto more = numberedRows(1, 3);
    // The new row has the earliest time although it comes last. The trim then takes row 1 with 50
    // seconds, leaving 10, 30 and 5, so both ends of the span have changed and a value remembered
    // from before would show.
    more[0].timestamp = 5;
    ASSERT_TRUE(reader->writer().insert(more));
    ASSERT_EQ(reader->trimmer().trimOldest(1, 1).value(), 2);
    EXPECT_EQ(reader->reader().retainedTimes().value(), (EventStore::TimeSpan{5'000'000, 30'000'000}));
    reader->close();

    // Opened with create, the store makes the missing table and fills it from the three rows left.
    // They fall into block 0, with the same span as the scan gave.
    auto owner = openOrFail();
    EXPECT_EQ(query(connectionOf(*owner), "SELECT block, oldest, newest FROM event_time_blocks"),
              (Table{{"0", "5000000", "30000000"}}));
    EXPECT_EQ(owner->reader().retainedTimes().value(), (EventStore::TimeSpan{5'000'000, 30'000'000}));
}

// Each failure is tried with the bad row at several places in the batch, because a long batch
// writes its first rows in groups and the rest singly, and a failure must undo both. The sabotage
// comes from a second connection after the store has already written once, so the statements it
// has prepared meet a changed schema.
TEST_F(EventStoreTest, AFailedBatchLeavesNoRowAndTheNextBatchIsWritten) {
    struct Case {
        std::string name;
        std::string sabotage;  // run on a second connection before the batch
        std::string error;
        bool entriesReadable;
    };
    // The second case replaces the full-text table by an ordinary one whose CHECK refuses the
    // message, so the row goes in and its entry fails. An ordinary table has no full-text entries
    // to list, and for that reason entriesReadable is false there.
    const std::vector<Case> cases = {
        {"row insert fails",
         "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.message LIKE '%boom%' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "refused", true},
        {"full-text insert fails",
         "DROP TABLE events_fts; CREATE TABLE events_fts(message TEXT CHECK(message NOT LIKE '%boom%'))",
         "CHECK constraint failed: message NOT LIKE '%boom%'", false},
    };
    // The failing row among the last of a short batch, inside a batch's first group of rows
    // written by one statement, and after it among the rows written one by one.
    const struct { size_t rows, failing; } places[] = {{3, 2}, {40, 2}, {40, 35}};
    for (const auto& c : cases)
        for (const auto& place : places) {
            SCOPED_TRACE(c.name + ", row " + std::to_string(place.failing) + " of " + std::to_string(place.rows));
            std::filesystem::remove(path);
            auto store = openOrFail();
            store->writer().insert(numberedRows(1));
            {
                sqlite3* other = nullptr;
                ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
                exec(other, c.sabotage);
                sqlite3_close(other);
            }
            auto batch = numberedRows(static_cast<int>(place.rows), 1);
            batch[place.failing].message = "boom";
            const auto failed = store->writer().insert(batch);
            // Only the row written before the sabotage remains. Rows of the failed batch that had
            // gone in ahead of the bad one were rolled back with it.
            EXPECT_EQ(seqs(connectionOf(*store), "SELECT seq FROM events"), std::vector<int64_t>{1});
            if (c.entriesReadable) {
                EXPECT_EQ(partRows(connectionOf(*store), "events_fts"), std::vector<int64_t>{1});
            }
            ASSERT_FALSE(failed.has_value());
            EXPECT_EQ(failed.error().text,
                      fmt::format("insert: write failed, dropped {} rows: {}", place.rows, c.error));

            EXPECT_TRUE(store->writer().insert(numberedRows(2, 10)).has_value());
            // The next batch takes the numbers 2 and 3, which the failed batch had used before it
            // was rolled back, and its commit shows that no transaction was left open.
            EXPECT_EQ(seqs(connectionOf(*store), "SELECT seq FROM events"), (std::vector<int64_t>{1, 2, 3}));
            store->close();
            // The log and shared index are removed as well before the next round makes a new file
            // at the same path, so that nothing of this round's store is joined to it.
            std::filesystem::remove(path + "-wal");
            std::filesystem::remove(path + "-shm");
        }
}

// ---- clearing, generation, changes, snapshots -------------------------------------------

TEST_F(EventStoreTest, ClearEmptiesRowsAndPartsRestartsNumberingAndRaisesTheGeneration) {
    auto store = openOrFail();
    store->writer().insert(numberedRows(5));
    // Entries in every part, as after rotations.
    for (const auto& part : parts) {
        // Row 99 does not exist in events. Its entries stand for those left in older parts after
        // rotations and trims, which a clear has to remove even though no row points to them any
        // more.
        exec(connectionOf(*store), fmt::format("INSERT INTO {}(rowid, message) VALUES(99, 'old entry')", part));
    }
    StatementTrace trace(connectionOf(*store));
    store->writer().clear();
    // Leave out the look-ups of which parts exist.
    std::erase_if(trace.sql,
                  [](const std::string& sql) { return sql.starts_with("SELECT count(*) FROM sqlite_master"); });
    // The write lock is taken first, and everything up to the raised generation happens in one
    // transaction, so another connection sees either the old rows with the old generation or no
    // rows with the new one. 'delete-all' is FTS5's command for emptying an external-content table
    // without needing the old texts, which are already gone. The generation is the file's
    // user_version, read and then set to one more.
    EXPECT_EQ(trace.sql, (std::vector<std::string>{"BEGIN IMMEDIATE;", "DELETE FROM events;",
                                                   "DELETE FROM event_time_blocks;", "DELETE FROM fts_part_rows;",
                                                   "INSERT INTO events_fts(events_fts) VALUES('delete-all');",
                                                   "INSERT INTO events_fts_1(events_fts_1) VALUES('delete-all');",
                                                   "INSERT INTO events_fts_2(events_fts_2) VALUES('delete-all');",
                                                   "INSERT INTO events_fts_3(events_fts_3) VALUES('delete-all');",
                                                   "PRAGMA user_version", "PRAGMA user_version = 1;", "COMMIT;"}));
    EXPECT_EQ(number(connectionOf(*store), "SELECT count(*) FROM events"), 0);
    for (const auto& part : parts) EXPECT_TRUE(partRows(connectionOf(*store), part).empty()) << part;
    EXPECT_EQ(store->reader().generation().value(), 1);

    store->writer().insert(numberedRows(1));
    // With the table empty, SQLite numbers from 1 again. A row number alone therefore does not
    // identify a row across a clear, and readers compare the generation to notice that the numbers
    // started over.
    EXPECT_EQ(seqs(connectionOf(*store), "SELECT seq FROM events"), std::vector<int64_t>{1});
    store->writer().clear();
    EXPECT_EQ(store->reader().generation().value(), 2);
    EXPECT_TRUE(log.entries().empty());
}

// A clear that cannot be made says why and changes nothing: a statement that fails inside it,
// and another connection that holds the store's write lock (as another program would).
TEST_F(EventStoreTest, AFailedClearSaysWhyAndKeepsRowsAndGeneration) {
    // Two causes at different moments: the trigger fails a statement inside the clear's
    // transaction, and the held lock keeps that transaction from starting. In both the store must
    // answer SQLite's code and words and be ready for the next write.
    enum class Cause { failingDelete, lockHeldElsewhere };
    const struct {
        const char* name;
        Cause cause;
        int code;
        std::string text;
    } cases[] = {
        {"a delete that fails", Cause::failingDelete, SQLITE_CONSTRAINT_TRIGGER, "kept"},
        {"the lock held by another connection", Cause::lockHeldElsewhere, SQLITE_BUSY, "database is locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three files go, since a log left by the previous round next to a new store file
        // would belong to a different database.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        auto store = openOrFail();
        store->writer().insert(numberedRows(3));
        sqlite3_busy_timeout(connectionOf(*store), 0);  // the lock is not let go while this waits
        std::shared_ptr<EventStore> other;
        // In WAL mode an exclusive transaction still lets other connections read but holds the one
        // write lock, so the clear fails at its BEGIN. The second connection is kept in `other` so
        // that it lives, and holds the lock, until its COMMIT further down.
        if (c.cause == Cause::failingDelete)
            exec(connectionOf(*store),
                 "CREATE TRIGGER keep BEFORE DELETE ON events BEGIN SELECT RAISE(ABORT, 'kept'); END");
        else exec(connectionOf(*(other = open(false))), "BEGIN EXCLUSIVE;");

        const StoreWrite cleared = store->writer().clear();
        ASSERT_FALSE(cleared.has_value());
        EXPECT_EQ(cleared.error().code, c.code);
        EXPECT_EQ(cleared.error().text, c.text);
        EXPECT_TRUE(cleared.error().reading.empty()) << "a write, not a read";
        EXPECT_TRUE(log.matching("clear").empty()) << "the caller reports it";
        // The lock has to be released before the insert at the end, which would otherwise fail
        // with the same busy result.
        if (other) exec(connectionOf(*other), "COMMIT;");
        EXPECT_EQ(number(connectionOf(*store), "SELECT count(*) FROM events"), 3);
        EXPECT_EQ(partRows(connectionOf(*store), "events_fts").size(), 3u);
        EXPECT_EQ(store->reader().generation().value(), 0);
        // No transaction is left open: the next batch commits.
        ASSERT_TRUE(store->writer().insert(numberedRows(1)));
        EXPECT_EQ(number(connectionOf(*store), "SELECT count(*) FROM events"), 4);
    }
}

// A trim whose deletion cannot be made answers why, never "nothing deleted": its caller's store
// is still over the cap. Nothing of it stays (rows, time blocks, an open transaction).
TEST_F(EventStoreTest, AFailedTrimSaysWhyAndKeepsEveryRow) {
    // The three refusals strike at different points: while rows are deleted, while the time blocks
    // are deleted, and at the first write of a connection that may only read. In the second case
    // the rows deleted by the same trim have to come back.
    const struct {
        const char* name;
        const char* refusal;
        int code;
        std::string text;
    } cases[] = {
        {"a delete of rows that fails",
         "CREATE TRIGGER keep BEFORE DELETE ON events BEGIN SELECT RAISE(ABORT, 'kept'); END",
         SQLITE_CONSTRAINT_TRIGGER, "kept"},
        {"a delete of time blocks that fails",
         "CREATE TRIGGER keep BEFORE DELETE ON event_time_blocks BEGIN SELECT RAISE(ABORT, 'blocks kept'); END",
         SQLITE_CONSTRAINT_TRIGGER, "blocks kept"},
        {"a connection that may only read", "PRAGMA query_only=1", SQLITE_READONLY,
         "attempt to write a readonly database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        log.clear();
        // Without full-text parts no part turns over first: the deletion is what fails.
        auto store = openOrFail({.withoutFts = true});
        // The store is this large so that a trim of 5000 rows takes away whole time blocks. A
        // trigger on event_time_blocks fires when one of its rows is deleted, and a trim that
        // merely cut into a block would not set it off.
        ASSERT_TRUE(store->writer().insert(numberedRows(3 * 4096)));
        // Kept from before the refusal to compare afterwards: a trim that failed half-way could
        // leave the rows whole and the times wrong.
        const Table blocks = query(connectionOf(*store), "SELECT block, oldest, newest FROM event_time_blocks");
        exec(connectionOf(*store), c.refusal);

        // Both ways of trimming are tried one after the other on the same store, so the second
        // also runs after a failure and would suffer from a transaction the first had left open.
        for (const auto& trimmed : {store->trimmer().trimOldest(1, 5000), store->trimmer().trimToCap(1, 5000)}) {
            ASSERT_FALSE(trimmed.has_value());
            EXPECT_EQ(trimmed.error().code, c.code);
            EXPECT_EQ(trimmed.error().text, c.text);
            EXPECT_TRUE(trimmed.error().reading.empty()) << "a write, not a read";
        }
        EXPECT_TRUE(log.matching("trim").empty()) << "the caller reports it";
        EXPECT_EQ(number(connectionOf(*store), "SELECT min(seq) FROM events"), 1);
        EXPECT_EQ(query(connectionOf(*store), "SELECT block, oldest, newest FROM event_time_blocks"), blocks);
        EXPECT_FALSE(store->inTransaction());
        exec(connectionOf(*store), "PRAGMA query_only=0");
        exec(connectionOf(*store), "DROP TRIGGER IF EXISTS keep");
        EXPECT_EQ(store->trimmer().trimOldest(1, 5000).value(), 5001) << "the next trim deletes";
    }
}

// The change count moves when a different connection commits and stays the same for the
// connection's own commits, as SQLite's data_version does. A follower can therefore write and
// still use it to see whether somebody else did. Its value has a meaning only compared with an
// earlier one from the same connection.
TEST_F(EventStoreTest, ChangesAndGenerationAreSeenByOtherConnections) {
    auto writer = openOrFail();
    auto reader = open(false);
    ASSERT_TRUE(reader);
    const int64_t before = reader->reader().changes().value();
    EXPECT_NE(before, 0);
    reader->writer().insert(numberedRows(1));  // its own commit does not count
    EXPECT_EQ(reader->reader().changes().value(), before);
    writer->writer().insert(numberedRows(1));
    EXPECT_NE(reader->reader().changes().value(), before);
    writer->writer().clear();
    EXPECT_EQ(reader->reader().generation().value(), 1);
}

// The writer commits while the snapshot's body runs, which WAL permits. Both counts inside must be
// 2, and the count afterwards 5, so the three new rows were there all along and merely hidden by
// the snapshot.
TEST_F(EventStoreTest, SnapshotKeepsOneViewWhileAnotherConnectionWrites) {
    auto writer = openOrFail();
    auto reader = open(false);
    writer->writer().insert(numberedRows(2));
    const auto counts = reader->snapshot([&] {
        const int64_t first = readValueOf(*reader, "SELECT count(*) FROM events").value();
        writer->writer().insert(numberedRows(3));
        return std::pair(first, readValueOf(*reader, "SELECT count(*) FROM events").value());
    });
    EXPECT_EQ(counts, (std::pair<int64_t, int64_t>(2, 2)));
    EXPECT_EQ(readValueOf(*reader, "SELECT count(*) FROM events").value(), 5);

    // A snapshot inside another joins it: the inner one's end must not end the outer view.
    const auto nested = reader->snapshot([&] {
        const int64_t inner =
            reader->snapshot([&] { return readValueOf(*reader, "SELECT count(*) FROM events").value(); }).value();
        // This write comes after the inner snapshot has returned. Had its end closed the
        // transaction, the count that follows would see 6 rows; it still sees 5, and 6 appear once
        // the outer snapshot is over.
        writer->writer().insert(numberedRows(1));
        return std::pair(inner, readValueOf(*reader, "SELECT count(*) FROM events").value());
    });
    EXPECT_EQ(nested, (std::pair<int64_t, int64_t>(5, 5)));
    EXPECT_EQ(readValueOf(*reader, "SELECT count(*) FROM events").value(), 6);
}

// A window empties its store by deleting it and making it anew at the same path, while the
// capture's reader or a count of values may still be opening the old one. No connection may land
// half on each: every open and write succeeds, and the new store reads whole.
TEST_F(EventStoreTest, AStoreMadeAnewAtItsPathWhileOtherThreadsOpenItStaysWhole) {
    // Guards the list of problems, which the two opening threads and the main thread all add to.
    std::mutex lock;
    std::vector<std::string> problems;
    // Three threads writing without pause may keep one of them from the write lock for the whole
    // busy wait on a slow (sanitizer) build: that is contention, not a store joined to another.
    const auto check = [&](const char* step, const auto& done) {
        // Answers whether the step succeeded, so that the callers can chain open, insert and read
        // and stop at the first that did not. A busy result, in its primary or an extended form,
        // counts as not done but is not added to the problems.
        if (done || (done.error().code & 0xff) == SQLITE_BUSY) return bool(done);
        const std::lock_guard guard(lock);
        problems.push_back(std::string(step) + ": " + done.error().message());
        return false;
    };
    std::atomic<bool> over{false};
    std::vector<std::thread> openers;
    for (int i = 0; i < 2; ++i) {
        openers.emplace_back([&] {
            const auto row = numberedRows(1);
            // The loop runs until the main thread sets the flag. The store is opened anew on each
            // pass and closed at its end, so opens and closes keep meeting the deletions of the
            // main loop.
            while (!over) {
                const auto store = EventStore::open(path, true, SourceDescriptor::console());
                if (check("other open", store) && check("other insert", (*store)->writer().insert(row)))
                    check("other read", (*store)->reader().maxSeq());
            }
        });
    }
    for (int round = 0; round < 100; ++round) {
        EventStore::removeFiles(path);
        const auto store = EventStore::open(path, true, SourceDescriptor::console());
        if (check("open", store) && check("insert", (*store)->writer().insert(numberedRows(3))))
            check("read", (*store)->reader().maxSeq());
        const std::lock_guard guard(lock);
        // The loop is left and the test goes on to its end, where the threads are joined.
        // Returning from here would destroy threads that can still be joined, and that ends the
        // whole program.
        if (!problems.empty()) break;
    }
    over = true;
    for (auto& opener : openers) opener.join();
    // No lock is needed for this look at the list, because both threads have been joined.
    EXPECT_EQ(problems, std::vector<std::string>{});
}

// What became of the file a connection opened is told without SQLite: gone, another file in its
// place, or cut short or written over, whatever SQLite's cache and log still hold of it.
TEST_F(EventStoreTest, TheFileAtTheStoresPathIsToldAgainstTheOneOpened) {
    using State = EventStore::FileState;
    // Each change is made behind the back of an open connection. The file written over keeps its
    // length and loses its first 16 bytes, the part where SQLite's header has its identifying
    // text; the one cut short has no bytes left at all.
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;
        State state;
    } cases[] = {
        {"untouched", [](const std::string&) {}, State::same},
        {"deleted", [](const std::string& at) { EventStore::removeFiles(at); }, State::missing},
        {"made anew",
         [](const std::string& at) {
             EventStore::removeFiles(at);
             ASSERT_TRUE(EventStore::open(at, true, SourceDescriptor::console()));
         },
         State::replaced},
        {"cut short", [](const std::string& at) { std::filesystem::resize_file(at, 0); }, State::damaged},
        {"written over",
         [](const std::string& at) {
             std::fstream file(at, std::ios::in | std::ios::out | std::ios::binary);
             file.write("this is no store", 16);
         },
         State::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventStore::removeFiles(path);
        auto store = openOrFail();
        ASSERT_TRUE(store->writer().insert(numberedRows(3)));
        // The identity has to be taken before the change, since it is what the later file is
        // compared with. The member function uses the one the store holds and the static function
        // uses this one, and both must come to the same state.
        const auto found = EventStore::identify(path);
        ASSERT_TRUE(found);
        c.change(path);
        EXPECT_EQ(store->fileState(), c.state);
        EXPECT_EQ(EventStore::fileState(path, *found), c.state);
        EXPECT_EQ(store->replaced(), c.state == State::replaced);
    }
    // An inert store has no file that could be lost, so it reports nothing wrong.
    EXPECT_EQ(EventStore::inert(SourceDescriptor::console())->fileState(), State::same);
    EXPECT_FALSE(EventStore::inert(SourceDescriptor::console())->replaced());
}

// The look at the file takes nothing from the connections of this process: on Linux, closing any
// descriptor of a file drops every lock the process holds on it, and another program's
// connection, finding the file unlocked as it closes, would delete the log and the shared index
// that this one still writes into.
TEST_F(EventStoreTest, LookingAtTheFileKeepsThisProcesssLocksOnIt) {
    auto store = openOrFail();
    ASSERT_TRUE(store->writer().insert(numberedRows(3)));
    const auto found = EventStore::identify(path);
    ASSERT_TRUE(found);
    const auto lockedElsewhere = [&] { return TestSupport::recordLockedElsewhere(path); };
    // Without a lock at the start, the same check at the end would say nothing about whether
    // looking had dropped it.
    ASSERT_TRUE(lockedElsewhere()) << "the connection holds no lock to keep";
    // The look is repeated because a lock dropped by one look would still be missing after the
    // next; one check after the loop covers them all.
    for (int look = 0; look < 3; ++look) {
        EXPECT_EQ(store->fileState(), EventStore::FileState::same);
        EXPECT_EQ(EventStore::fileState(path, *found), EventStore::FileState::same);
    }
    EXPECT_TRUE(lockedElsewhere());
    // A look at a damaged file keeps them too.
    std::filesystem::resize_file(path, 4096 + 100);
    // The 4196 bytes left are less than one page of 16384, so the file cannot be whole although
    // its header is still intact.
    EXPECT_EQ(EventStore::fileState(path, *found), EventStore::FileState::damaged);
    EXPECT_EQ(store->fileState(), EventStore::FileState::damaged);
    EXPECT_TRUE(lockedElsewhere());
}

// A store file that cannot be deleted (here a mount point) stays, and so do its log and shared
// index: the rows committed to the log are the store's until a checkpoint moves them.
TEST_F(EventStoreTest, AStoreThatCannotBeDeletedKeepsItsLog) {
    const std::string disk = dir.file("disk");
    std::filesystem::create_directory(disk);
    TestSupport::PrivateMount ownDisk(disk, "size=4m");
    // Mounting needs rights that not every machine grants. The test is then skipped with the
    // reason and not failed.
    if (ownDisk.refused()) GTEST_SKIP() << "no disk of the test's own: " << *ownDisk.refused();
    const std::string held = disk + "/held.sqlite";
    auto store = EventStore::open(held, /*create=*/true, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->writer().insert(numberedRows(3)));
    // The rows must still have a log next to the file, or there would be nothing for the removal
    // to leave in place.
    ASSERT_TRUE(std::filesystem::exists(held + "-wal"));
    // Binding the file onto itself makes it a mount point without changing its contents. Linux
    // refuses to unlink a mount point with EBUSY, even for a privileged user, whom file
    // permissions would not stop.
    ASSERT_EQ(::mount(held.c_str(), held.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(StoreFile::remove(held), EBUSY);
    EXPECT_TRUE(std::filesystem::exists(held + "-wal"));
    EXPECT_TRUE(std::filesystem::exists(held + "-shm"));
    ::umount2(held.c_str(), MNT_DETACH);
    // The binding is gone by now, so the store closes an ordinary file again. Reopening without
    // create must then find the three rows, and it could not if the log had been deleted while the
    // file stayed.
    store.reset();
    auto reopened = EventStore::open(held, /*create=*/false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->reader().count().value(), 3);
}

// The log counts toward the disk a store takes: held to its share of the cap, it is emptied once
// a reader that kept it from starting again has ended its statement; while the reader still
// reads, the writer gives up after its patience and tries again later.
TEST_F(EventStoreTest, TheLogIsHeldToAShareOfTheCapOnceReadersLetGo) {
    // For this cap the log may take 2,000,000 / 16 = 125,000 bytes. For a cap of 1,000,000,000 a
    // sixteenth would be 62,500,000, and the bound is instead 1000 pages, 16,384,000 bytes at the
    // page size of 16384.
    constexpr int64_t cap = 2'000'000;
    auto writer = openOrFail();
    ASSERT_TRUE(writer);
    const int64_t bound = writer->trimmer().logBound(cap).value();
    EXPECT_EQ(bound, cap / 16);
    EXPECT_EQ(writer->trimmer().logBound(1'000'000'000).value(),
              1000 * readValueOf(*writer, "PRAGMA page_size").value());
    ASSERT_TRUE(writer->trimmer().boundLog(cap, std::chrono::milliseconds(0)));
    EXPECT_EQ(readValueOf(*writer, "PRAGMA journal_size_limit").value(), bound);
    const auto logBytes = [&] { return static_cast<int64_t>(std::filesystem::file_size(path + "-wal")); };

    // A reader inside a read transaction keeps every frame after its snapshot.
    auto reader = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(reader);
    // BEGIN alone does not fix a view: in SQLite a plain transaction takes its snapshot at the
    // first read. The count on the next line is what pins the empty store, and leaving it out
    // would let the log be reused.
    exec(connectionOf(*reader), "BEGIN");
    ASSERT_EQ(reader->reader().count().value(), 0);
    // Each of the 40 batches is a commit of its own with more than 20,000 bytes of text, so the
    // log grows well past the bound while the reader keeps it from starting over.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(writer->writer().insert(numberedRows(100, i * 100, 200)));
    ASSERT_GT(logBytes(), bound);
    // Being unable to empty the log is not an error: the call succeeds, leaves the log alone, and
    // is expected to be made again later. With a patience of 0 it does not wait for the reader.
    EXPECT_TRUE(writer->trimmer().boundLog(cap, std::chrono::milliseconds(0)));
    EXPECT_GT(logBytes(), bound) << "the log was emptied under a reader that reads it";
    EXPECT_EQ(reader->reader().count().value(), 0);

    exec(connectionOf(*reader), "COMMIT");
    EXPECT_TRUE(writer->trimmer().boundLog(cap, std::chrono::milliseconds(0)));
    EXPECT_LE(logBytes(), bound);
    // The same reader now sees all 4000 rows, which have moved from the log into the file and were
    // not lost when the log was emptied.
    EXPECT_EQ(reader->reader().count().value(), 4000);
}

// A clear leaves the deleted rows' pages free in the file and writes about as many again into the
// log; compacting gives both back, keeps the generation, and the store takes and finds rows as
// before. A read another connection keeps open holds the log: nothing of it goes, nor any row.
TEST_F(EventStoreTest, ACompactedStoreGivesBackWhatAClearLeftAndKeepsWorking) {
    auto store = openOrFail();
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(store->writer().insert(numberedRows(500, i * 500, 200)));
    // Moves the written pages from the log into the file first, so that the size taken below is
    // that of the full store and not of a file whose rows are still in the log.
    ASSERT_TRUE(store->trimmer().emptyLog(std::chrono::milliseconds(0)).value());
    // A missing file counts as 0 bytes. The error code is what makes this possible, since the
    // other form of file_size throws, and the log may be absent altogether.
    const auto bytes = [&](const char* suffix) {
        std::error_code none;
        const auto size = std::filesystem::file_size(path + suffix, none);
        return none ? int64_t{0} : static_cast<int64_t>(size);
    };
    const int64_t full = bytes("");
    ASSERT_TRUE(store->writer().clear());
    // The clear has been committed to the log, and the pages it freed stay in the file, so the
    // length does not change. It is the compaction that shortens it.
    EXPECT_EQ(bytes(""), full);
    EXPECT_GT(bytes("-wal"), 0);
    const int64_t generation = store->reader().generation().value();

    auto reader = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(reader);
    // The transaction together with the count that follows holds a view of the emptied store.
    // While it lasts, compacting answers false, meaning not done, which is different from an
    // error.
    exec(connectionOf(*reader), "BEGIN");
    ASSERT_EQ(reader->reader().count().value(), 0);
    EXPECT_FALSE(store->trimmer().compact(std::chrono::milliseconds(0)).value());
    EXPECT_GT(bytes("-wal"), 0) << "the log was emptied under a reader that reads it";
    exec(connectionOf(*reader), "COMMIT");

    EXPECT_TRUE(store->trimmer().compact(std::chrono::milliseconds(0)).value());
    EXPECT_EQ(bytes("-wal"), 0);
    EXPECT_LT(bytes(""), full / 10);
    EXPECT_EQ(store->reader().generation().value(), generation);
    // The rows are numbered and indexed as in a new store, and the second connection, opened
    // before the compaction, finds them by count and by word.
    ASSERT_TRUE(store->writer().insert(numberedRows(3)));
    EXPECT_EQ(reader->reader().count().value(), 3);
    EXPECT_EQ(reader->reader().countMatching(LogQuery{.root = ftsTerm("row1")}).value(), 1);
}

// A log deleted under a connection (by hand, by another program) is told by that connection,
// which writes on into its own; once that log is copied back into the store, the store opened
// again has every row, and a log and an index that every connection finds.
TEST_F(EventStoreTest, ALogDeletedUnderAConnectionIsToldAndItsRowsAreCopiedBack) {
    auto store = openOrFail();
    ASSERT_TRUE(store->writer().insert(numberedRows(40)));
    EXPECT_TRUE(store->companions().log);
    EXPECT_TRUE(store->companions().index);
    EXPECT_FALSE(store->companionsReplaced());
    // Removing the names does not take the files from the connection, which has them open: on
    // Linux they live on until the last descriptor is closed. A connection opened at this point
    // would make a new log and index and not see what this one writes.
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    EXPECT_TRUE(store->companionsReplaced());
    ASSERT_TRUE(store->writer().insert(numberedRows(2, 40)));
    // Copies the log into the store file before closing. The log has no name any more, so rows
    // still in it when its last descriptor closes could not be found by a later open.
    ASSERT_TRUE(store->trimmer().emptyLog(std::chrono::milliseconds(0)).value());
    store->close();
    EXPECT_FALSE(store->companionsReplaced());
    auto reopened = openOrFail();
    EXPECT_FALSE(reopened->companionsReplaced());
    // The 40 rows written before the log was deleted and the 2 written after it are all there.
    EXPECT_EQ(reopened->reader().count().value(), 42);
    auto other = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->reader().count().value(), 42);
}

// The newest matches read backwards with a limit are the tail of all matches read forwards,
// on a store whose oldest rows were trimmed and whose full-text entries span several parts.
TEST_F(EventStoreTest, NewestMatchesAreTheLastOfAllMatches) {
    // Six batches of 1000 rows are written, with a trim after each whose cap is a little below
    // what is in use, so that up to 400 rows go. The values repeat with different periods, 13, 29,
    // 11, 6 and 7, which spreads the matches of each query over the store. The times repeat every
    // 7 rows, so the largest time is not in the last row.
    auto store = openOrFail();
    std::vector<LogRow> rows;
    for (int i = 0; i < 6000; ++i) {
        LogRow row = makeRow(fmt::format("w{} w{} {}", i % 13, i % 29, i % 5 == 0 ? "timeout" : "ok"),
                             fmt::format("p{}", i % 11));
        row.level = static_cast<LumivaneLogLevel>(i % 6);
        row.timestamp = 1'700'000'000.0 + (i % 7) * 10.0;  // times not in storage order
        if (i % 3 == 0) row.ctx = RowContext{{"user", fmt::format("u{}", i % 4)}};
        rows.push_back(std::move(row));
        if (rows.size() == 1000) {
            store->writer().insert(rows);
            rows.clear();
            (void)store->trimmer().trimOldest(usedBytes(connectionOf(*store)) * 9 / 10, 400);
        }
    }
    // Makes sure that rows really were trimmed. Without that the test would run on a plain store
    // and leave out the old entries that point to deleted rows.
    ASSERT_GT(store->reader().minSeq().value(), 1);
    const auto s0 = StoreColumn::slot(0);
    // The cases range from a match in every row to none, because the backward read may take
    // different routes for them. The rare one needs a row number i that leaves 12 divided by 13
    // and 28 divided by 29, which is 376, 753 and then every 377 rows.
    const std::vector<std::pair<std::string, QueryNode>> cases = {
        {"all", QueryNode::all()},
        {"word", ftsTerm("timeout")},
        {"two words", ftsTerm("w3 w7")},
        {"word repeated", ftsTerm("timeout timeout timeout")},
        {"rare word", ftsTerm("w12 w28")},
        {"no such word", ftsTerm("absent")},
        {"level", fieldIs(StoreColumn::level(), FieldOp::greaterOrEqual, Bind::int_(4))},
        {"field", fieldIs(s0, FieldOp::equals, Bind::text("p3"))},
        {"context", contextIs("user", "u1")},
        {"word or field", QueryNode::or_({ftsTerm("w5"), fieldIs(s0, FieldOp::equals, Bind::text("p2"))})},
        {"not word", QueryNode::not_(ftsTerm("ok"))},
        {"time", fieldIs(StoreColumn::timestamp(), FieldOp::greaterOrEqual, Bind::int_(1'700'000'040'000'000))},
    };
    for (const auto& [name, root] : cases) {
        const LogQuery query{root};
        const auto all = store->reader().matchingSeqs(query, 0).value();
        for (const int64_t limit : {1, 50, 100}) {
            SCOPED_TRACE(name + " limit " + std::to_string(limit));
            // The limit is cut to the number of matches, as stepping back further than that would
            // leave the vector. The tail is then turned round, because the read gives the newest
            // first.
            std::vector<int64_t> tail(all.end() - std::min<std::ptrdiff_t>(limit, std::ssize(all)), all.end());
            std::ranges::reverse(tail);
            EXPECT_EQ(store->reader().newestMatchingSeqs(query, limit).value(), tail);
        }
    }
    // For newestMatchingSeqs a limit of 0 means no rows, not an unlimited number.
    EXPECT_TRUE(store->reader().newestMatchingSeqs(LogQuery{}, 0).value().empty());
}

// Both kinds of store without a connection must behave alike. Reads give the value of an empty
// store and a trim gives no value, while a clear is an error, since its caller would otherwise
// believe that the rows were gone. Closing twice, before the loop and again inside it, has no
// further effect.
TEST_F(EventStoreTest, InertAndClosedStoresDoNothing) {
    auto closed = openOrFail();
    closed->writer().insert(numberedRows(2));
    closed->close();
    closed->close();
    auto inert = EventStore::inert(SourceDescriptor::dlt());
    EXPECT_EQ(inert->descriptor().id, "dlt");
    EXPECT_FALSE(inert->ftsAvailable());
    EXPECT_FALSE(inert->jsonAvailable());

    for (auto* store : {inert.get(), closed.get()}) {
        log.clear();
        EXPECT_FALSE(store->isOpen());
        store->writer().insert(numberedRows(2));
        const StoreWrite cleared = store->writer().clear();
        ASSERT_FALSE(cleared.has_value());
        EXPECT_EQ(cleared.error().text, "no database handle");
        EXPECT_EQ(store->reader().generation().value(), 0);
        EXPECT_EQ(store->reader().changes().value(), 0);
        EXPECT_EQ(readValueOf(*store, "SELECT 1").value(), 0);
        EXPECT_EQ(store->trimmer().trimOldest(1, 10).value(), std::nullopt);
        // The body runs even without a connection, and its answer is passed through.
        EXPECT_EQ(store->snapshot([] { return 7; }), 7);
        const LogQuery everything;
        EXPECT_EQ(store->reader().maxSeq().value(), 0);
        EXPECT_EQ(store->reader().minSeq().value(), 0);
        EXPECT_EQ(store->reader().count().value(), 0);
        EXPECT_EQ(store->reader().countMatching(everything).value(), 0);
        EXPECT_TRUE(store->reader().matchingSeqs(everything, 0).value().empty());
        EXPECT_TRUE(store->reader().matchingSeqsQueryPlan(everything, 0).empty());
        EXPECT_FALSE(store->reader().scan(0, everything, [](const StoredRow&) { return true; }).value());
        EXPECT_TRUE(store->reader().fetchRange(1, 2).value().empty());
        EXPECT_TRUE(store->reader().fetch(std::vector<int64_t>{1, 2}).value().empty());
        EXPECT_TRUE(
            store->reader().distinctValues(StoreColumn::slot(0), std::nullopt, std::nullopt, 10).value().empty());
        EXPECT_TRUE(store->reader().distinctValuesWithCounts(StoreColumn::slot(0), 10).value().empty());
        store->close();
        EXPECT_TRUE(log.entries().empty()) << "the caller reports what it is answered";
    }
    // The closed store's rows are still in the file.
    EXPECT_EQ(number(connectionOf(*open(false)), "SELECT count(*) FROM events"), 2);
}

// SQLite's authorizer refusing one pragma on `db`: the reads that pragma answers fail, as on a
// store that cannot be read, while every other statement runs.
int refusePragma(void* name, int action, const char* pragma, const char*, const char*, const char*) {
    const bool refused = action == SQLITE_PRAGMA && pragma != nullptr &&
                         std::string_view(pragma) == static_cast<const char*>(name);
    return refused ? SQLITE_DENY : SQLITE_OK;
}

// The writer's bookkeeping (the generation, the change count, the bytes in use) is a failure when
// it cannot be read, never 0: a follower took a generation of 0 for a cleared store, and
// trimming took 0 bytes in use for a store under its cap.
TEST_F(EventStoreTest, BookkeepingThatCannotBeReadIsAFailureNotZero) {
    using Read = std::function<StoreError(EventStore&)>;
    const Read generation = [](EventStore& s) { return errorOf(s.reader().generation()); };
    const Read changes = [](EventStore& s) { return errorOf(s.reader().changes()); };
    const Read trimOldest = [](EventStore& s) { return errorOf(s.trimmer().trimOldest(1, 10)); };
    const Read trimToCap = [](EventStore& s) { return errorOf(s.trimmer().trimToCap(1, 10)); };
    const Read rowsPerPart = [](EventStore& s) { return errorOf(s.trimmer().rowsPerFullTextPart(1'000'000)); };
    const struct {
        const char* pragma;
        std::vector<Read> failing;
    } cases[] = {
        {"user_version", {generation}},
        {"data_version", {changes}},
        {"page_count", {trimOldest, trimToCap, rowsPerPart}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pragma);
        std::filesystem::remove(path);
        auto store = openOrFail();
        store->writer().insert(numberedRows(20));
        // The interface takes a plain void pointer, so the const is cast away; the callback only
        // reads the name. The pointer must stay valid until the authorizer is removed, and string
        // literals do.
        sqlite3_set_authorizer(connectionOf(*store), refusePragma, const_cast<char*>(c.pragma));
        for (const auto& read : c.failing) {
            const StoreError failure = read(*store);
            EXPECT_EQ(failure.code, SQLITE_AUTH);
            EXPECT_EQ(failure.text, "not authorized");
        }
        sqlite3_set_authorizer(connectionOf(*store), nullptr, nullptr);
        EXPECT_EQ(store->reader().count().value(), 20) << "nothing was trimmed";
    }
}

// SQLite's authorizer refusing one transaction statement ("BEGIN", "COMMIT") on `db`.
int refuseTransaction(void* verb, int action, const char* operation, const char*, const char*, const char*) {
    // SQLite reports a transaction statement by its operation, "BEGIN", "COMMIT" or "ROLLBACK".
    // Refusing just one leaves the others usable, so a snapshot whose COMMIT is refused can still
    // end its transaction by rolling back.
    const bool refused = action == SQLITE_TRANSACTION && operation != nullptr &&
                         std::string_view(operation) == static_cast<const char*>(verb);
    return refused ? SQLITE_DENY : SQLITE_OK;
}

// A snapshot whose read transaction cannot begin or end is a failure, whatever its body answers:
// without the transaction its reads need not see one state, and a transaction left open would
// keep the connection on the old state for every later read.
TEST_F(EventStoreTest, ASnapshotWhoseTransactionCannotBeginOrEndIsAFailure) {
    const struct {
        const char* refused;
        bool bodyRuns;
    } cases[] = {{"BEGIN", false}, {"COMMIT", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        std::filesystem::remove(path);
        auto writer = openOrFail();
        auto reader = open(false);
        writer->writer().insert(numberedRows(2));
        sqlite3_set_authorizer(connectionOf(*reader), refuseTransaction, const_cast<char*>(c.refused));
        // Counts the runs of both bodies. A refused BEGIN must keep them from running at all,
        // giving 0. With COMMIT refused both have run, giving 2, and their answers are replaced by
        // the failure.
        int runs = 0;
        // A body that itself returns a StoreRead is not wrapped a second time: the snapshot gives
        // the same type, and its error may come from the body or from the transaction. The body
        // below returns a plain int and gets wrapped.
        const StoreRead<int64_t> counted = reader->snapshot([&] {
            ++runs;
            return reader->reader().count();
        });
        const StoreRead<int> plain = reader->snapshot([&] {
            ++runs;
            return 7;
        });
        sqlite3_set_authorizer(connectionOf(*reader), nullptr, nullptr);
        for (const auto& failure : {errorOf(counted), errorOf(plain)}) {
            EXPECT_EQ(failure.code, SQLITE_AUTH);
            EXPECT_EQ(failure.text, "not authorized");
        }
        EXPECT_EQ(runs, c.bodyRuns ? 2 : 0);
        EXPECT_FALSE(reader->inTransaction());
        // Three more rows from the writer show whether the reader is stuck on an old view; a
        // transaction left open would go on counting 2.
        writer->writer().insert(numberedRows(3));
        EXPECT_EQ(reader->snapshot([&] { return reader->reader().count(); }).value(), 5);
    }
}

// A clear that cannot read the generation it raises changes nothing: taken as 0, it set the
// generation back to 1, and a reader of generation 1 missed the clear.
TEST_F(EventStoreTest, AClearThatCannotReadTheGenerationChangesNothing) {
    // Two clears bring the generation to 2. It has to be above 1 here, because only then does a
    // wrong restart from 0, which would write 1, differ from leaving the value alone.
    auto store = openOrFail();
    store->writer().insert(numberedRows(3));
    store->writer().clear();
    store->writer().clear();
    store->writer().insert(numberedRows(3));
    sqlite3_set_authorizer(connectionOf(*store), refusePragma, const_cast<char*>("user_version"));
    const StoreWrite cleared = store->writer().clear();
    sqlite3_set_authorizer(connectionOf(*store), nullptr, nullptr);
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().code, SQLITE_AUTH);
    EXPECT_EQ(cleared.error().text, "not authorized");
    EXPECT_EQ(store->reader().generation().value(), 2);
    EXPECT_EQ(store->reader().count().value(), 3);
}

// ---- trimming ----------------------------------------------------------------------------

TEST_F(EventStoreTest, TrimDeletesABoundedNumberOfTheOldestRows) {
    // The cap is a function of the bytes in use, since those are known only after the rows are
    // written, and the rest of a case is fixed. The target a trim aims at is the cap less a
    // headroom of an eighth, at most 8,000,000 bytes.
    struct Case {
        std::string name;
        int rows;
        int64_t padTo;  // used bytes before the call; 0 leaves the rows alone
        std::function<int64_t(int64_t used)> cap;
        int chunk;
        std::optional<int64_t> deleted;  // none: nothing deleted, nothing returned
        std::string target = {};         // the target the debug line reports
    };
    // For a cap of 1,000,000 the target is 875,000; for 63,999,999 the eighth is 7,999,999 and the
    // target 56,000,000; for 80,000,000 it is 72,000,000. At least a thirty-second of the rows
    // goes once the target is passed: 100 of 3200, or 3 of 100. A cap of used * 5 puts the target
    // at 4.375 times the use, so the store is below a quarter of it.
    const std::vector<Case> cases = {
        {"cap zero", 200, 100'000, [](int64_t) { return 0; }, 10000, std::nullopt},
        {"negative cap", 200, 100'000, [](int64_t) { return -1; }, 10000, std::nullopt},
        {"under a quarter of the target", 200, 100'000, [](int64_t used) { return used * 5; }, 10000, std::nullopt},
        {"under the target", 200, 100'000, [](int64_t used) { return used * 2; }, 10000, std::nullopt},
        {"a single row is kept", 1, 1'000'000, [](int64_t) { return 10'000; }, 10000, std::nullopt},
        {"chunk below one", 200, 100'000, [](int64_t) { return 1; }, 0, std::nullopt},
        {"never the newest row", 1000, 0, [](int64_t) { return 1; }, 10000, 999, "1"},
        {"at most a chunk", 1000, 0, [](int64_t) { return 1; }, 50, 50},
        {"at least a thirty-second", 3200, 0, [](int64_t used) { return used * 99 / 100 * 8 / 7; }, 10000, 100},
        // Just above the target, so that a thirty-second of the rows is what goes.
        {"headroom of an eighth", 100, 885'000, [](int64_t) { return 1'000'000; }, 10000, 3, "875000"},
        {"headroom just under its limit", 100, 56'400'000, [](int64_t) { return 63'999'999; }, 10000, 3, "56000000"},
        {"headroom at most 8,000,000", 100, 72'400'000, [](int64_t) { return 80'000'000; }, 10000, 3, "72000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        log.clear();
        auto store = openOrFail();
        store->writer().insert(numberedRows(c.rows));
        if (c.padTo > 0) padTo(*store, c.padTo);
        const int64_t cap = c.cap(usedBytes(connectionOf(*store)));

        const auto result = store->trimmer().trimOldest(cap, c.chunk).value();
        const auto remaining = seqs(connectionOf(*store), "SELECT seq FROM events");
        ASSERT_FALSE(remaining.empty());
        // Whatever the cap and the chunk, the newest row stays. Even a cap of 1 byte deletes 999
        // of 1000 rows.
        EXPECT_EQ(remaining.back(), c.rows);
        if (!c.deleted) {
            EXPECT_EQ(result, std::nullopt);
            EXPECT_EQ(remaining.size(), static_cast<size_t>(c.rows));
            EXPECT_TRUE(log.matching("trim: purged").empty());
        } else {
            // The result is the number of the oldest row left and not the count deleted. The rows
            // started at 1, so the two differ by one.
            EXPECT_EQ(result, 1 + *c.deleted);
            EXPECT_EQ(remaining.front(), 1 + *c.deleted);
            const auto lines = log.matching("trim: purged");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, SystemLog::Level::debug);
            EXPECT_TRUE(lines[0].message.starts_with(fmt::format("trim: purged {} rows in ", *c.deleted)))
                << lines[0].message;
            EXPECT_NE(lines[0].message.find(fmt::format(" ms, oldest row is now {}, ", 1 + *c.deleted)),
                      std::string::npos)
                << lines[0].message;
            if (!c.target.empty()) {
                EXPECT_TRUE(lines[0].message.ends_with(" of " + c.target + " bytes were in use")) << lines[0].message;
            }
        }
        store->close();
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
    }
}

// The cap is chosen backwards from the target: 8/7 of half the use, less its eighth, is half the
// use again. On average half of the 1000 rows must go, so the oldest row left is near 501. The
// range up to 503 allows for rounding in the division by whole bytes.
TEST_F(EventStoreTest, TrimDeletesEnoughRowsToReachTheTargetByAverageRowSize) {
    auto store = openOrFail();
    store->writer().insert(numberedRows(1000));
    const int64_t used = usedBytes(connectionOf(*store));
    // Target half the used bytes: about half the rows go.
    const auto result = store->trimmer().trimOldest(used / 2 * 8 / 7, 10000).value();
    ASSERT_TRUE(result);
    EXPECT_GE(*result, 500);
    EXPECT_LE(*result, 503);
    EXPECT_EQ(number(connectionOf(*store), "SELECT min(seq) FROM events"), *result);
}

// With 5000 rows and a tiny cap, a store with full-text parts would have reason to start a new
// one. Without them the trim deletes its chunk of 100 rows, answers 101 and does not touch or
// mention parts.
TEST_F(EventStoreTest, TrimWorksWithoutFullTextAndNeverRotates) {
    auto store = openOrFail({.withoutFts = true});
    store->writer().insert(numberedRows(5000));
    EXPECT_EQ(store->trimmer().trimOldest(1, 100).value(), 101);
    EXPECT_EQ(number(connectionOf(*store), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'events_fts%'"), 0);
    EXPECT_TRUE(log.matching("full-text").empty());
}

// A file load's writer: transactions of many chunks' rows, each followed by trimToCap. Whatever
// a transaction adds, the store goes back under its target with the newest rows kept, and it
// stays near the cap rather than emptied down to the last transaction.
TEST_F(EventStoreTest, TrimmingToTheCapAfterEachLargeTransactionKeepsTheNewestRowsUnderIt) {
    auto store = openOrFail();
    const int64_t cap = 1'000'000;
    // 875,000 bytes, the same target that trimming works out for itself. The checks below hold the
    // store to this and not just to the cap.
    const int64_t target = cap - cap / 8;
    EXPECT_EQ(store->trimmer().rowsPerFullTextPart(cap).value(), 0);  // no rows to measure by
    int written = 0;
    for (int transaction = 0; transaction < 12; ++transaction) {
        SCOPED_TRACE(transaction);
        // As the load's writer sizes them: a part's rows once there is a measure, many chunks.
        const int64_t perPart = store->trimmer().rowsPerFullTextPart(cap).value();
        // The first transaction has no measured rows to go by and takes 1000. The loop writes
        // whole chunks of 250, so a size that is not a multiple is rounded up: 1100 rows become
        // 1250. `written` advances with the chunks and so numbers the texts without a gap.
        const int rows = perPart > 0 ? static_cast<int>(perPart) : 1000;
        ASSERT_TRUE(store->writer().begin());
        for (int chunk = 0; chunk < rows; chunk += 250, written += 250)
            ASSERT_TRUE(store->writer().insert(numberedRows(250, written)));
        ASSERT_TRUE(store->writer().commit());
        (void)store->trimmer().trimToCap(cap, 100);
        EXPECT_LE(usedBytes(connectionOf(*store)), target);
        EXPECT_EQ(store->reader().maxSeq().value(), written);
        // The rows left are consecutive, since trimming removes them from the old end alone. The
        // count must therefore equal the distance between the two ends plus one.
        EXPECT_EQ(store->reader().count().value(), written - store->reader().minSeq().value() + 1);
        EXPECT_EQ(store->reader().matchingSeqs(LogQuery{ftsTerm(fmt::format("row{}", written - 1))}, 0).value(),
                  std::vector<int64_t>{written});
    }
    EXPECT_GT(store->reader().minSeq().value(), 1);
    // The lower bound catches a trim that deletes far more than it needs to, which the checks
    // against the target would let pass.
    EXPECT_GE(usedBytes(connectionOf(*store)), target / 2);
    EXPECT_EQ(store->trimmer().rowsPerFullTextPart(0).value(), 0);
}

// ---- full-text rotation ------------------------------------------------------------------

TEST_F(EventStoreTest, ANewPartStartsWhenTheNewestSpansEnoughRowsAndTheWriterFillsIt) {
    // With the padding 999 rows average about 3003 bytes, so some 2331 of them fit into the target
    // of 7,000,000. The part is one row short of the 1000 at which it closes, and the first trim
    // must leave it alone.
    auto store = openOrFail();
    store->writer().insert(numberedRows(999));
    // Rows this large on average (the padding counts) fit under 3000 times in the target, so a
    // part closes after 1000 rows. Cap 8,000,000: target 7,000,000, so nothing to delete.
    padTo(*store, 3'000'000);
    EXPECT_EQ(store->trimmer().trimOldest(8'000'000, 10000).value(), std::nullopt);
    EXPECT_EQ(partRows(connectionOf(*store), "events_fts").size(), 999u);
    EXPECT_TRUE(partRows(connectionOf(*store), "events_fts_1").empty());

    store->writer().insert(numberedRows(201, 999));
    EXPECT_EQ(store->trimmer().trimOldest(8'000'000, 10000).value(), std::nullopt);
    // The entries of rows 1 to 1200 are now in events_fts_1 and the newest part is empty. The trim
    // answers no value all the same, because it speaks of deleted rows and not of rotated parts.
    EXPECT_TRUE(partRows(connectionOf(*store), "events_fts").empty());
    EXPECT_EQ(partRows(connectionOf(*store), "events_fts_1").size(), 1200u);
    const auto lines = log.matching("a new part starts");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, SystemLog::Level::info);
    EXPECT_TRUE(lines[0].message.starts_with("trim: full-text index: a new part starts after row 1200, "))
        << lines[0].message;
    EXPECT_TRUE(lines[0].message.ends_with(" ms"));

    // The writer's prepared statement now writes into the fresh part; every live row is still found.
    store->writer().insert(numberedRows(3, 2000));
    // The texts jump to row2000, but the row numbers go on at 1201. The part must hold just these
    // three, written by a statement that was prepared before the rotation.
    EXPECT_EQ(partRows(connectionOf(*store), "events_fts"), (std::vector<int64_t>{1201, 1202, 1203}));
    EXPECT_EQ(fullTextHits(connectionOf(*store), "row5"), std::vector<int64_t>{6});
    EXPECT_EQ(fullTextHits(connectionOf(*store), "row2001"), std::vector<int64_t>{1202});
    EXPECT_EQ(store->reader().matchingSeqs(LogQuery{ftsTerm("row998")}, 0).value(), std::vector<int64_t>{999});
    EXPECT_EQ(store->reader().matchingSeqs(LogQuery{ftsTerm("row2001")}, 0).value(), std::vector<int64_t>{1202});
    // The word stands in row 999, and asking for matches after row 1000 must leave it out even
    // though the older part still has its entry.
    EXPECT_EQ(store->reader().matchingSeqs(LogQuery{ftsTerm("row998")}, 1000).value(), std::vector<int64_t>{});
    EXPECT_EQ(number(connectionOf(*store), "SELECT count(*) FROM events"), 1203);
}

// The state after several rotations is built by hand, as reaching it through the writer would take
// many more rows. The steps then run one after another on the same store, each with one call of
// trimOldest, and a call empties one part, starts one part or does neither.
TEST_F(EventStoreTest, PartsAreEmptiedOldestFirstAndANewPartWaitsForAnEmptyOldestPart) {
    auto store = openOrFail();
    auto db = connectionOf(*store);
    // Parts as three rotations leave them: rows 1-10 in the oldest, 11-20, 21-30, and 31-1030 in
    // the newest, which spans enough rows to close.
    const std::vector<std::pair<int, int>> ranges = {{31, 1030}, {21, 30}, {11, 20}, {1, 10}};
    for (int seq = 1; seq <= 1030; ++seq) {
        // Written with plain SQL and not through the writer, so no full-text entries are made on
        // the way. The loop below puts each range of rows into the part meant for it and notes the
        // range in fts_part_rows, which the store would otherwise have kept itself.
        exec(db, fmt::format("INSERT INTO events(ts,level,message) VALUES(0,2,'entry{}')", seq));
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        exec(db,
             fmt::format("INSERT INTO {}(rowid, message) SELECT seq, message FROM events WHERE seq BETWEEN {} AND {}",
                         parts[i], ranges[i].first, ranges[i].second));
        exec(db, fmt::format("INSERT INTO fts_part_rows(part, first, last) VALUES({}, {}, {})", i, ranges[i].first,
                             ranges[i].second));
    }
    // Under this cap nothing is deleted (the store is below its target) and a part closes after
    // 1000 rows; under the large one the store is below a quarter of its target.
    const int64_t cap = usedBytes(db) * 3 / 2;
    // One and a half times the use gives a target of about 1.31 times the use: nothing has to be
    // deleted, yet the store is well above a quarter of the target, where it begins to look after
    // its parts. A hundred times the use is far below that quarter.
    const int64_t largeCap = usedBytes(db) * 100;
    // Shows each part as its first and last indexed row, or as an empty text when it has no
    // entries, in the order of `parts`. A whole state can then be compared at once.
    auto spans = [&] {
        std::vector<std::string> out;
        for (const auto& part : parts) {
            const auto rows = partRows(db, part);
            out.push_back(rows.empty() ? "" : fmt::format("{}-{}", rows.front(), rows.back()));
        }
        return out;
    };
    struct Step {
        std::string name;
        int64_t deleteBelow;  // rows below this number are gone before the call
        int64_t cap;
        std::vector<std::string> spans;  // newest part first
        std::string logged;
    };
    // A part may be emptied once its last row is gone from events: rows below 10 deleted leaves
    // row 10 alive and part 1-10 in place, and below 11 frees it. A new part needs the oldest
    // place empty, because each part moves down by one. At 25 the part 21-30 still has live rows
    // and stops the walk, until rows below 31 are gone.
    const std::vector<Step> steps = {
        {"oldest part still has a live row", 10, cap, {"31-1030", "21-30", "11-20", "1-10"}, ""},
        {"under a quarter of the target", 11, largeCap, {"31-1030", "21-30", "11-20", "1-10"}, ""},
        {"oldest part emptied",
         11,
         cap,
         {"31-1030", "21-30", "11-20", ""},
         "trim: full-text index: emptied the part of the rows up to 10 in "},
        {"new part",
         11,
         cap,
         {"", "31-1030", "21-30", "11-20"},
         "trim: full-text index: a new part starts after row 1030, "},
        {"next oldest emptied",
         25,
         cap,
         {"", "31-1030", "21-30", ""},
         "trim: full-text index: emptied the part of the rows up to 20 in "},
        {"a part with live rows stops the walk", 25, cap, {"", "31-1030", "21-30", ""}, ""},
        {"one more emptied",
         31,
         cap,
         {"", "31-1030", "", ""},
         "trim: full-text index: emptied the part of the rows up to 30 in "},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        log.clear();
        exec(db, fmt::format("DELETE FROM events WHERE seq < {}", step.deleteBelow));
        // The rows are deleted by the test above, so the trim itself finds nothing to delete and
        // gives no value in any of the steps.
        EXPECT_EQ(store->trimmer().trimOldest(step.cap, 10000).value(), std::nullopt);
        EXPECT_EQ(spans(), step.spans);
        const auto lines = log.matching("full-text index");
        if (step.logged.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, SystemLog::Level::info);
            EXPECT_TRUE(lines[0].message.starts_with(step.logged)) << lines[0].message;
            EXPECT_TRUE(lines[0].message.ends_with(" ms")) << lines[0].message;
        }
    }
    EXPECT_EQ(fullTextHits(db, "entry1030"), (std::vector<int64_t>{1030}));
    EXPECT_EQ(fullTextHits(db, "entry31"), (std::vector<int64_t>{31}));
}

// A rotation moves several parts, and one that is missing makes it fail on the way. The newest
// part must then still have its 1200 entries and take the next row as its 1201st, so the parts
// already moved were put back. The failed rotation is written to the log and the trim goes on.
TEST_F(EventStoreTest, AFailedRotationChangesNoPart) {
    auto store = openOrFail();
    store->writer().insert(numberedRows(1200));
    exec(connectionOf(*store), "DROP TABLE events_fts_2");
    padTo(*store, 3'000'000);
    store->trimmer().trimOldest(8'000'000, 10000);
    const auto lines = log.matching("trim:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, SystemLog::Level::error);
    EXPECT_EQ(lines[0].message, "trim: could not start a new part of the full-text index: no such table: events_fts_2");
    EXPECT_EQ(partRows(connectionOf(*store), "events_fts").size(), 1200u);
    EXPECT_EQ(number(connectionOf(*store), "SELECT count(*) FROM sqlite_master WHERE name='events_fts_3'"), 1);
    store->writer().insert(numberedRows(1));
    EXPECT_EQ(partRows(connectionOf(*store), "events_fts").size(), 1201u);
}

// ---- reads ---------------------------------------------------------------------------------

// A column's values by row, as the app's value counts read them: from the field index (values
// together) or, without it or for a column that has none, from the rows; NULL and empty values
// left out, a text cut at its first NUL; the body can stop the read.
TEST_F(EventStoreTest, ColumnValuesGiveEachRowsValueFromTheIndexOrTheRows) {
    // The dash in the list stands for a row without a value, as a plain list of texts cannot hold
    // one. Rows 3 and 5 thus have an empty value and none, and both are to be left out.
    auto store = openOrFail();
    std::vector<LogRow> rows;
    for (const char* process : {"b", "a", "", "b", "-", "a"}) {
        LogRow row = makeRow("m");
        if (std::string_view(process) != "-") row.s0 = process;
        row.s2 = row.s0;
        rows.push_back(row);
    }
    // s2 was copied beforehand and keeps the plain "b", while s0 of row 4 now has six bytes with a
    // NUL after the first. Both columns must still give "b" for that row.
    rows[3].s0 = std::string("b\0tail", 6);
    ASSERT_TRUE(store->writer().insert(rows));
    using Seen = std::vector<std::pair<int64_t, std::string>>;
    // Sorting by row makes the routes comparable: the index hands the rows out grouped by value,
    // the table in row order. The answer true means that the read went through to its end.
    const auto read = [&](StoreColumn column, int64_t from, int64_t through, bool fromIndex) {
        Seen seen;
        const auto all = store->reader().columnValues(column, from, through, fromIndex,
                                                      [&](int64_t seq, std::string_view value) {
                                                          seen.emplace_back(seq, value);
                                                          return true;
                                                      });
        EXPECT_TRUE(all.value_or(false));
        std::ranges::sort(seen);
        return seen;
    };
    const Seen everyRow = {{1, "b"}, {2, "a"}, {4, "b"}, {6, "a"}};
    const struct {
        const char* name;
        StoreColumn column;
        bool fromIndex;
    } cases[] = {
        {"an indexed column from its index", StoreColumn::slot(0), true},
        {"an indexed column from the rows", StoreColumn::slot(0), false},
        {"a column without an index", StoreColumn::slot(2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.column, 1, 6, c.fromIndex), everyRow);
        EXPECT_EQ(read(c.column, 2, 4, c.fromIndex), (Seen{{2, "a"}, {4, "b"}}));
    }
    // With its field index gone, a read that asks for the index must quietly use the rows, as it
    // does for a column that never had one.
    ASSERT_TRUE(store->dropFieldIndexes());
    EXPECT_EQ(read(StoreColumn::slot(0), 1, 6, true), everyRow) << "during a file load, from the rows";

    // The body accepts the first value and refuses the second, so it is called twice and not a
    // third time, and the read answers false for having been stopped.
    int calls = 0;
    const auto stopped = store->reader().columnValues(StoreColumn::slot(0), 1, 6, false,
                                                      [&](int64_t, std::string_view) { return ++calls < 2; });
    EXPECT_EQ(stopped.value(), false);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(read(StoreColumn::message(), 1, 6, false).empty()) << "only slot columns have values";
}

// Six rows that the query cases below pick from.
std::vector<LogRow> sampleRows() {
    // The rows get the numbers 1 to 6 in an empty store, which the expected lists below rely on.
    // They include the pairs that are easy to confuse: row 5 has no s0 and row 6 an empty one, and
    // rows 3 and 5 have no context while row 6 has an empty one.
    auto row = [](LumivaneLogLevel level, std::optional<std::string> s0, std::optional<std::string> s1,
                  std::string message, std::optional<RowContext> ctx) {
        LogRow r = makeRow(std::move(message), std::move(s0));
        r.level = level;
        r.s1 = std::move(s1);
        r.ctx = std::move(ctx);
        return r;
    };
    using L = LumivaneLogLevel;
    return {
        row(L::Error, "com.apple.network", "connection", "Connection refused by peer",
            RowContext{{"user", "ann"}, {"req", "1"}}),
        row(L::Info, "com.apple.network", "dns", "Resolved host example.org", RowContext{{"user", "bob"}}),
        row(L::Debug, "com.example.app", "ui", "Button tapped", std::nullopt),
        row(L::Warning, "com.example.app", std::nullopt, "connection slow: retrying", RowContext{{"user", "ann"}}),
        row(L::Fatal, std::nullopt, std::nullopt, "Crash in Renderer", std::nullopt),
        row(L::Info, "", "dns", "connection closed", RowContext{}),
    };
}

TEST_F(EventStoreTest, QueriesFindTheSameRowsWithAndWithoutFullTextAndJson) {
    // Written once with full text and JSON available, so the entries exist in the file. The modes
    // then change only how a second connection reads it.
    openOrFail()->writer().insert(sampleRows());
    struct Mode {
        std::string name;
        EventStore::ForcedFallbacks forced;
    };
    const std::vector<Mode> modes = {
        {"FTS5 and JSON1", {}},
        {"substring scan for full text", {.withoutFts = true}},
        {"substring scan for context", {.withoutJson = true}},
        {"neither", {.withoutFts = true, .withoutJson = true}},
    };
    // The one search with a different answer is the one for exact case: with FTS5 "Connection"
    // finds row 1, while the substring scan also takes the lower-case rows 4 and 6.
    struct Case {
        std::string name;
        QueryNode root;
        std::vector<int64_t> expected;
        std::optional<std::vector<int64_t>> withoutFts = {};  // where the scan differs
    };
    const auto s0 = StoreColumn::slot(0);
    const std::vector<Case> cases = {
        {"all", QueryNode::all(), {1, 2, 3, 4, 5, 6}},
        {"empty and", QueryNode::and_({}), {1, 2, 3, 4, 5, 6}},
        {"level at least warning", fieldIs(StoreColumn::level(), FieldOp::greaterOrEqual, Bind::int_(3)), {1, 4, 5}},
        {"field equals", fieldIs(s0, FieldOp::equals, Bind::text("com.apple.network")), {1, 2}},
        {"field prefix", fieldIs(s0, FieldOp::prefix, Bind::text("com.example")), {3, 4}},
        {"field null or empty", fieldIs(s0, FieldOp::isNullOrEmpty), {5, 6}},
        {"word, any case", ftsTerm("connection"), {1, 4, 6}},
        {"word prefix", ftsTerm("render"), {5}},
        {"two words", ftsTerm("connection refused"), {1}},
        {"exact case", ftsTerm("Connection", true), {1}, std::vector<int64_t>{1, 4, 6}},
        {"no such word", ftsTerm("absent"), {}},
        {"context", contextIs("user", "ann"), {1, 4}},
        {"not context", QueryNode::not_(contextIs("user", "ann")), {2, 3, 5, 6}},
        {"word and context", QueryNode::and_({ftsTerm("connection"), contextIs("user", "ann")}), {1, 4}},
        {"or",
         QueryNode::or_({fieldIs(StoreColumn::level(), FieldOp::equals, Bind::int_(5)),
                         fieldIs(StoreColumn::slot(1), FieldOp::equals, Bind::text("dns"))}),
         {2, 5, 6}},
    };
    for (const auto& mode : modes) {
        auto store = open(false, mode.forced);
        ASSERT_TRUE(store);
        {
            SCOPED_TRACE(mode.name);
            StatementTrace trace(connectionOf(*store));
            store->reader()
                .matchingSeqs(LogQuery{QueryNode::and_({ftsTerm("connection"), contextIs("user", "ann")})}, 0)
                .value();
            // (FTS5 runs statements of its own on a connection's first search.)
            const auto ours = std::find_if(trace.sql.begin(), trace.sql.end(), [](const std::string& sql) {
                return sql.starts_with("SELECT seq FROM events WHERE seq > ?1 AND ");
            });
            ASSERT_NE(ours, trace.sql.end());
            const std::string& sql = *ours;
            EXPECT_EQ(sql.find(" MATCH ?") == std::string::npos, mode.forced.withoutFts) << sql;
            EXPECT_EQ(sql.find("message LIKE ?") != std::string::npos, mode.forced.withoutFts) << sql;
            EXPECT_EQ(sql.find("json_") == std::string::npos, mode.forced.withoutJson) << sql;
            EXPECT_EQ(sql.find("ctx LIKE ?") != std::string::npos, mode.forced.withoutJson) << sql;
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(mode.name + ": " + c.name);
            const LogQuery query{c.root};
            const auto& expected = mode.forced.withoutFts && c.withoutFts ? *c.withoutFts : c.expected;
            // The expected rows above 3, for the reads that continue after a known row. The bound
            // is exclusive.
            std::vector<int64_t> afterThree;
            std::copy_if(expected.begin(), expected.end(), std::back_inserter(afterThree),
                         [](int64_t s) { return s > 3; });

            EXPECT_EQ(store->reader().matchingSeqs(query, 0).value(), expected);
            EXPECT_EQ(store->reader().matchingSeqs(query, 3).value(), afterThree);
            // The limits cover fewer rows than match, and more than there are, where the result is
            // simply the whole list reversed.
            for (const int64_t limit : {1, 2, 100}) {
                std::vector<int64_t> newest(expected.rbegin(), expected.rend());
                if (newest.size() > static_cast<size_t>(limit)) newest.resize(static_cast<size_t>(limit));
                EXPECT_EQ(store->reader().newestMatchingSeqs(query, limit).value(), newest) << "limit " << limit;
            }
            EXPECT_EQ(store->reader().countMatching(query).value(), static_cast<int64_t>(expected.size()));
            for (const int64_t after : {int64_t{0}, int64_t{3}}) {
                std::vector<int64_t> scanned;
                EXPECT_TRUE(store->reader()
                                .scan(after, query,
                                      [&](const StoredRow& row) {
                                          scanned.push_back(row.seq());
                                          return true;
                                      })
                                .value());
                EXPECT_EQ(scanned, after == 0 ? expected : afterThree);
            }
        }
    }
    EXPECT_TRUE(log.entries().empty());
}

// Rows whose entries could not be written are noted, and every search with words reads their text
// while the parts answer for the others: a word, its negation and a word with a field find the same
// rows as if all had entries, through every read.
TEST_F(EventStoreTest, RowsNotedWithoutEntriesAreFoundByTheirText) {
    auto store = openOrFail();
    const auto rows = [](int from, int count) {
        std::vector<LogRow> made;
        for (int i = from; i < from + count; ++i)
            made.push_back(makeRow(i % 2 == 0 ? "even beat" : "odd beat", i % 3 == 0 ? "com.third" : "com.other"));
        return made;
    };
    // The texts are numbered from 1 here, so a row's number decides its words: even numbers hold
    // "even", and multiples of three have com.third.
    store->writer().insert(rows(1, 4));  // rows 1 to 4, with entries
    store->setFullTextAside(true);       // rows 5 to 10, without
    store->writer().insert(rows(5, 6));
    store->setFullTextAside(false);
    store->writer().insert(rows(11, 2));  // rows 11 and 12, with entries
    // Tells the store which rows have no entries, first and last included. Searches then take rows
    // 5 to 10 by their text and the others from the parts. The negation is the telling case: a row
    // without an entry must not count as a row without the word.
    ASSERT_TRUE(store->writer().noteUnindexed(5, 10));
    const std::vector<int64_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const struct {
        const char* name;
        QueryNode root;
        std::vector<int64_t> seqs;
    } cases[] = {
        {"a word every row holds", ftsTerm("beat"), all},
        {"a word of some", ftsTerm("even"), {2, 4, 6, 8, 10, 12}},
        {"its negation", QueryNode::not_(ftsTerm("even")), {1, 3, 5, 7, 9, 11}},
        {"a word and a field",
         QueryNode::and_(
             {ftsTerm("odd"), fieldIs(StoreColumn::slot(0), FieldOp::equals, Bind{std::string("com.third")})}),
         {3, 9}},
        {"a word no row holds", ftsTerm("absent"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LogQuery query{c.root};
        EXPECT_EQ(store->reader().matchingSeqs(query, 0).value(), c.seqs);
        EXPECT_EQ(store->reader().countMatching(query).value(), static_cast<int64_t>(c.seqs.size()));
        const std::vector<int64_t> newest(c.seqs.rbegin(), c.seqs.rend());
        EXPECT_EQ(store->reader().newestMatchingSeqs(query, 100).value(), newest);
        // One call gives the total and the three newest. The total has to count the matches beyond
        // the three as well.
        const auto both = store->reader().countAndNewest(query, 3).value();
        EXPECT_EQ(both.count, static_cast<int64_t>(c.seqs.size()));
        EXPECT_EQ(both.newest,
                  std::vector<int64_t>(newest.begin(), newest.begin() + std::min<size_t>(3, newest.size())));
    }
}

// A follower that asks for matches after a row should not make each part list its whole history.
// The trace counts how often the row bound stands next to MATCH: four times for the four parts
// when reading on, and not at all for a count over everything.
TEST_F(EventStoreTest, FullTextReadsAfterARowAskEachPartOnlyForNewerEntries) {
    auto store = openOrFail();
    store->writer().insert(sampleRows());
    const LogQuery query{ftsTerm("connection")};
    struct Case {
        std::string name;
        std::function<void()> read;
        size_t bounded;  // parts limited to entries after ?1
    };
    const std::vector<Case> cases = {
        {"matching from the start", [&] { store->reader().matchingSeqs(query, 0).value(); }, 0},
        {"matching after a row", [&] { store->reader().matchingSeqs(query, 5).value(); }, 4},
        {"scan from the start", [&] { store->reader().scan(0, query, [](const StoredRow&) { return true; }).value(); },
         4},
        {"count", [&] { store->reader().countMatching(query).value(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatementTrace trace(connectionOf(*store));
        c.read();
        // The read of where the rows not yet found by words start (none here), then the search.
        ASSERT_EQ(trace.sql.size(), 2u);
        // Parts 0 to 3 are the full-text tables, and the numbers from 4 on hold the ranges of rows
        // noted as lacking entries. None is noted here, so the search that follows needs no look
        // at the texts.
        EXPECT_EQ(trace.sql[0], "SELECT part, first, last FROM fts_part_rows WHERE part >= 4");
        const std::string& search = trace.sql[1];
        size_t bounded = 0;
        // Counts the occurrences in the one statement: the position moves on by a character after
        // each hit, so the next search does not find the same one again.
        for (size_t at = 0; (at = search.find(" MATCH ? AND rowid > ?1", at)) != std::string::npos; ++at) ++bounded;
        EXPECT_EQ(bounded, c.bounded) << search;
        EXPECT_NE(search.find(" MATCH ?"), std::string::npos);
    }
    EXPECT_EQ(store->reader().matchingSeqs(query, 5).value(), std::vector<int64_t>{6});
    const auto plan = store->reader().matchingSeqsQueryPlan(query, 5);
    EXPECT_FALSE(plan.empty());
    // The plan has one step on a virtual table for each part, which shows that the bounded search
    // asks all four.
    EXPECT_EQ(std::count_if(plan.begin(), plan.end(),
                            [](const std::string& step) { return step.find("VIRTUAL TABLE") != std::string::npos; }),
              4);
}

// An empty store gives 0 for its bounds, which cannot be mistaken for a row because numbering
// starts at 1. After the three oldest rows are deleted, the bounds are 4 and 10 and the count is
// 7.
TEST_F(EventStoreTest, BoundsCountsAndEmptyStores) {
    auto store = openOrFail();
    EXPECT_EQ(store->reader().maxSeq().value(), 0);
    EXPECT_EQ(store->reader().minSeq().value(), 0);
    EXPECT_EQ(store->reader().count().value(), 0);
    EXPECT_TRUE(store->reader().matchingSeqs(LogQuery{}, 0).value().empty());
    EXPECT_TRUE(store->reader().fetchRange(0, 100).value().empty());

    store->writer().insert(numberedRows(10));
    exec(connectionOf(*store), "DELETE FROM events WHERE seq < 4");
    EXPECT_EQ(store->reader().maxSeq().value(), 10);
    EXPECT_EQ(store->reader().minSeq().value(), 4);
    EXPECT_EQ(store->reader().count().value(), 7);
    EXPECT_EQ(store->reader().countMatching(LogQuery{}).value(), 7);
}

TEST_F(EventStoreTest, RowsReadBackWithDefaultsForWhatCannotBeRead) {
    auto store = openOrFail();
    struct Case {
        std::string name;
        // SQL literals placed directly into an INSERT, since several of these values are ones the
        // store's own writer would not produce.
        std::string values;  // ts, level, s0, message, ctx
        LogRow expected;
    };
    auto expect = [](double timestamp, LumivaneLogLevel level, std::optional<std::string> s0, std::string message,
                     std::optional<RowContext> ctx) {
        LogRow row;
        row.timestamp = timestamp;
        row.level = level;
        row.s0 = std::move(s0);
        row.message = std::move(message);
        row.ctx = std::move(ctx);
        return row;
    };
    using L = LumivaneLogLevel;
    // A level outside the known range reads as Info and a missing message as an empty text. A
    // context is taken whole or not at all: one number among its values is enough to drop it,
    // while "{}" is a valid empty context and differs from none. The time comes back in seconds,
    // 1500000 as 1.5.
    const std::vector<Case> cases = {
        {"plain", "1500000, 4, 'a', 'm', '{\"k\":\"v\",\"n\":\"\"}'",
         expect(1.5, L::Error, "a", "m", RowContext{{"k", "v"}, {"n", ""}})},
        {"unknown level", "-2500000, 9, NULL, 'm', NULL", expect(-2.5, L::Info, std::nullopt, "m", std::nullopt)},
        {"negative level", "0, -1, NULL, 'm', NULL", expect(0, L::Info, std::nullopt, "m", std::nullopt)},
        {"no message", "0, 0, '', NULL, NULL", expect(0, L::Trace, "", "", std::nullopt)},
        {"context array", "0, 2, NULL, 'm', '[\"a\"]'", expect(0, L::Info, std::nullopt, "m", std::nullopt)},
        {"context with a number", "0, 2, NULL, 'm', '{\"a\":\"b\",\"n\":1}'",
         expect(0, L::Info, std::nullopt, "m", std::nullopt)},
        {"context not JSON", "0, 2, NULL, 'm', '{oops'", expect(0, L::Info, std::nullopt, "m", std::nullopt)},
        {"empty context object", "0, 2, NULL, 'm', '{}'", expect(0, L::Info, std::nullopt, "m", RowContext{})},
    };
    for (const auto& c : cases)
        exec(connectionOf(*store), "INSERT INTO events(ts,level,s0,message,ctx) VALUES(" + c.values + ")");

    const auto rows = store->reader().fetchRange(1, static_cast<int64_t>(cases.size())).value();
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(rows[i].seq, static_cast<int64_t>(i + 1));
        EXPECT_EQ(rows[i].row, cases[i].expected);
    }
    // What insert writes reads back unchanged.
    auto written = sampleRows();
    store->writer().insert(written);
    // The eight cases above took the rows 1 to 8, so the six sample rows are 9 to 14, with both
    // ends included in the range.
    const auto back = store->reader().fetchRange(9, 14).value();
    ASSERT_EQ(back.size(), written.size());
    written[5].ctx.reset();  // an empty map is stored as no context
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(back[i].row, written[i]) << i;
}

// The numbers may be asked in any order, twice, or for rows that are gone, and the answer is what
// exists, ascending and without repeats. The text of row 2 is that of numberedRows(1, 1), since
// texts count from 0.
TEST_F(EventStoreTest, FetchReturnsExistingRowsAscendingAndOnce) {
    auto store = openOrFail();
    store->writer().insert(numberedRows(10));
    exec(connectionOf(*store), "DELETE FROM events WHERE seq = 5");
    auto numbersOf = [](const std::vector<EventStore::Entry>& rows) {
        std::vector<int64_t> out;
        for (const auto& entry : rows) out.push_back(entry.seq);
        return out;
    };
    struct Case {
        std::string name;
        std::vector<int64_t> asked;
        std::vector<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"out of order, twice", {7, 3, 7}, {3, 7}},
        {"gone and never there", {5, 11, -1, 2}, {2}},
        {"more than one statement binds", {10, 1, 9, 1, 5, 4, 3, 8, 2}, {1, 2, 3, 4, 8, 9, 10}},
    };
    // With at most three bound values in a statement, the nine numbers of the last case have to be
    // fetched in several statements. The order and the removal of repeats must then hold across
    // them: 10 comes first in the request and last in the answer, and the repeated 1 appears once.
    sqlite3_limit(connectionOf(*store), SQLITE_LIMIT_VARIABLE_NUMBER, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numbersOf(store->reader().fetch(c.asked).value()), c.expected);
    }
    EXPECT_EQ(store->reader().fetch(std::vector<int64_t>{2}).value()[0].row.message, numberedRows(1, 1)[0].message);
    EXPECT_EQ(numbersOf(store->reader().fetchRange(3, 6).value()), (std::vector<int64_t>{3, 4, 6}));
    // A range whose start lies after its end is empty and not an error.
    EXPECT_TRUE(store->reader().fetchRange(6, 3).value().empty());
}

// The scan hands each row to the body without building a LogRow: the time is the stored number of
// microseconds, the level a number and the context its JSON text. A column without a value is
// shown here as a dash.
TEST_F(EventStoreTest, ScanHandsOutStoredBytesUntilTheBodyStops) {
    auto store = openOrFail();
    auto rows = sampleRows();
    rows[0].s7 = "last";
    store->writer().insert(rows);
    std::vector<std::string> seen;
    const bool finished = store->reader()
                              .scan(0, LogQuery{},
                                    [&](const StoredRow& row) {
                                        seen.push_back(fmt::format("{} {} {} {} {} {} {}", row.seq(), row.timestamp(),
                                                                   row.level(), row.text(0).value_or("-"),
                                                                   row.text(7).value_or("-"),
                                                                   row.text(StoredRow::message).value_or("-"),
                                                                   row.text(StoredRow::context).value_or("-")));
                                        // An index with no text column behind it gives no value.
                                        EXPECT_EQ(row.text(10), std::nullopt);
                                        // The body asks to stop once it has seen two rows. The
                                        // scan then answers false, and the list must not contain a
                                        // third.
                                        return seen.size() < 2;
                                    })
                              .value();
    EXPECT_FALSE(finished);
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  R"(1 1700000000250000 4 com.apple.network last Connection refused by peer {"req":"1","user":"ann"})",
                  "2 1700000000250000 2 com.apple.network - Resolved host example.org {\"user\":\"bob\"}"}));
    EXPECT_TRUE(log.entries().empty());
}

// A read that fails answers SQLite's result, never an empty list that would pass for an
// empty store; reads the failure does not touch go on answering.
TEST_F(EventStoreTest, AFailedReadAnswersSQLitesResultNotAnEmptyValue) {
    auto store = openOrFail();
    store->writer().insert(sampleRows());
    const LogQuery words{ftsTerm("connection")};
    // Every sample row has a level of at least 0, so the second condition filters nothing out. It
    // is there to make a query that is not made of words alone, which a read may carry out
    // differently.
    const LogQuery wordAndLevel{QueryNode::and_(
        {ftsTerm("connection"), fieldIs(StoreColumn::level(), FieldOp::greaterOrEqual, Bind::int_(0))})};
    const auto all = [](const StoredRow&) { return true; };
    // Each read of the full-text parts, run against a broken part.
    const std::vector<std::pair<std::string, std::function<StoreError()>>> reads = {
        {"scan", [&] { return errorOf(store->reader().scan(0, words, all)); }},
        {"matchingSeqs", [&] { return errorOf(store->reader().matchingSeqs(words, 0)); }},
        {"newestMatchingSeqs", [&] { return errorOf(store->reader().newestMatchingSeqs(wordAndLevel, 5)); }},
        {"countMatching", [&] { return errorOf(store->reader().countMatching(words)); }},
        {"countAndNewest words", [&] { return errorOf(store->reader().countAndNewest(words, 5)); }},
        {"countAndNewest mixed", [&] { return errorOf(store->reader().countAndNewest(wordAndLevel, 5)); }},
        {"distinctValues",
         [&] { return errorOf(store->reader().distinctValues(StoreColumn::slot(0), words, std::nullopt, 10)); }},
    };
    struct Breakage {
        const char* name;
        const char* sql;
        const char* text;             // the start of SQLite's message
        const char* unaffected = "";  // a read that does not reach the breakage
    };
    // In the first breakage an ordinary table takes the part's place and has a column of the same
    // name, so the statement with MATCH still compiles and fails only when it runs. The inserted
    // row makes sure that there is something to evaluate it on. The second one fails earlier,
    // while compiling.
    const Breakage breakages[] = {
        // A part that SQLite cannot search: MATCH fails while stepping.
        {"a part that is no full-text table",
         "DROP TABLE events_fts_3; CREATE TABLE events_fts_3(events_fts_3, message); "
         "INSERT INTO events_fts_3 VALUES('x', 'x')",
         "unable to use function MATCH in the requested context"},
        // A part missing altogether: the statement cannot be prepared. The index alone counts
        // words in the parts that exist.
        {"a missing part", "DROP TABLE events_fts_3", "no such table: events_fts_3", "countAndNewest words"},
    };
    for (const auto& breakage : breakages) {
        SCOPED_TRACE(breakage.name);
        // The breakages build on each other in the same store: the second drops the ordinary table
        // that the first put there.
        exec(connectionOf(*store), breakage.sql);
        for (const auto& [name, read] : reads) {
            SCOPED_TRACE(name);
            const auto failure = read();
            if (name == breakage.unaffected) {
                EXPECT_EQ(failure, StoreError{});
                continue;
            }
            EXPECT_EQ(failure.code, SQLITE_ERROR);
            EXPECT_TRUE(failure.text.starts_with(breakage.text)) << failure.text;
            EXPECT_EQ(failure.message(), "The log store could not be read (" + failure.reading + "): " + failure.text +
                                             " (SQLite result " + std::to_string(failure.code) + ").");
        }
    }
    // The plan is for diagnostics only: empty when it cannot be made.
    EXPECT_TRUE(store->reader().matchingSeqsQueryPlan(words, 0).empty());
    // Reads that do not search for words do not touch the broken part and still find all six rows.
    EXPECT_EQ(store->reader().matchingSeqs(LogQuery{}, 0).value().size(), 6u);
    EXPECT_EQ(store->reader().fetchRange(1, 6).value().size(), 6u);
    EXPECT_TRUE(log.entries().empty());  // the caller reports a failure, the store does not log it
}

// The slot s0 has zz.other four times from the rows added here and two values twice each from the
// sample rows. The most frequent comes first, and equal counts are ordered by the text, so the
// results are the same on each run.
TEST_F(EventStoreTest, DistinctValuesOfASlotMostFrequentFirst) {
    auto store = openOrFail();
    store->writer().insert(sampleRows());
    auto withS2 = [](std::string value) {
        LogRow row = makeRow("other", "zz.other");
        row.s2 = std::move(value);
        return row;
    };
    store->writer().insert(
        std::vector<LogRow>{withS2("50%_x\\y"), withS2("50ab_x\\y"), withS2("50%Ax\\"), withS2("50%_x\\")});
    const auto s0 = StoreColumn::slot(0);
    struct Case {
        std::string name;
        StoreColumn column;
        std::optional<LogQuery> matching;
        std::optional<std::string> prefix;
        int limit;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"all values, ties by text",
         s0,
         std::nullopt,
         std::nullopt,
         10,
         {"zz.other", "com.apple.network", "com.example.app"}},
        {"limited", s0, std::nullopt, std::nullopt, 2, {"zz.other", "com.apple.network"}},
        {"match-all query", s0, LogQuery{}, "", 10, {"zz.other", "com.apple.network", "com.example.app"}},
        {"matching rows only",
         s0,
         LogQuery{fieldIs(StoreColumn::level(), FieldOp::greaterOrEqual, Bind::int_(3))},
         std::nullopt,
         10,
         {"com.apple.network", "com.example.app"}},
        {"full-text query",
         s0,
         LogQuery{ftsTerm("connection")},
         std::nullopt,
         10,
         {"com.apple.network", "com.example.app"}},
        {"prefix ignores ASCII case", s0, std::nullopt, "COM.E", 10, {"com.example.app"}},
        {"prefix and query", s0, LogQuery{contextIs("user", "bob")}, "com", 10, {"com.apple.network"}},
        {"prefix is literal", StoreColumn::slot(2), std::nullopt, "50%_x\\", 10, {"50%_x\\", "50%_x\\y"}},
        {"message", StoreColumn::message(), std::nullopt, std::nullopt, 10, {}},
        {"level", StoreColumn::level(), std::nullopt, std::nullopt, 10, {}},
        {"timestamp", StoreColumn::timestamp(), std::nullopt, std::nullopt, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store->reader().distinctValues(c.column, c.matching, c.prefix, c.limit).value(), c.expected);
    }

    using VC = EventStore::ValueCount;
    EXPECT_EQ(store->reader().distinctValuesWithCounts(s0, 10).value(),
              (std::vector<VC>{{"zz.other", 4}, {"com.apple.network", 2}, {"com.example.app", 2}}));
    // In s1 the value "dns" occurs twice and the others once, so a limit of 1 leaves it with its
    // count.
    EXPECT_EQ(store->reader().distinctValuesWithCounts(StoreColumn::slot(1), 1).value(), (std::vector<VC>{{"dns", 2}}));
    EXPECT_TRUE(store->reader().distinctValuesWithCounts(StoreColumn::message(), 10).value().empty());
}

// The spellings of a value in other letter cases, read from the field index (seeks along the
// spellings the store holds) or, without one, in one pass: both answer the same.
TEST_F(EventStoreTest, AValuesSpellingsInOtherLetterCasesComeFromTheIndexOrOnePass) {
    // Each value is stored in s0, which has a field index, and in s2, which has none. The same
    // question to both columns takes the two routes, and the results must agree in content, counts
    // and order.
    auto store = openOrFail();
    std::vector<LogRow> rows;
    for (const char* value : {"CamX", "CamX", "CamX", "CAMX", "camx2", "CamXY", "Cam-X", "cAm-x", "1234", "Ünï"}) {
        LogRow row = makeRow("m", value);  // s0: process, indexed
        row.s2 = value;                    // s2: category, not indexed
        rows.push_back(std::move(row));
    }
    store->writer().insert(rows);
    using VC = EventStore::ValueCount;
    // A spelling is the whole value with letters in another case, so "camx" does not find "camx2"
    // or "CamXY". The bound countUpTo limits the count of each spelling: three rows with CamX are
    // given as 2 when counting stops at 2. Equal counts are in order of the bytes, capital letters
    // first.
    const struct {
        const char* value;
        int limit;
        int64_t countUpTo;
        std::vector<VC> spellings;
    } cases[] = {
        {"camx", 5, 1000, {{"CamX", 3}, {"CAMX", 1}}},
        {"CamX", 5, 1000, {{"CamX", 3}, {"CAMX", 1}}},  // the value itself among them
        {"camx", 1, 1000, {{"CamX", 3}}},
        {"camx", 5, 2, {{"CamX", 2}, {"CAMX", 1}}},  // counted up to the bound
        {"CAM-X", 5, 1000, {{"Cam-X", 1}, {"cAm-x", 1}}},
        {"1234", 5, 1000, {{"1234", 1}}},
        {"ünï", 5, 1000, {}},  // only ASCII letters have another case here
        {"nothing", 5, 1000, {}},
        {"", 5, 1000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(store->reader().spellings(StoreColumn::slot(0), c.value, c.limit, c.countUpTo).value(), c.spellings);
        EXPECT_EQ(store->reader().spellings(StoreColumn::slot(2), c.value, c.limit, c.countUpTo).value(), c.spellings);
    }
    EXPECT_TRUE(store->reader().spellings(StoreColumn::message(), "m", 5, 1000).value().empty());
}

// The key and the value may both differ in letter case, and the answer gives them as stored, with
// the number of rows. The value "ann2" is not a spelling of "ANN". Without JSON1 the contexts
// cannot be taken apart, and the answer is an empty list and not an error.
TEST_F(EventStoreTest, AContextValuesSpellingsInOtherLetterCasesAreFoundInTheRowsWithAContext) {
    const std::vector<RowContext> contexts = {{{"entryCount", "214"}},
                                              {{"entryCount", "214"}},
                                              {{"EntryCount", "214"}},
                                              {{"user", "Ann"}},
                                              {{"user", "ann2"}}};
    std::vector<LogRow> rows;
    for (const auto& ctx : contexts) {
        LogRow row = makeRow("m");
        row.ctx = ctx;
        rows.push_back(std::move(row));
    }
    rows.push_back(makeRow("no context"));
    using CC = StoreReader::ContextCount;
    for (const bool withJson : {true, false}) {
        SCOPED_TRACE(withJson ? "JSON1" : "without JSON1");
        // Each round makes its own file, so that the second one does not count the rows of the
        // first as well.
        std::filesystem::remove(path);
        auto store = openOrFail(withJson ? EventStore::ForcedFallbacks{}
                                         : EventStore::ForcedFallbacks{.withoutJson = true});
        store->writer().insert(rows);
        const std::vector<CC> entries = {{"entryCount", "214", 2}, {"EntryCount", "214", 1}};
        EXPECT_EQ(store->reader().contextSpellings("ENTRYCOUNT", "214", 5).value(),
                  withJson ? entries : std::vector<CC>{});
        const std::vector<CC> user = {{"user", "Ann", 1}};
        EXPECT_EQ(store->reader().contextSpellings("User", "ANN", 5).value(), withJson ? user : std::vector<CC>{});
        EXPECT_TRUE(store->reader().contextSpellings("user", "nobody", 5).value().empty());
    }
}

// A capture writes far past a small cap while another connection reads: the used bytes stay
// under the cap, the full-text parts rotate and are emptied, and the reader always sees a
// consistent store whose rows only vanish from the oldest end.
TEST_F(EventStoreTest, LongCaptureStaysUnderItsCapWhileAnotherConnectionReads) {
    // With this cap the trims aim at 1,312,500 bytes. The writer adds 500 rows and trims, 60 times
    // over, so the store turns over repeatedly while the reader is looking.
    constexpr int64_t cap = 1'500'000;
    auto writer = openOrFail();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};

    std::thread reader([&] {
        // The thread opens a connection of its own. The test's subject is what one connection sees
        // while another deletes rows and moves parts, and a shared store would not show it.
        auto store = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
        ASSERT_TRUE(store);
        int64_t lastNewest = 0, lastOldest = 0;
        while (!done.load()) {
            const auto [oldest, newest, count, hits] =
                store
                    ->snapshot([&] {
                        // The four reads run in one snapshot. Taken one by one, a trim between
                        // them could remove rows after the oldest had been read, and the count
                        // would no longer fit the two ends.
                        return std::tuple(
                            store->reader().minSeq().value(), store->reader().maxSeq().value(),
                            store->reader().count().value(),
                            store->reader().matchingSeqs(LogQuery{ftsTerm("word96")}, lastNewest).value());
                    })
                    .value();
            // Rows are added at one end and removed at the other, so neither bound may move back
            // between two snapshots. The store is not cleared in this test, which would restart
            // the numbers.
            EXPECT_GE(newest, lastNewest);
            EXPECT_GE(oldest, lastOldest);
            if (newest > 0) {
                EXPECT_EQ(count, newest - oldest + 1);
            }
            for (const int64_t seq : hits) {
                EXPECT_GT(seq, lastNewest);
                EXPECT_GE(seq, oldest);
                EXPECT_LE(seq, newest);
                // "word96" is in the texts whose number leaves 96 when divided by 97, and the row
                // number is one higher: 97, 194 and so on. A hit anywhere else would be an entry
                // that points to the wrong row.
                EXPECT_EQ((seq - 1) % 97, 96);
            }
            lastNewest = newest;
            lastOldest = oldest;
            reads.fetch_add(1);
        }
    });

    int64_t maxUsed = 0;
    int written = 0;
    while (written < 30'000) {
        writer->writer().insert(numberedRows(500, written, 60));
        written += 500;
        writer->trimmer().trimOldest(cap, 10000);
        // Measured after each trim and not after the insert, when the store may briefly be larger.
        maxUsed = std::max(maxUsed, usedBytes(connectionOf(*writer)));
    }
    // The flag is set before joining, as the reader's loop ends only when it sees it. After the
    // join the checks have the store to themselves.
    done = true;
    reader.join();

    EXPECT_LT(maxUsed, cap);
    EXPECT_GT(reads.load(), 0);
    // At least two rotations and two emptied parts show that the run was long enough to go through
    // the parts and did not merely stay under the cap by deleting rows.
    EXPECT_GE(log.matching("a new part starts").size(), 2u);
    EXPECT_GE(log.matching("emptied the part").size(), 2u);
    EXPECT_TRUE(log.matching("failed").empty());
    EXPECT_TRUE(log.matching("could not").empty());
    // Every live row is still found through the parts, and only live rows are.
    const int64_t oldest = number(connectionOf(*writer), "SELECT min(seq) FROM events");
    std::vector<int64_t> expected;
    // Works out the expected hits from the numbers alone, from the oldest row left to the last one
    // written, and compares them with a direct search of the parts and with the store's own read.
    for (int64_t seq = oldest; seq <= written; ++seq) {
        if ((seq - 1) % 97 == 96) expected.push_back(seq);
    }
    EXPECT_EQ(fullTextHits(connectionOf(*writer), "word96"), expected);
    EXPECT_EQ(writer->reader().matchingSeqs(LogQuery{ftsTerm("word96")}, 0).value(), expected);
}

}  // namespace

}  // namespace event_store_test
