// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <sqlite3.h>

#include "AppLog.hpp"
#include "EventStore.hpp"
#include "TestSupport.hpp"

namespace {

using Cell = std::optional<std::string>;
using Table = std::vector<std::vector<Cell>>;

// Runs `sql` on a connection and returns every row as text cells (NULL as no value).
Table query(sqlite3* db, const std::string& sql) {
    Table out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        // Marks the test as failed but goes on, which also works in a function that returns a
        // value. The caller then gets an empty table.
        ADD_FAILURE() << "cannot prepare " << sql << ": " << sqlite3_errmsg(db);
        // A failed prepare leaves stmt null, so there is nothing to finalize on this path.
        return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<Cell> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            // The text is read before its length, so that sqlite3_column_bytes counts the bytes of
            // the text form. SQLite gives a null pointer for NULL, and the buffer lasts only until
            // the next step, hence the copy below.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            row.push_back(text ? Cell(std::string(text, sqlite3_column_bytes(stmt, i))) : std::nullopt);
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
}

// Accepts several statements separated by semicolons. An error is recorded as a test failure and
// the test goes on.
void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error ? error : "?");
    }
    // Runs on success too: sqlite3_free does nothing with a null pointer.
    sqlite3_free(error);
}

// Reads the first column as integers. A NULL there throws from value(), so queries such as
// min(seq), which give NULL on an empty table, belong in number() instead.
std::vector<int64_t> seqs(sqlite3* db, const std::string& sql) {
    std::vector<int64_t> out;
    for (const auto& row : query(db, sql)) out.push_back(std::stoll(row.at(0).value()));
    return out;
}

// Gives 0 both when there is no row and when the cell is NULL, so min(seq) of an empty table reads
// as 0.
int64_t number(sqlite3* db, const std::string& sql) {
    const auto rows = query(db, sql);
    return rows.empty() || !rows[0].at(0) ? 0 : std::stoll(*rows[0][0]);
}

// Pages on the free list are left out, because deleting rows frees pages without making the file
// smaller. With 100 pages of 4096 bytes and 20 of them free, the result is 327,680.
int64_t usedBytes(sqlite3* db) {
    return (number(db, "PRAGMA page_count") - number(db, "PRAGMA freelist_count")) * number(db, "PRAGMA page_size");
}

// Newest part first: events_fts takes the new entries, and a rotation moves the entries of a part
// on to the next name in this list.
const std::vector<std::string> parts = {"events_fts", "events_fts_1", "events_fts_2", "events_fts_3"};

// The row numbers a full-text word finds in all four parts, joined back to the live rows.
std::vector<int64_t> fullTextHits(sqlite3* db, const std::string& word) {
    // The word goes in double quotes, which makes it a plain FTS5 string and not query syntax. The
    // outer query on events drops entries whose row is already deleted, and IN removes duplicates
    // between parts.
    std::string unionOfParts;
    for (const auto& part : parts) {
        if (!unionOfParts.empty()) unionOfParts += " UNION ALL ";
        unionOfParts += fmt::format("SELECT rowid FROM {} WHERE {} MATCH '\"{}\"'", part, part, word);
    }
    return seqs(db, "SELECT seq FROM events WHERE seq IN (" + unionOfParts + ") ORDER BY seq");
}

// FTS5 keeps one _docsize record for each indexed row, so this shows what the part itself holds.
// Selecting from the part would not do, since its content is read from the events table.
std::vector<int64_t> partRows(sqlite3* db, const std::string& part) {
    return seqs(db, "SELECT id FROM " + part + "_docsize ORDER BY id");
}

// Every statement a connection starts, as written (SQLite's statement trace).
class StatementTrace {
public:
    // SQLite keeps the pointer to this object as the callback's context, so the object must stay
    // at its address and the connection must stay open until the destructor has run.
    explicit StatementTrace(sqlite3* db) : db_(db) {
        sqlite3_trace_v2(
            db, SQLITE_TRACE_STMT,
            [](unsigned, void* self, void*, void* text) {
                const std::string sql = static_cast<const char*>(text);
                // SQLite reports the start of a trigger as a comment beginning with two dashes.
                // Those texts are no statements of the connection's user and are left out.
                if (!sql.starts_with("--")) static_cast<StatementTrace*>(self)->sql.push_back(sql);
                return 0;
            },
            this);
    }
    // An empty mask and a null callback turn tracing off. Without this, the next statement on the
    // connection would call into a destroyed object.
    ~StatementTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    std::vector<std::string> sql;

private:
    sqlite3* db_;
};

// The fraction .25 is exact in binary, so the stored microseconds are exactly 1700000000250000.
// The level Info is stored as 2, which the column test relies on.
LogRow makeRow(std::string message, std::optional<std::string> s0 = std::nullopt) {
    LogRow row;
    row.timestamp = 1'700'000'000.25;
    row.level = LumivaneLogLevel::Info;
    row.message = std::move(message);
    row.s0 = std::move(s0);
    return row;
}

// Builds messages that can be told apart by full-text words. Number 100 gives "row100 word3" and
// the subsystem com.example.sub2. In a store that was empty and got its rows from number 0 on,
// number i has seq i + 1. The padding sets the row size.
std::vector<LogRow> numberedRows(int count, int from = 0, size_t padding = 40) {
    std::vector<LogRow> rows;
    rows.reserve(count);
    for (int i = from; i < from + count; ++i) {
        rows.push_back(makeRow(fmt::format("row{} word{} {}", i, i % 97, std::string(padding, 'x')),
                               fmt::format("com.example.sub{}", i % 7)));
    }
    return rows;
}

// Each test works on one file in its own temporary folder, and `log` records what the store
// reports. Tests reach the file through `path`, which some of them change before opening.
class EventStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<EventStore> open(bool create = true, EventStore::ForcedFallbacks forced = {},
                                     const SourceDescriptor& descriptor = SourceDescriptor::console()) {
        return EventStore::open(path, create, descriptor, forced);
    }
    // A failed open is recorded, but the null pointer is still returned, so a test that can go on
    // without a store has to check it.
    std::shared_ptr<EventStore> openOrFail(EventStore::ForcedFallbacks forced = {}) {
        auto store = open(true, forced);
        if (!store) ADD_FAILURE() << "could not open " << path;
        return store;
    }
    // Zeros in a side table, to bring the file's used bytes to about `total`.
    static void padTo(EventStore& store, int64_t total) {
        exec(store.db(), "CREATE TABLE IF NOT EXISTS pad(b BLOB)");
        // The zeros count as used bytes but not as rows, so padding also raises the average row
        // size that trimming and rotation work with. A store already at the total is left as it
        // is.
        const int64_t missing = total - usedBytes(store.db());
        if (missing > 0) exec(store.db(), fmt::format("INSERT INTO pad VALUES(zeroblob({}))", missing));
    }

    // Must be declared before `path`, whose initial value is made from it: members are initialised
    // in the order of declaration.
    TestSupport::TempDir dir;
    std::string path = dir.file("store.sqlite");
    SystemLog::Recorder log;
};

// ---- opening and schema ------------------------------------------------------------------

TEST_F(EventStoreTest, CreatesTheSharedFileFormatForEachBuiltInDescriptor) {
    const std::string partText =
        " USING fts5(message, content='events', content_rowid='seq', tokenize='unicode61')";
    for (const SourceDescriptor* descriptor :
         {&SourceDescriptor::console(), &SourceDescriptor::dlt(), &SourceDescriptor::logcat()}) {
        SCOPED_TRACE(descriptor->id);
        // A separate file for each descriptor, as the indexes differ. open() reads the `path`
        // member, so it is changed before the call.
        path = dir.file(descriptor->id + ".sqlite");
        auto store = open(true, {}, *descriptor);
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->ftsAvailable());
        EXPECT_TRUE(store->jsonAvailable());
        EXPECT_EQ(store->generation(), 0);

        std::map<std::string, std::string> schema;
        // Automatic indexes have no SQL text in sqlite_master, so the filter keeps just what was
        // created by a statement.
        for (const auto& row : query(store->db(), "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL")) {
            schema[*row[0]] = *row[1];
        }
        // SQLite keeps each statement without "IF NOT EXISTS" and without its semicolon.
        EXPECT_EQ(schema["events"],
                  "CREATE TABLE events(\n"
                  "  seq INTEGER PRIMARY KEY,\n"
                  "  ts INTEGER NOT NULL, level INTEGER NOT NULL,\n"
                  "  s0 TEXT, s1 TEXT, s2 TEXT, s3 TEXT, s4 TEXT, s5 TEXT, s6 TEXT, s7 TEXT,\n"
                  "  message TEXT, ctx TEXT\n"
                  ")");
        for (const auto& part : parts) EXPECT_EQ(schema[part], "CREATE VIRTUAL TABLE " + part + partText);

        std::vector<std::string> indexes;
        // An underscore is a wildcard in LIKE, so it is escaped to match only names that begin
        // with "i_". Ordering by rowid gives the order of creation, which is compared with the
        // descriptor's order below.
        for (const auto& row : query(store->db(), "SELECT name, sql FROM sqlite_master WHERE type='index' AND "
                                                  "name LIKE 'i\\_%' ESCAPE '\\' ORDER BY rowid")) {
            // Cuts off the "i_" prefix: i_s0 becomes s0, the column the index must start with.
            const std::string column = row[0]->substr(2);
            EXPECT_EQ(*row[1], "CREATE INDEX " + *row[0] + " ON events(" + column + ", seq)");
            indexes.push_back(*row[0]);
        }
        std::vector<std::string> expected;
        for (const auto& column : descriptor->indexedColumns()) expected.push_back("i_" + column.sql());
        EXPECT_EQ(indexes, expected);
        EXPECT_EQ(*query(store->db(), "PRAGMA journal_mode")[0][0], "wal");
        // In SQLite 0 means synchronous OFF, and 2 for temp_store means MEMORY. Both settings
        // belong to a connection and not to the file, so they are asked on the store's own handle.
        EXPECT_EQ(number(store->db(), "PRAGMA synchronous"), 0);
        EXPECT_EQ(number(store->db(), "PRAGMA temp_store"), 2);
    }
    EXPECT_EQ(SourceDescriptor::console().indexedColumns().size(), 3u);  // i_s0, i_s1, i_level
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(EventStoreTest, OpeningFailsWithoutCreatingAnything) {
    struct Case {
        std::string name;
        std::string path;
        bool create;
    };
    // An existing folder at the path of the store: creating is allowed in that case, but no
    // database can be opened there.
    std::filesystem::create_directory(dir.file("folder"));
    const std::vector<Case> cases = {
        {"missing file without create", dir.file("missing.sqlite"), false},
        {"missing folder", dir.file("nowhere/store.sqlite"), true},
        {"a folder", dir.file("folder"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EventStore::open(c.path, c.create, SourceDescriptor::console()), nullptr);
    }
    // A failed open must leave neither an empty database file nor a new parent folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.sqlite")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
}

TEST_F(EventStoreTest, OpeningAnExistingStoreKeepsItsRowsWhetherCreatingOrNot) {
    // The store is a temporary and is released at the end of this statement, so the loop below
    // reads the rows from the file through new connections.
    openOrFail()->insert(numberedRows(3));
    for (const bool create : {true, false}) {
        auto again = open(create);
        ASSERT_TRUE(again);
        EXPECT_EQ(number(again->db(), "SELECT count(*) FROM events"), 3);
        // Numbering starts at 0 for the text and at 1 for seq, so "row1" is the row with seq 2.
        // One hit also shows that reopening with create adds no second entry.
        EXPECT_EQ(fullTextHits(again->db(), "row1"), std::vector<int64_t>{2});
    }
}

TEST_F(EventStoreTest, WithoutCreateNoSchemaIsMadeAndWritesAreDroppedWithAMessage) {
    // Makes a valid database without an events table. Opening without create succeeds on it, since
    // the file exists, but must not add the schema.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    exec(raw, "CREATE TABLE unrelated(x)");
    sqlite3_close(raw);

    auto store = open(false);
    ASSERT_TRUE(store);
    EXPECT_EQ(number(store->db(), "SELECT count(*) FROM sqlite_master WHERE name='events'"), 0);
    store->insert(numberedRows(2));
    const auto lines = log.matching("insert:");
    // One line for the whole batch, not one for each row. insert returns nothing, so this line is
    // how the loss becomes known.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "insert: statement unavailable, dropped 2 rows: no such table: events");
    EXPECT_EQ(lines[0].level, SystemLog::Level::error);
    EXPECT_EQ(lines[0].category, "store");
}

TEST_F(EventStoreTest, AnInvalidDescriptorIsLoggedAndTheStoreStillWorks) {
    SourceDescriptor twice{.id = "twice", .displayName = "Twice", .fields = {}, .display = {}, .appFieldName = {}};
    FieldDescriptor field;
    field.column = StoreColumn::slot(0);
    field.indexed = true;
    field.name = "a";
    // The same field is added twice with different names, so both claim slot 0. That clash is what
    // makes the descriptor invalid.
    twice.fields.push_back(field);
    field.name = "b";
    twice.fields.push_back(field);
    // Confirms that the descriptor really is rejected. The expected log text below also
    // dereferences this error.
    ASSERT_TRUE(twice.validationError());

    auto store = EventStore::open(path, true, twice);
    ASSERT_TRUE(store);
    const auto lines = log.matching("invalid SourceDescriptor");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "invalid SourceDescriptor 'twice': " + *twice.validationError());
    store->insert(numberedRows(1));
    EXPECT_EQ(number(store->db(), "SELECT count(*) FROM events"), 1);
}

TEST_F(EventStoreTest, ForcedFallbacksBehaveLikeALibraryWithoutTheExtensions) {
    // Switches both extensions off for this connection only, which lets the fallback be tested
    // with an SQLite library that has them.
    auto store = openOrFail({.withoutFts = true, .withoutJson = true});
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->ftsAvailable());
    EXPECT_FALSE(store->jsonAvailable());
    EXPECT_EQ(number(store->db(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'events_fts%'"), 0);
    store->insert(numberedRows(2));
    EXPECT_EQ(number(store->db(), "SELECT count(*) FROM events"), 2);

    // A connection that has FTS5 writes into that file without entries, and can still clear it.
    auto later = open(false);
    // ftsAvailable tells what the connection can do, not whether the file has the parts: here it
    // is true although no events_fts table exists.
    ASSERT_TRUE(later->ftsAvailable());
    later->insert(numberedRows(1));
    EXPECT_EQ(number(later->db(), "SELECT count(*) FROM events"), 3);
    // Clearing must skip parts the file does not have. A delete on a missing table would fail the
    // transaction and keep the rows.
    later->clear();
    EXPECT_EQ(number(later->db(), "SELECT count(*) FROM events"), 0);
    EXPECT_EQ(later->generation(), 1);
    EXPECT_TRUE(log.matching("failed").empty());
}

// ---- writing -----------------------------------------------------------------------------

TEST_F(EventStoreTest, InsertStoresEachColumnAsTheFileFormatSays) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The expected values are the text forms of the stored cells, and no value stands for NULL.
    struct Case {
        std::string name;
        LogRow row;
        Cell ts, level, s0, s7, message, ctx;
    };
    LogRow full = makeRow("hello world", "com.example");
    full.level = LumivaneLogLevel::Fatal;
    full.s7 = "last";
    // Given with user first, but the expected JSON has quote first, and the quotes and the
    // backslash in the value are escaped.
    full.ctx = RowContext{{"user", "ann"}, {"quote", "a \"b\"\\c"}};
    LogRow emptyCtx = makeRow("m");
    // An empty context must be stored as NULL, like a missing one, and not as an empty JSON
    // object.
    emptyCtx.ctx = RowContext{};
    auto at = [](double seconds) {
        LogRow row = makeRow("t");
        row.timestamp = seconds;
        return row;
    };
    // Timestamps become whole microseconds. 0.0012345 s is 1234.5 and is stored as 1235, its
    // negative as -1235, so a half goes away from zero. 1.4 becomes 1, NaN becomes 0, and values
    // out of range stop at the limits of a 64-bit integer. The position in this list decides seq:
    // the NUL case is tenth and gets 10.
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
    // Guards the two rounding cases: they test a half only if this floating-point product is
    // exactly 1234.5.
    ASSERT_EQ(0.0012345 * 1'000'000.0, 1234.5);
    auto store = openOrFail();
    std::vector<LogRow> rows;
    for (const auto& c : cases) rows.push_back(c.row);
    store->insert(rows);

    const Table stored = query(store->db(), "SELECT seq,ts,level,s0,s7,message,ctx FROM events ORDER BY seq");
    // Stops on a wrong count, because the loop below indexes both lists with the same i.
    ASSERT_EQ(stored.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored[i], (std::vector<Cell>{std::to_string(i + 1), c.ts, c.level, c.s0, c.s7, c.message, c.ctx}));
    }
    // The message is indexed as stored: up to the NUL.
    EXPECT_EQ(fullTextHits(store->db(), "before"), std::vector<int64_t>{10});
    EXPECT_TRUE(fullTextHits(store->db(), "after").empty());
    EXPECT_EQ(fullTextHits(store->db(), "hello"), std::vector<int64_t>{1});
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(EventStoreTest, BatchesRunInOneTransactionAndAnEmptyBatchRunsNothing) {
    auto store = openOrFail();
    // Created after the store is open, so the statements that set up the schema are not in the
    // list.
    StatementTrace trace(store->db());
    store->insert({});
    // Not even a BEGIN may run, so an empty batch takes no lock and makes no commit.
    EXPECT_TRUE(trace.sql.empty());

    store->insert(numberedRows(2));
    const std::string row = "INSERT INTO events(ts,level,s0,s1,s2,s3,s4,s5,s6,s7,message,ctx) "
                            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";
    const std::string entry = "INSERT INTO events_fts(rowid, message) VALUES(?,?)";
    // Each row is followed directly by its full-text entry, which needs the seq the row has just
    // been given. One BEGIN and one COMMIT surround them all, so rows and entries are written
    // together or not at all.
    EXPECT_EQ(trace.sql, (std::vector<std::string>{"BEGIN;", row, entry, row, entry, "COMMIT;"}));
    EXPECT_EQ(partRows(store->db(), "events_fts"), (std::vector<int64_t>{1, 2}));
}

TEST_F(EventStoreTest, AFailedBatchLeavesNoRowAndTheNextBatchIsWritten) {
    struct Case {
        std::string name;
        std::string sabotage;  // run on a second connection before the batch
        std::string error;
        // False when the sabotage replaces the part with an ordinary table, which has no _docsize
        // table to read.
        bool entriesReadable;
    };
    // The first case refuses the row itself. The second accepts the row and refuses its full-text
    // entry, so the row already written must be undone as well.
    const std::vector<Case> cases = {
        {"row insert fails",
         "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.message LIKE '%boom%' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "refused", true},
        {"full-text insert fails",
         "DROP TABLE events_fts; CREATE TABLE events_fts(message TEXT CHECK(message NOT LIKE '%boom%'))",
         "CHECK constraint failed: message NOT LIKE '%boom%'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        log.clear();
        auto store = openOrFail();
        store->insert(numberedRows(1));
        {
            // The sabotage goes through a second connection, so the store has no sign of it until
            // its next write.
            sqlite3* other = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
            exec(other, c.sabotage);
            sqlite3_close(other);
        }
        // The bad row is last, after two good ones. If the batch were not rolled back, those two
        // would stay in the table as rows 2 and 3.
        auto batch = numberedRows(3, 1);
        batch[2].message = "boom";
        store->insert(batch);
        EXPECT_EQ(seqs(store->db(), "SELECT seq FROM events"), std::vector<int64_t>{1});
        if (c.entriesReadable) {
            EXPECT_EQ(partRows(store->db(), "events_fts"), std::vector<int64_t>{1});
        }
        const auto lines = log.matching("insert:");
        ASSERT_EQ(lines.size(), 1u);
        // The count is the size of the batch, not the number of refused rows: one row is bad, but
        // three are dropped.
        EXPECT_EQ(lines[0].message, "insert: write failed, dropped 3 rows: " + c.error);

        store->insert(numberedRows(2, 10));
        // The numbers 2 and 3, used by the failed batch, are given out again. The seq column has
        // no AUTOINCREMENT, so SQLite takes the largest existing number plus one.
        EXPECT_EQ(seqs(store->db(), "SELECT seq FROM events"), (std::vector<int64_t>{1, 2, 3}));
        EXPECT_EQ(log.matching("insert:").size(), 1u);
        // Closed before its files are removed, and the -wal and -shm files go too. A leftover log
        // must not meet the new database that the next case creates under the same name.
        store->close();
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
    }
}

// ---- clearing, generation, changes, snapshots -------------------------------------------

TEST_F(EventStoreTest, ClearEmptiesRowsAndPartsRestartsNumberingAndRaisesTheGeneration) {
    auto store = openOrFail();
    store->insert(numberedRows(5));
    // Entries in every part, as after rotations.
    for (const auto& part : parts) {
        // Row 99 does not exist in events. The entries must still go, so clearing cannot depend on
        // looking up the rows they belong to.
        exec(store->db(), fmt::format("INSERT INTO {}(rowid, message) VALUES(99, 'old entry')", part));
    }
    StatementTrace trace(store->db());
    store->clear();
    // Leave out the look-ups of which parts exist.
    std::erase_if(trace.sql, [](const std::string& sql) { return sql.starts_with("SELECT count(*) FROM sqlite_master"); });
    // The write lock is taken first, and the generation, kept in user_version, is read and raised
    // inside the same transaction. Another connection therefore sees the rows gone and the new
    // generation together.
    EXPECT_EQ(trace.sql, (std::vector<std::string>{
                             "BEGIN IMMEDIATE;", "DELETE FROM events;",
                             "INSERT INTO events_fts(events_fts) VALUES('delete-all');",
                             "INSERT INTO events_fts_1(events_fts_1) VALUES('delete-all');",
                             "INSERT INTO events_fts_2(events_fts_2) VALUES('delete-all');",
                             "INSERT INTO events_fts_3(events_fts_3) VALUES('delete-all');",
                             "PRAGMA user_version", "PRAGMA user_version = 1;", "COMMIT;"}));
    EXPECT_EQ(number(store->db(), "SELECT count(*) FROM events"), 0);
    for (const auto& part : parts) EXPECT_TRUE(partRows(store->db(), part).empty()) << part;
    EXPECT_EQ(store->generation(), 1);

    store->insert(numberedRows(1));
    // Numbering starts again at 1, so after a clear the same seq can mean a different row. A
    // reader that remembers row numbers has to compare the generation too.
    EXPECT_EQ(seqs(store->db(), "SELECT seq FROM events"), std::vector<int64_t>{1});
    store->clear();
    EXPECT_EQ(store->generation(), 2);
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(EventStoreTest, AFailedClearKeepsRowsAndGeneration) {
    auto store = openOrFail();
    store->insert(numberedRows(3));
    // The trigger aborts the first statement of the clear that changes anything, so rows, entries
    // and generation must all stay as they were.
    exec(store->db(), "CREATE TRIGGER keep BEFORE DELETE ON events BEGIN SELECT RAISE(ABORT, 'kept'); END");
    store->clear();
    EXPECT_EQ(number(store->db(), "SELECT count(*) FROM events"), 3);
    EXPECT_EQ(partRows(store->db(), "events_fts").size(), 3u);
    EXPECT_EQ(store->generation(), 0);
    ASSERT_EQ(log.matching("clear:").size(), 1u);
    EXPECT_EQ(log.matching("clear:")[0].message, "clear: failed: kept");
    // No transaction is left open: the next batch commits.
    store->insert(numberedRows(1));
    EXPECT_EQ(number(store->db(), "SELECT count(*) FROM events"), 4);
}

TEST_F(EventStoreTest, ChangesAndGenerationAreSeenByOtherConnections) {
    auto writer = openOrFail();
    auto reader = open(false);
    ASSERT_TRUE(reader);
    const int64_t before = reader->changes();
    // A connected store never looks like a closed or inert one here, since those return 0 from
    // changes().
    EXPECT_NE(before, 0);
    reader->insert(numberedRows(1));  // its own commit does not count
    EXPECT_EQ(reader->changes(), before);
    writer->insert(numberedRows(1));
    // Only inequality is checked: the value tells that another connection has committed, not how
    // many rows came in.
    EXPECT_NE(reader->changes(), before);
    writer->clear();
    // The reader sees the raised generation without reopening, because it is read from the file.
    EXPECT_EQ(reader->generation(), 1);
}

TEST_F(EventStoreTest, SnapshotKeepsOneViewWhileAnotherConnectionWrites) {
    auto writer = openOrFail();
    auto reader = open(false);
    writer->insert(numberedRows(2));
    // The writer commits three rows between the reader's two counts. Both counts must be 2, since
    // the reader stays on the state of its first read, and WAL mode lets the writer commit
    // meanwhile.
    const auto counts = reader->snapshot([&] {
        const int64_t first = reader->scalar("SELECT count(*) FROM events");
        writer->insert(numberedRows(3));
        return std::pair(first, reader->scalar("SELECT count(*) FROM events"));
    });
    EXPECT_EQ(counts, (std::pair<int64_t, int64_t>(2, 2)));
    // Once the snapshot has ended, the same connection sees all five rows, so the old view is not
    // kept longer than the callback.
    EXPECT_EQ(reader->scalar("SELECT count(*) FROM events"), 5);
}

TEST_F(EventStoreTest, InertAndClosedStoresDoNothing) {
    auto closed = openOrFail();
    closed->insert(numberedRows(2));
    closed->close();
    // A second close must do nothing, as the loop below closes both stores once more.
    closed->close();
    auto inert = EventStore::inert(SourceDescriptor::dlt());
    EXPECT_EQ(inert->descriptor().id, "dlt");
    EXPECT_FALSE(inert->ftsAvailable());
    EXPECT_FALSE(inert->jsonAvailable());

    // A closed store and an inert one must behave alike: no handle, zeros from the queries and
    // nothing written.
    for (auto* store : {inert.get(), closed.get()}) {
        log.clear();
        EXPECT_EQ(store->db(), nullptr);
        store->insert(numberedRows(2));
        store->clear();
        EXPECT_EQ(store->generation(), 0);
        EXPECT_EQ(store->changes(), 0);
        EXPECT_EQ(store->scalar("SELECT 1"), 0);
        EXPECT_EQ(store->trimOldest(1, 10), std::nullopt);
        // The callback runs even without a database, and its result is passed on.
        EXPECT_EQ(store->snapshot([] { return 7; }), 7);
        store->close();
        const auto lines = log.entries();
        // Only the failed clear is reported. The insert before it is dropped silently, unlike a
        // failed insert on an open store.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, "clear: failed: no database handle");
    }
    // The closed store's rows are still in the file.
    EXPECT_EQ(number(open(false)->db(), "SELECT count(*) FROM events"), 2);
}

// ---- trimming ----------------------------------------------------------------------------

TEST_F(EventStoreTest, TrimDeletesABoundedNumberOfTheOldestRows) {
    // One call of trimOldest on a fresh store. The cap is a function of the used bytes, because
    // these are known only after the rows and the padding are written.
    struct Case {
        std::string name;
        int rows;
        int64_t padTo;  // used bytes before the call; 0 leaves the rows alone
        std::function<int64_t(int64_t used)> cap;
        int chunk;
        std::optional<int64_t> deleted;  // none: nothing deleted, nothing returned
        std::string target = {};         // the target the debug line reports
    };
    // The target is the cap less a headroom of one eighth, at most 8,000,000. A cap of 1,000,000
    // gives 875,000, 63,999,999 gives 56,000,000, and 80,000,000 gives 72,000,000. In the case of
    // 3200 rows the store is 1% over its target, which is about 32 rows, but a thirty-second, 100
    // rows, goes. Likewise 100 rows give 3.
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
        {"headroom just under its limit", 100, 56'400'000, [](int64_t) { return 63'999'999; }, 10000, 3,
         "56000000"},
        {"headroom at most 8,000,000", 100, 72'400'000, [](int64_t) { return 80'000'000; }, 10000, 3,
         "72000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        log.clear();
        auto store = openOrFail();
        store->insert(numberedRows(c.rows));
        if (c.padTo > 0) padTo(*store, c.padTo);
        // Measured after the padding, so that a cap relative to the used bytes lands where the
        // case wants it.
        const int64_t cap = c.cap(usedBytes(store->db()));

        const auto result = store->trimOldest(cap, c.chunk);
        const auto remaining = seqs(store->db(), "SELECT seq FROM events");
        // Must hold before front() and back() are used, which are undefined on an empty vector.
        ASSERT_FALSE(remaining.empty());
        // The newest row survives in each case, even with a cap of 1 byte, so the next insert goes
        // on from its number.
        EXPECT_EQ(remaining.back(), c.rows);
        if (!c.deleted) {
            EXPECT_EQ(result, std::nullopt);
            EXPECT_EQ(remaining.size(), static_cast<size_t>(c.rows));
            EXPECT_TRUE(log.matching("trim: purged").empty());
        } else {
            // The result is the number of the oldest row left, not the count deleted: 50 deleted
            // rows give 51.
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
                // The line ends with the target, which shows the headroom directly. The number of
                // deleted rows alone would not tell two similar targets apart.
                EXPECT_TRUE(lines[0].message.ends_with(" of " + c.target + " bytes were in use")) << lines[0].message;
            }
        }
        store->close();
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
    }
}

TEST_F(EventStoreTest, TrimDeletesEnoughRowsToReachTheTargetByAverageRowSize) {
    auto store = openOrFail();
    store->insert(numberedRows(1000));
    const int64_t used = usedBytes(store->db());
    // Target half the used bytes: about half the rows go.
    const auto result = store->trimOldest(used / 2 * 8 / 7, 10000);
    ASSERT_TRUE(result);
    EXPECT_GE(*result, 500);
    EXPECT_LE(*result, 503);
    EXPECT_EQ(number(store->db(), "SELECT min(seq) FROM events"), *result);
}

TEST_F(EventStoreTest, TrimWorksWithoutFullTextAndNeverRotates) {
    auto store = openOrFail({.withoutFts = true});
    // Far more than the 1000 rows after which a part can close, so a store with full text would
    // have reason to rotate here.
    store->insert(numberedRows(5000));
    EXPECT_EQ(store->trimOldest(1, 100), 101);
    EXPECT_EQ(number(store->db(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'events_fts%'"), 0);
    EXPECT_TRUE(log.matching("full-text").empty());
}

// ---- full-text rotation ------------------------------------------------------------------

TEST_F(EventStoreTest, ANewPartStartsWhenTheNewestSpansEnoughRowsAndTheWriterFillsIt) {
    auto store = openOrFail();
    // One row short of the 1000 a part must span, so the first trim has to leave the part alone.
    store->insert(numberedRows(999));
    // Rows this large on average (the padding counts) fit under 3000 times in the target, so a
    // part closes after 1000 rows. Cap 8,000,000: target 7,000,000, so nothing to delete.
    padTo(*store, 3'000'000);
    // The padded store is below its target but above a quarter of it, 1,750,000. Below that
    // quarter the call would do nothing at all, and the rotation could not be tested.
    EXPECT_EQ(store->trimOldest(8'000'000, 10000), std::nullopt);
    EXPECT_EQ(partRows(store->db(), "events_fts").size(), 999u);
    EXPECT_TRUE(partRows(store->db(), "events_fts_1").empty());

    // Brings the part to 1200 rows of about 2500 bytes on average. Some 2800 of them fit in the
    // target, under 3000, so the limit of 1000 rows applies and the part closes.
    store->insert(numberedRows(201, 999));
    EXPECT_EQ(store->trimOldest(8'000'000, 10000), std::nullopt);
    EXPECT_TRUE(partRows(store->db(), "events_fts").empty());
    // All 1200 entries now stand under the next name, and events_fts is empty again, ready for new
    // rows.
    EXPECT_EQ(partRows(store->db(), "events_fts_1").size(), 1200u);
    const auto lines = log.matching("a new part starts");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, SystemLog::Level::info);
    EXPECT_TRUE(lines[0].message.starts_with("trim: full-text index: a new part starts after row 1200, "))
        << lines[0].message;
    EXPECT_TRUE(lines[0].message.ends_with(" ms"));

    // The writer's prepared statement now writes into the fresh part; every live row is still found.
    store->insert(numberedRows(3, 2000));
    // The new rows get 1201 to 1203 although their texts say row2000 to row2002: the text and the
    // seq are no longer one apart.
    EXPECT_EQ(partRows(store->db(), "events_fts"), (std::vector<int64_t>{1201, 1202, 1203}));
    EXPECT_EQ(fullTextHits(store->db(), "row5"), std::vector<int64_t>{6});
    EXPECT_EQ(fullTextHits(store->db(), "row2001"), std::vector<int64_t>{1202});
    EXPECT_EQ(number(store->db(), "SELECT count(*) FROM events"), 1203);
}

TEST_F(EventStoreTest, PartsAreEmptiedOldestFirstAndANewPartWaitsForAnEmptyOldestPart) {
    auto store = openOrFail();
    auto db = store->db();
    // Parts as three rotations leave them: rows 1-10 in the oldest, 11-20, 21-30, and 31-1030 in
    // the newest, which spans enough rows to close.
    const std::vector<std::pair<int, int>> ranges = {{31, 1030}, {21, 30}, {11, 20}, {1, 10}};
    for (int seq = 1; seq <= 1030; ++seq) {
        exec(db, fmt::format("INSERT INTO events(ts,level,message) VALUES(0,2,'entry{}')", seq));
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        // Fills the parts by SQL instead of through the store, which gives an exact layout without
        // running three real rotations.
        exec(db, fmt::format("INSERT INTO {}(rowid, message) SELECT seq, message FROM events WHERE seq BETWEEN {} AND {}",
                             parts[i], ranges[i].first, ranges[i].second));
    }
    // Under this cap nothing is deleted (the store is below its target) and a part closes after
    // 1000 rows; under the large one the store is below a quarter of its target.
    const int64_t cap = usedBytes(db) * 3 / 2;
    const int64_t largeCap = usedBytes(db) * 100;
    // Describes the parts as text, newest first, such as "31-1030", with an empty string for an
    // empty part.
    auto spans = [&] {
        std::vector<std::string> out;
        for (const auto& part : parts) {
            const auto rows = partRows(db, part);
            out.push_back(rows.empty() ? "" : fmt::format("{}-{}", rows.front(), rows.back()));
        }
        return out;
    };
    // The steps build on each other: each one starts from the parts the step before it left.
    struct Step {
        std::string name;
        int64_t deleteBelow;  // rows below this number are gone before the call
        int64_t cap;
        std::vector<std::string> spans;  // newest part first
        std::string logged;
    };
    // A part is emptied only when its last row is gone, so row 10 alone keeps the part 1-10. A
    // rotation needs the oldest part to be empty, as the others move up by one name. With rows
    // below 25 gone, the part 21-30 still has live rows and stays. No step does more than one such
    // change in a call.
    const std::vector<Step> steps = {
        {"oldest part still has a live row", 10, cap, {"31-1030", "21-30", "11-20", "1-10"}, ""},
        {"under a quarter of the target", 11, largeCap, {"31-1030", "21-30", "11-20", "1-10"}, ""},
        {"oldest part emptied", 11, cap, {"31-1030", "21-30", "11-20", ""},
         "trim: full-text index: emptied the part of the rows up to 10 in "},
        {"new part", 11, cap, {"", "31-1030", "21-30", "11-20"},
         "trim: full-text index: a new part starts after row 1030, "},
        {"next oldest emptied", 25, cap, {"", "31-1030", "21-30", ""},
         "trim: full-text index: emptied the part of the rows up to 20 in "},
        {"a part with live rows stops the walk", 25, cap, {"", "31-1030", "21-30", ""}, ""},
        {"one more emptied", 31, cap, {"", "31-1030", "", ""},
         "trim: full-text index: emptied the part of the rows up to 30 in "},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        log.clear();
        // The rows are deleted here and not by the trim, so the parts still hold entries of
        // deleted rows when the call begins.
        exec(db, fmt::format("DELETE FROM events WHERE seq < {}", step.deleteBelow));
        EXPECT_EQ(store->trimOldest(step.cap, 10000), std::nullopt);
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
    // These rows moved from events_fts to events_fts_1 during the steps and must still be found.
    // The word has to match whole, so "entry31" does not find entry310.
    EXPECT_EQ(fullTextHits(db, "entry1030"), (std::vector<int64_t>{1030}));
    EXPECT_EQ(fullTextHits(db, "entry31"), (std::vector<int64_t>{31}));
}

TEST_F(EventStoreTest, AFailedRotationChangesNoPart) {
    auto store = openOrFail();
    store->insert(numberedRows(1200));
    // With one of the middle parts missing, the rotation fails partway through its moves.
    exec(store->db(), "DROP TABLE events_fts_2");
    // The same padding and cap that make 1200 rows rotate in the test above, so a rotation is
    // certain to be tried.
    padTo(*store, 3'000'000);
    store->trimOldest(8'000'000, 10000);
    const auto lines = log.matching("trim:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, SystemLog::Level::error);
    EXPECT_EQ(lines[0].message, "trim: could not start a new part of the full-text index: no such table: events_fts_2");
    EXPECT_EQ(partRows(store->db(), "events_fts").size(), 1200u);
    // The oldest part is still there and the newest keeps its 1200 entries, so no step of the
    // failed rotation was left in place.
    EXPECT_EQ(number(store->db(), "SELECT count(*) FROM sqlite_master WHERE name='events_fts_3'"), 1);
    store->insert(numberedRows(1));
    // The writer goes on filling the old part, now 1201 entries, so a failed rotation loses
    // nothing that is written later.
    EXPECT_EQ(partRows(store->db(), "events_fts").size(), 1201u);
}

// A capture writes far past a small cap while another connection reads: the used bytes stay
// under the cap, the full-text parts rotate and are emptied, and the reader always sees a
// consistent store whose rows only vanish from the oldest end.
TEST_F(EventStoreTest, LongCaptureStaysUnderItsCapWhileAnotherConnectionReads) {
    // The headroom of an eighth leaves a target of 1,312,500 bytes, and the difference is the room
    // for rows that arrive between two trims.
    constexpr int64_t cap = 1'500'000;
    auto writer = openOrFail();
    // Both are shared by the two threads, hence atomic: `done` ends the reader's loop, and `reads`
    // proves that it ran at all.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};

    std::thread reader([&] {
        // The reader opens its own connection inside its thread and does not share the writer's
        // handle.
        auto store = EventStore::open(path, false, SourceDescriptor::console());
        ASSERT_TRUE(store);
        int64_t lastNewest = 0, lastOldest = 0;
        while (!done.load()) {
            // The four reads must come from one state of the store. Otherwise a trim between
            // min(seq) and count(*) would make the numbers disagree without any error in the
            // store.
            const auto [oldest, newest, count, hits] = store->snapshot([&] {
                return std::tuple(store->scalar("SELECT min(seq) FROM events"),
                                  store->scalar("SELECT max(seq) FROM events"),
                                  store->scalar("SELECT count(*) FROM events"), fullTextHits(store->db(), "word7"));
            });
            EXPECT_GE(newest, lastNewest);
            EXPECT_GE(oldest, lastOldest);
            // An empty store gives 0 for both ends, and the formula would then expect one row.
            // With rows 501 to 1000 it gives 500, so a gap in the middle would show.
            if (newest > 0) {
                EXPECT_EQ(count, newest - oldest + 1);
            }
            // A hit outside the live range would mean that the full-text parts and the rows were
            // seen in different states.
            for (const int64_t seq : hits) {
                EXPECT_GE(seq, oldest);
                EXPECT_LE(seq, newest);
            }
            lastNewest = newest;
            lastOldest = oldest;
            reads.fetch_add(1);
        }
    });

    int64_t maxUsed = 0;
    int written = 0;
    while (written < 30'000) {
        // The running count is passed as the first number, so across all batches the row with
        // number i has seq i + 1.
        writer->insert(numberedRows(500, written, 60));
        written += 500;
        writer->trimOldest(cap, 10000);
        // Taken after the trim, so the maximum says how far the store stays filled between
        // batches.
        maxUsed = std::max(maxUsed, usedBytes(writer->db()));
    }
    done = true;
    // The thread uses locals of this test by reference, so it has to end before they do.
    reader.join();

    EXPECT_LT(maxUsed, cap);
    EXPECT_GT(reads.load(), 0);
    // Two rotations and two emptied parts at least show that the parts were cycled during the run
    // and not just filled once.
    EXPECT_GE(log.matching("a new part starts").size(), 2u);
    EXPECT_GE(log.matching("emptied the part").size(), 2u);
    EXPECT_TRUE(log.matching("failed").empty());
    EXPECT_TRUE(log.matching("could not").empty());
    // Every live row is still found through the parts, and only live rows are.
    const int64_t oldest = number(writer->db(), "SELECT min(seq) FROM events");
    std::vector<int64_t> expected;
    for (int64_t seq = oldest; seq <= written; ++seq) {
        // Number i contains word7 when i % 97 is 7, and seq is i + 1, so the matching rows are 8,
        // 105, 202 and so on, as far as they are still live.
        if ((seq - 1) % 97 == 7) expected.push_back(seq);
    }
    EXPECT_EQ(fullTextHits(writer->db(), "word7"), expected);
}

}  // namespace
