#include "store/EventStore.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "diagnostics/AppLog.hpp"
#include "Platform/Json.hpp"
#include "Platform/UniqueFd.hpp"
#include "store/StorePlan.hpp"

namespace {

constexpr const char* eventsTableSql =
    "CREATE TABLE IF NOT EXISTS events(\n"
    "  seq INTEGER PRIMARY KEY,\n"
    "  ts INTEGER NOT NULL, level INTEGER NOT NULL,\n"
    "  s0 TEXT, s1 TEXT, s2 TEXT, s3 TEXT, s4 TEXT, s5 TEXT, s6 TEXT, s7 TEXT,\n"
    "  message TEXT, ctx TEXT\n"
    ");";

constexpr const char* insertSql =
    "INSERT INTO events(ts,level,s0,s1,s2,s3,s4,s5,s6,s7,message,ctx) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* ftsInsertSql = "INSERT INTO events_fts(rowid, message) VALUES(?,?)";
// Inside begin()/commit() the full-text entries of the transaction's rows are written at its
// commit, in one statement, from the rows as stored (the same text that insert() would have
// given the index).
constexpr const char* ftsDeferredSql = "INSERT INTO events_fts(rowid, message) SELECT seq, message FROM events "
                                       "WHERE seq > ? ORDER BY seq";

// The oldest and newest `ts` of the rows of each block of 4096 row numbers (`seq` >> 12), kept as
// rows are written: the retained time window is the least and the greatest of them, read without
// a scan of `events` however many rows it holds (a loaded file's search window ends at its newest
// row, and the status reports both), and exact through trimming also when the rows' times are out
// of order (a device clock set back, a buffer dumped before the live rows). A trim drops the
// blocks it empties and reads the one it cuts into again, at most 4096 rows found by number.
constexpr int timeBlockBits = 12;
constexpr const char* timeBlocksTableSql =
    "CREATE TABLE IF NOT EXISTS event_time_blocks(block INTEGER PRIMARY KEY, oldest INTEGER NOT NULL, "
    "newest INTEGER NOT NULL);";
constexpr const char* timeBlocksUpsertSql =
    "INSERT INTO event_time_blocks(block, oldest, newest) VALUES(?1, ?2, ?3) ON CONFLICT(block) DO UPDATE SET "
    "oldest = min(oldest, excluded.oldest), newest = max(newest, excluded.newest)";
// The blocks of the rows numbered from ?1 up to, not including, ?2, read from the rows.
constexpr const char* timeBlocksFillSql =
    "INSERT INTO event_time_blocks(block, oldest, newest) SELECT seq >> 12, min(ts), max(ts) FROM events "
    "WHERE seq >= ?1 AND seq < ?2 GROUP BY seq >> 12";

constexpr const auto& fullTextParts = LogQuery::fullTextParts;

// The rows that have a context: a context filter reads only these (most sources write none).
// Kept through file loads, unlike the field indexes: a row without a context adds nothing to it.
// A store made before it has none, and its context filters scan the rows.
constexpr const char* contextRowsSql = "CREATE INDEX IF NOT EXISTS ctx_rows ON events(seq) WHERE ctx IS NOT NULL;";

// No per-row sizes (columnsize=0): nothing ranks matches, and writing a size row beside every
// indexed row cost a tenth of a file load. What rotation needs of each part, the first and last
// row it indexes, is kept in `fts_part_rows` (part 0 is the newest, as in fullTextParts).
std::string partSql(std::string_view name) {
    return fmt::format(
        "CREATE VIRTUAL TABLE IF NOT EXISTS {} USING fts5(message, content='events', content_rowid='seq', "
        "tokenize='unicode61', columnsize=0);",
        name);
}

constexpr const char* partRowsTableSql =
    "CREATE TABLE IF NOT EXISTS fts_part_rows(part INTEGER PRIMARY KEY, first INTEGER NOT NULL, "
    "last INTEGER NOT NULL);";
// The rows numbered ?1 to ?2 have just entered the newest part.
constexpr const char* partRowsUpsertSql =
    "INSERT INTO fts_part_rows(part, first, last) VALUES(0, ?1, ?2) ON CONFLICT(part) DO UPDATE SET "
    "first = min(first, excluded.first), last = max(last, excluded.last)";

// Seconds to stored microseconds, halves away from zero. No source yields a time outside the
// 64-bit range, but such a value must not make the insert fail: it is clamped (NaN stores 0).
int64_t storedMicroseconds(double seconds) {
    const double micros = std::round(seconds * 1'000'000.0);
    if (std::isnan(micros)) return 0;
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (micros >= limit) return std::numeric_limits<int64_t>::max();
    if (micros < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(micros);
}

// The context map as compact JSON text; none for a missing or empty map. The substring-scan
// fallback for context filters searches this text, so it must stay free of spaces.
std::optional<std::string> contextText(const std::optional<RowContext>& ctx) {
    if (!ctx || ctx->empty()) return std::nullopt;
    try {
        Json::Value object = Json::Value::object();
        for (const auto& [key, value] : *ctx) object[key] = value;
        return Json::dump(object);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Text is bound up to its first NUL: readers read it back the same way. The caller keeps the
// text alive until the statement has been stepped, so SQLite need not copy it.
int bindText(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
    if (!text) return sqlite3_bind_null(stmt, index);
    return sqlite3_bind_text(stmt, index, text->c_str(), -1, SQLITE_STATIC);
}

// The used size that trimming brings a store under `cap` down to.
int64_t trimTarget(int64_t cap) {
    const int64_t headroom = cap / 8 < 8'000'000 ? cap / 8 : 8'000'000;
    return cap - headroom;
}

// The rows after which the newest full-text part is closed: a third of those that fit under the
// target at `perRow` bytes each.
int64_t partRows(int64_t target, int64_t perRow) { return target / perRow < 3000 ? 1000 : target / perRow / 3; }

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// SQLite finds a connection's write-ahead log and shared index by name: after the database file
// itself, once the connection first reads, and again when the last connection closes and deletes
// the log. A connection that opened a file just before it was deleted and made anew at the same
// path would join the new file's log and index with the old file (rows cross between the two,
// SQLite reads the store as damaged, the mapped index is cut short under another connection);
// one that was closing then would delete the new file's log. Opening and closing a store and
// deleting its files therefore take a lock for the path, so that each lands wholly on the old
// file or wholly on the new one. The locks are shared out by the path's hash: two stores that
// share one only wait for each other. Recursive, so that a store released inside its own open
// closes without waiting on itself.
// How long a statement waits for another connection's lock.
constexpr int busyMilliseconds = 5000;

std::recursive_mutex& pathLock(const std::string& path) {
    static std::array<std::recursive_mutex, 64> locks;
    return locks[std::hash<std::string>{}(path) % locks.size()];
}

}  // namespace

EventStore::EventStore(const SourceDescriptor& descriptor) : descriptor_(descriptor) {}

EventStore::~EventStore() { close(); }

std::shared_ptr<EventStore> EventStore::inert(const SourceDescriptor& descriptor) {
    return std::shared_ptr<EventStore>(new EventStore(descriptor));
}

StoreRead<std::shared_ptr<EventStore>> EventStore::open(const std::string& path, bool create,
                                                         const SourceDescriptor& descriptor) {
    return open(path, create, descriptor, ForcedFallbacks{});
}

StoreRead<std::shared_ptr<EventStore>> EventStore::open(const std::string& path, bool create,
                                                         const SourceDescriptor& descriptor, ForcedFallbacks forced) {
    // SQLite reads an empty path as a private temporary database: nothing anyone could read back.
    if (path.empty()) return std::unexpected(StoreError{SQLITE_CANTOPEN, "opening", "no file name"});
    const std::lock_guard guard(pathLock(path));
    // SQLite's memory statistics take a process-wide mutex around every allocation, and nothing
    // reads them. This must come before SQLite's first use; later it changes nothing.
    static const int noStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)noStatistics;
    std::shared_ptr<EventStore> store(new EventStore(descriptor));
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create) flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    if (const int opened = sqlite3_open_v2(path.c_str(), &db, flags, nullptr); opened != SQLITE_OK || db == nullptr) {
        // Without a handle SQLite could not even allocate one.
        StoreError failure{db ? sqlite3_extended_errcode(db) : opened, "opening " + path,
                           db ? sqlite3_errmsg(db) : sqlite3_errstr(opened)};
        sqlite3_close_v2(db);
        return std::unexpected(std::move(failure));
    }
    store->db_ = db;
    store->path_ = path;
    store->file_ = identify(path);
    sqlite3_busy_timeout(db, busyMilliseconds);

    store->ftsAvailable_ = store->exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.__fts_probe USING fts5(x);");
    store->exec("DROP TABLE IF EXISTS temp.__fts_probe;");
    store->jsonAvailable_ = store->exec("SELECT json_extract('{}', '$.x');");
    if (forced.withoutFts) store->ftsAvailable_ = false;
    if (forced.withoutJson) store->jsonAvailable_ = false;

    // A new file gets 16 KiB pages (an existing one keeps its own): a third fewer page splits,
    // reads and writes than with 4 KiB for the same rows and full-text segments, for a store of
    // the same size.
    if (create) store->exec("PRAGMA page_size=16384;");
    store->exec("PRAGMA journal_mode=WAL;");
    store->exec("PRAGMA synchronous=OFF;");
    store->exec("PRAGMA temp_store=MEMORY;");
    if (create) store->makeSchema();
    return store;
}

void EventStore::makeSchema() {
    if (const auto problem = descriptor_.validationError()) {
        AppLog::store().error(fmt::format("invalid SourceDescriptor '{}': {}", descriptor_.id, *problem));
    }
    // Every statement is "IF NOT EXISTS": opening an existing store with creation allowed keeps it.
    exec(eventsTableSql);
    // A file made before the time blocks were kept gets them from its rows, once.
    const auto timesKept = hasTable("event_time_blocks");
    exec(timeBlocksTableSql);
    if (timesKept && !*timesKept) fillTimeBlocks(0, std::numeric_limits<int64_t>::max());
    exec(contextRowsSql);
    buildFieldIndexes();
    if (ftsAvailable_) {
        for (const char* part : fullTextParts) exec(partSql(part).c_str());
        exec(partRowsTableSql);
    }
}

StoreWrite EventStore::dropFieldIndexes() {
    for (const StoreColumn& column : descriptor_.indexedColumns()) {
        StoreError failure;
        if (!exec(fmt::format("DROP INDEX IF EXISTS i_{};", column.sql()).c_str(), &failure)) {
            (void)buildFieldIndexes();
            return std::unexpected(std::move(failure));
        }
    }
    return {};
}

StoreWrite EventStore::buildFieldIndexes() {
    std::vector<std::string> missing;
    for (const StoreColumn& column : descriptor_.indexedColumns()) {
        const auto present = hasFieldIndex(column);
        if (!present) return std::unexpected(present.error());
        if (!*present) missing.push_back(column.sql());
    }
    if (missing.empty()) return {};
    // The sort of a large index spills to a file rather than to memory, which would grow with
    // the rows; a second thread sorts beside this one.
    exec("PRAGMA temp_store=FILE;");
    exec("PRAGMA threads=2;");
    StoreWrite built;
    for (const std::string& name : missing) {
        StoreError failure;
        if (!exec(fmt::format("CREATE INDEX IF NOT EXISTS i_{} ON events({}, seq);", name, name).c_str(), &failure)) {
            built = std::unexpected(std::move(failure));
            break;
        }
    }
    exec("PRAGMA threads=0;");
    exec("PRAGMA temp_store=MEMORY;");
    return built;
}

bool EventStore::exec(const char* sql, StoreError* error) {
    if (db_ != nullptr && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    if (error) *error = readError("");
    return false;
}

bool EventStore::inTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::string EventStore::lastError() const {
    if (db_ == nullptr) return "no database handle";
    return sqlite3_errmsg(db_);
}

std::string StoreError::message() const { return "T" + clause().substr(1) + "."; }

std::string StoreError::clause() const {
    return fmt::format("the log store could not be read ({}): {} (SQLite result {})", reading, text, code);
}

bool StoreError::diskFull(int code) { return (code & 0xff) == SQLITE_FULL; }

bool StoreError::damaged(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

StoreError EventStore::readError(const char* reading) const {
    return StoreError{db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE, reading, lastError()};
}

StoreRead<sqlite3_stmt*> EventStore::prepareRead(const std::string& sql, const char* reading) {
    sqlite3_stmt* stmt = prepare(sql);
    if (stmt == nullptr) return std::unexpected(readError(reading));
    return stmt;
}

template <class F>
StoreRead<void> EventStore::stepAll(sqlite3_stmt* stmt, const char* reading, F&& row) {
    for (;;) {
        const int step = sqlite3_step(stmt);
        if (step == SQLITE_ROW) {
            row();
            continue;
        }
        if (step == SQLITE_DONE) break;
        // Read before finalizing: the message belongs to the failed step.
        auto failure = readError(reading);
        sqlite3_finalize(stmt);
        return std::unexpected(std::move(failure));
    }
    sqlite3_finalize(stmt);
    return {};
}

sqlite3_stmt* EventStore::prepare(const std::string& sql) {
    if (db_ == nullptr) return nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

void EventStore::bind(sqlite3_stmt* stmt, std::span<const Bind> binds, int from) {
    int index = from;
    for (const Bind& value : binds) {
        if (const auto* text = value.asText()) {
            sqlite3_bind_text(stmt, index, text->c_str(), -1, SQLITE_TRANSIENT);
        } else if (const auto* number = value.asInt()) {
            sqlite3_bind_int64(stmt, index, *number);
        }
        ++index;
    }
}

StoreRead<int64_t> EventStore::readValue(std::string_view sql, std::span<const Bind> binds) {
    if (db_ == nullptr) return 0;
    auto stmt = prepareRead(std::string(sql), "a value");
    if (!stmt) return std::unexpected(stmt.error());
    bind(*stmt, binds, 1);
    int64_t value = 0;
    bool first = true;
    auto stepped = stepAll(*stmt, "a value", [&] {
        if (first && sqlite3_column_type(*stmt, 0) != SQLITE_NULL) value = sqlite3_column_int64(*stmt, 0);
        first = false;
    });
    if (!stepped) return std::unexpected(stepped.error());
    return value;
}

StoreRead<bool> EventStore::hasTable(std::string_view name) {
    const auto count = readValue(fmt::format("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='{}'", name));
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

StoreRead<bool> EventStore::hasFieldIndex(const StoreColumn& column) {
    const auto count =
        readValue(fmt::format("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='i_{}'", column.sql()));
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

StoreRead<int64_t> EventStore::generation() { return readValue("PRAGMA user_version"); }

StoreRead<int64_t> EventStore::changes() { return readValue("PRAGMA data_version"); }

StoreWrite EventStore::insert(std::span<const LogRow> rows) {
    if (rows.empty()) return {};
    if (db_ == nullptr) return std::unexpected(StoreError{SQLITE_MISUSE, "", "the store is closed"});
    const auto count = static_cast<long>(rows.size());
    // The failure names the step and the rows it dropped; the caller reports it (once per run
    // of failures, say).
    const auto dropped = [count](std::string_view step, StoreError cause) {
        cause.text = fmt::format("insert: {}, dropped {} rows: {}", step, count, cause.text);
        return std::unexpected(std::move(cause));
    };
    if (insertStmt_ == nullptr && sqlite3_prepare_v2(db_, insertSql, -1, &insertStmt_, nullptr) != SQLITE_OK) {
        auto cause = readError("");
        sqlite3_finalize(insertStmt_);
        insertStmt_ = nullptr;
        return dropped("statement unavailable", std::move(cause));
    }
    // A file made without full-text parts cannot prepare this; its rows are stored unindexed.
    if (ftsAvailable_ && ftsInsertStmt_ == nullptr &&
        sqlite3_prepare_v2(db_, ftsInsertSql, -1, &ftsInsertStmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(ftsInsertStmt_);
        ftsInsertStmt_ = nullptr;
    }
    // A file made before the times were kept cannot prepare this; its reads scan for them.
    if (timesStmt_ == nullptr && sqlite3_prepare_v2(db_, timeBlocksUpsertSql, -1, &timesStmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(timesStmt_);
        timesStmt_ = nullptr;
    }
    if (ftsInsertStmt_ != nullptr && partRowsStmt_ == nullptr &&
        sqlite3_prepare_v2(db_, partRowsUpsertSql, -1, &partRowsStmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(partRowsStmt_);
        partRowsStmt_ = nullptr;
    }
    // Inside a transaction of the caller's (begin()), the batch is a savepoint of it: a failed
    // batch still leaves none of its rows, and the batches before it stay.
    const bool nested = inTransaction();
    // A batch is a savepoint, and FTS5 writes its pending terms out as a new segment at every
    // savepoint: indexing each batch's rows as they come made one small segment per batch, and
    // merging those was most of a file load's time. Inside begin() the rows are indexed at
    // commit() instead, when the index sees the whole transaction at once.
    const bool deferIndexing = nested && indexFrom_.has_value() && ftsInsertStmt_ != nullptr;
    StoreError error;
    if (!exec(nested ? "SAVEPOINT batch;" : "BEGIN;", &error)) return dropped("BEGIN failed", std::move(error));

    bool failed = false;
    std::optional<int64_t> firstSeq;
    int64_t lastSeq = 0;
    // The times of the block of numbers being written, noted when a row of the next block comes
    // and at the end: one statement a batch, two when it crosses into a new block.
    int64_t block = -1, oldest = 0, newest = 0;
    const auto noteTimes = [&] {
        if (timesStmt_ == nullptr || block < 0) return true;
        sqlite3_reset(timesStmt_);
        sqlite3_bind_int64(timesStmt_, 1, block);
        sqlite3_bind_int64(timesStmt_, 2, oldest);
        sqlite3_bind_int64(timesStmt_, 3, newest);
        return sqlite3_step(timesStmt_) == SQLITE_DONE;
    };
    for (const LogRow& row : rows) {
        const int64_t ts = storedMicroseconds(row.timestamp);
        const std::optional<std::string> ctx = contextText(row.ctx);
        sqlite3_reset(insertStmt_);
        sqlite3_bind_int64(insertStmt_, 1, ts);
        sqlite3_bind_int(insertStmt_, 2, LogLevel::rawValue(row.level));
        for (int slot = 0; slot < 8; ++slot) bindText(insertStmt_, 3 + slot, row.slot(slot));
        sqlite3_bind_text(insertStmt_, 11, row.message.c_str(), -1, SQLITE_STATIC);
        bindText(insertStmt_, 12, ctx);
        if (sqlite3_step(insertStmt_) != SQLITE_DONE) {
            failed = true;
            break;
        }
        lastSeq = sqlite3_last_insert_rowid(db_);
        if (!firstSeq) firstSeq = lastSeq;
        if (lastSeq >> timeBlockBits != block) {
            if (!noteTimes()) {
                failed = true;
                break;
            }
            block = lastSeq >> timeBlockBits;
            oldest = newest = ts;
        } else {
            oldest = std::min(oldest, ts);
            newest = std::max(newest, ts);
        }
        if (ftsInsertStmt_ != nullptr && !deferIndexing) {
            sqlite3_reset(ftsInsertStmt_);
            sqlite3_bind_int64(ftsInsertStmt_, 1, lastSeq);
            sqlite3_bind_text(ftsInsertStmt_, 2, row.message.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(ftsInsertStmt_) != SQLITE_DONE) {
                failed = true;
                break;
            }
        }
    }
    if (!failed && !noteTimes()) failed = true;
    if (!failed && !deferIndexing && ftsInsertStmt_ != nullptr && firstSeq)
        failed = !notePartRows(*firstSeq, lastSeq);
    if (failed) error = readError("");
    // Reset now, so that no statement of this connection stays active between batches (a
    // rotation's DROP TABLE needs that) and no binding points at the caller's rows.
    for (sqlite3_stmt* stmt : {insertStmt_, ftsInsertStmt_, timesStmt_, partRowsStmt_}) {
        if (stmt == nullptr) continue;
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    if (!failed && !exec(nested ? "RELEASE batch;" : "COMMIT;", &error)) failed = true;
    if (!failed) return {};
    if (nested) {
        exec("ROLLBACK TO batch;");
        exec("RELEASE batch;");
    } else {
        exec("ROLLBACK;");
    }
    return dropped("write failed", std::move(error));
}

StoreWrite EventStore::begin() {
    if (db_ == nullptr) return std::unexpected(StoreError{SQLITE_MISUSE, "", "the store is closed"});
    if (inTransaction()) return {};
    indexFrom_.reset();
    if (StoreError failure; !exec("BEGIN IMMEDIATE;", &failure)) return std::unexpected(std::move(failure));
    // Rows numbered above the newest one now are this transaction's, to be indexed at commit.
    // A failed batch's numbers are used again by the next one, so the bound stays right.
    if (ftsAvailable_) {
        sqlite3_stmt* newest = prepare("SELECT coalesce(max(seq), 0) FROM events");
        if (newest != nullptr && sqlite3_step(newest) == SQLITE_ROW) indexFrom_ = sqlite3_column_int64(newest, 0);
        sqlite3_finalize(newest);
    }
    return {};
}

bool EventStore::notePartRows(int64_t first, int64_t last) {
    // A store made before the parts' rows were kept has no table: its rotation finds no part to
    // empty or start, as with no rows.
    if (partRowsStmt_ == nullptr) return true;
    sqlite3_reset(partRowsStmt_);
    sqlite3_bind_int64(partRowsStmt_, 1, first);
    sqlite3_bind_int64(partRowsStmt_, 2, last);
    const bool noted = sqlite3_step(partRowsStmt_) == SQLITE_DONE;
    sqlite3_reset(partRowsStmt_);
    return noted;
}

StoreWrite EventStore::commit() {
    const std::optional<int64_t> indexFrom = std::exchange(indexFrom_, std::nullopt);
    if (!inTransaction()) return {};
    if (indexFrom && ftsInsertStmt_ != nullptr) {
        sqlite3_stmt* index = prepare(ftsDeferredSql);
        bool indexed = false;
        if (index != nullptr) {
            sqlite3_bind_int64(index, 1, *indexFrom);
            indexed = sqlite3_step(index) == SQLITE_DONE;
            if (indexed) {
                // The transaction's rows are those numbered above the bound, up to the newest.
                const auto newest = readValue("SELECT coalesce(max(seq), 0) FROM events");
                indexed = newest && (*newest <= *indexFrom || notePartRows(*indexFrom + 1, *newest));
            }
        }
        auto failure = indexed ? StoreError{} : readError("");
        sqlite3_finalize(index);
        // Rows that the index cannot find would be lost to every search: none are kept.
        if (!indexed) {
            exec("ROLLBACK;");
            return std::unexpected(std::move(failure));
        }
    }
    StoreError failure;
    if (exec("COMMIT;", &failure)) return {};
    exec("ROLLBACK;");
    return std::unexpected(std::move(failure));
}

StoreRead<std::optional<EventStore::TimeSpan>> EventStore::retainedTimes() {
    if (db_ == nullptr) return std::nullopt;
    const auto kept = hasTable("event_time_blocks");
    if (!kept) return std::unexpected(kept.error());
    // A file made before the times were kept, and not opened by its owner since: one scan.
    auto stmt = prepareRead(*kept ? "SELECT min(oldest), max(newest) FROM event_time_blocks"
                                  : "SELECT min(ts), max(ts) FROM events",
                            "the retained times");
    if (!stmt) return std::unexpected(stmt.error());
    std::optional<TimeSpan> span;
    auto stepped = stepAll(*stmt, "the retained times", [&] {
        if (sqlite3_column_type(*stmt, 0) != SQLITE_NULL)
            span = TimeSpan{sqlite3_column_int64(*stmt, 0), sqlite3_column_int64(*stmt, 1)};
    });
    if (!stepped) return std::unexpected(stepped.error());
    return span;
}

StoreRead<int64_t> EventStore::newestTimestamp() {
    const auto span = retainedTimes();
    if (!span) return std::unexpected(span.error());
    return *span ? (*span)->newest : 0;
}

StoreRead<std::optional<int64_t>> EventStore::oldestTimestampBound() {
    const auto span = retainedTimes();
    if (!span) return std::unexpected(span.error());
    if (!*span) return std::nullopt;
    return (*span)->oldest;
}

bool EventStore::fillTimeBlocks(int64_t from, int64_t to, StoreError* error) {
    sqlite3_stmt* fill = prepare(timeBlocksFillSql);
    bool filled = false;
    if (fill != nullptr) {
        sqlite3_bind_int64(fill, 1, from);
        sqlite3_bind_int64(fill, 2, to);
        filled = sqlite3_step(fill) == SQLITE_DONE;
    }
    if (!filled && error) *error = readError("");
    sqlite3_finalize(fill);
    return filled;
}

StoreWrite EventStore::clear() {
    StoreError error;
    // Empties `table` when the file has it: a file made without full-text parts has none to
    // empty, and that must not block clearing.
    const auto empty = [&](std::string_view table, const std::string& sql) {
        const auto exists = hasTable(table);
        if (!exists) error = exists.error();
        return exists && (!*exists || exec(sql.c_str(), &error));
    };
    bool ok = exec("BEGIN IMMEDIATE;", &error) && exec("DELETE FROM events;", &error);
    ok = ok && empty("event_time_blocks", "DELETE FROM event_time_blocks;");
    ok = ok && empty("fts_part_rows", "DELETE FROM fts_part_rows;");
    if (ftsAvailable_) {
        for (const char* part : fullTextParts) {
            ok = ok && empty(part, fmt::format("INSERT INTO {}({}) VALUES('delete-all');", part, part));
        }
    }
    if (ok) {
        const auto current = generation();
        if (!current) error = current.error();
        ok = current && exec(fmt::format("PRAGMA user_version = {};", *current + 1).c_str(), &error) &&
             exec("COMMIT;", &error);
    }
    if (ok) return {};
    exec("ROLLBACK;");
    return std::unexpected(std::move(error));
}

void EventStore::removeFiles(const std::string& path) {
    if (path.empty()) return;
    const std::lock_guard guard(pathLock(path));
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

std::optional<EventStore::FileIdentity> EventStore::identify(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

EventStore::FileState EventStore::fileState(const std::string& path, const FileIdentity& found) {
    const auto now = identify(path);
    if (!now) return FileState::missing;
    if (*now != found) return FileState::replaced;
    // Every store begins with SQLite's 100-byte header, written when the file is made.
    char header[16] = {};
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return FileState::missing;
    const ssize_t n = ::pread(fd.get(), header, sizeof header, 0);
    // A connection reads the header's page from the log while it is there: it would not see
    // the file written over until that page went back into it.
    if (n != static_cast<ssize_t>(sizeof header) ||
        std::string_view(header, sizeof header) != std::string_view("SQLite format 3\0", sizeof header))
        return FileState::damaged;
    return FileState::same;
}

EventStore::FileState EventStore::fileState() const {
    if (db_ == nullptr || !file_) return FileState::same;
    return fileState(path_, *file_);
}

bool EventStore::replaced() const {
    if (db_ == nullptr || !file_) return false;
    const auto now = identify(path_);
    return now && *now != *file_;
}

void EventStore::close() {
    for (sqlite3_stmt** stmt : {&insertStmt_, &ftsInsertStmt_, &timesStmt_, &partRowsStmt_}) {
        if (*stmt) sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
    if (db_) {
        const std::lock_guard guard(pathLock(path_));
        sqlite3_close_v2(db_);
    }
    db_ = nullptr;
}

StoreRead<int64_t> EventStore::usedBytes() {
    const auto pages = readValue("PRAGMA page_count");
    if (!pages) return pages;
    const auto free = readValue("PRAGMA freelist_count");
    if (!free) return free;
    const auto pageSize = readValue("PRAGMA page_size");
    if (!pageSize) return pageSize;
    return (*pages - *free) * *pageSize;
}

int64_t EventStore::logBound(int64_t toUsedBytes) {
    const int64_t pageSize = readValue("PRAGMA page_size").value_or(4096);
    return std::clamp<int64_t>(toUsedBytes / 16, pageSize, 1000 * pageSize);
}

StoreWrite EventStore::boundLog(int64_t toUsedBytes, std::chrono::milliseconds patience) {
    if (db_ == nullptr || toUsedBytes < 1) return {};
    const int64_t bound = logBound(toUsedBytes);
    StoreError error;
    if (bound != logBoundSet_) {
        const int64_t pageSize = readValue("PRAGMA page_size").value_or(4096);
        if (!exec(fmt::format("PRAGMA journal_size_limit={};", bound).c_str(), &error) ||
            !exec(fmt::format("PRAGMA wal_autocheckpoint={};", std::max<int64_t>(bound / pageSize, 1)).c_str(), &error))
            return std::unexpected(std::move(error));
        logBoundSet_ = bound;
    }
    struct stat log {};
    if (::stat((path_ + "-wal").c_str(), &log) != 0 || log.st_size <= bound) return {};
    // Readers that began before the last frames were copied back keep the log from starting
    // again; this waits a little for their statements, and blocks no new reader meanwhile.
    sqlite3_busy_timeout(db_, static_cast<int>(patience.count()));
    const int done = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db_, busyMilliseconds);
    if (done == SQLITE_OK || done == SQLITE_BUSY) return {};
    return std::unexpected(StoreError{sqlite3_extended_errcode(db_), "", "checkpoint: " + lastError()});
}

StoreRead<int64_t> EventStore::rowsPerFullTextPart(int64_t toUsedBytes) {
    if (db_ == nullptr || toUsedBytes < 1) return 0;
    const auto oldest = minSeq();
    if (!oldest) return oldest;
    if (*oldest <= 0) return 0;
    const auto newest = maxSeq();
    if (!newest) return newest;
    const auto used = usedBytes();
    if (!used) return used;
    return partRows(trimTarget(toUsedBytes), std::max<int64_t>(*used / (*newest - *oldest + 1), 1));
}

StoreRead<std::optional<int64_t>> EventStore::trimToCap(int64_t toUsedBytes, int chunk) {
    std::optional<int64_t> oldest;
    // Each call that answers a row has deleted at least one, so this ends.
    for (;;) {
        auto next = trimOldest(toUsedBytes, chunk);
        if (!next) return next;
        if (!*next) return oldest;
        oldest = *next;
    }
}

StoreRead<std::optional<int64_t>> EventStore::trimOldest(int64_t toUsedBytes, int chunk) {
    const int64_t cap = toUsedBytes;
    if (db_ == nullptr || cap < 1) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();

    auto usedRead = usedBytes();
    if (!usedRead) return std::unexpected(usedRead.error());
    int64_t used = *usedRead;
    const int64_t target = trimTarget(cap);
    if (used < target / 4) return std::nullopt;

    const auto oldestRead = minSeq();
    if (!oldestRead) return std::unexpected(oldestRead.error());
    const auto newestRead = maxSeq();
    if (!newestRead) return std::unexpected(newestRead.error());
    const int64_t oldest = *oldestRead;
    if (oldest <= 0) return std::nullopt;
    const int64_t rows = *newestRead - oldest + 1;
    const int64_t perRow = std::max<int64_t>(used / rows, 1);

    if (ftsAvailable_) {
        const auto rotated = rotateFullTextParts(oldest, partRows(target, perRow));
        if (!rotated) return std::unexpected(rotated.error());
        if (*rotated) usedRead = usedBytes();
        if (!usedRead) return std::unexpected(usedRead.error());
        used = *usedRead;
    }
    if (used < target || rows < 2) return std::nullopt;

    int64_t n = (used - target) / perRow + 1;
    n = std::max(n, rows / 32);
    n = std::min<int64_t>(n, chunk);
    n = std::min(n, rows - 1);
    // A chunk below 1 allows no deletion.
    if (n < 1) return std::nullopt;

    const auto keepsTimes = hasTable("event_time_blocks");
    if (!keepsTimes) return std::unexpected(keepsTimes.error());
    const int64_t firstKept = oldest + n;
    StoreError error;
    bool deleted = exec("BEGIN;", &error) && exec(fmt::format("DELETE FROM events WHERE seq < {};", firstKept).c_str(), &error);
    // The blocks of the deleted rows go; the one the delete cut into is read again from its rest.
    if (deleted && *keepsTimes) {
        const int64_t cut = firstKept >> timeBlockBits;
        deleted = exec(fmt::format("DELETE FROM event_time_blocks WHERE block <= {};", cut).c_str(), &error) &&
                  fillTimeBlocks(firstKept, (cut + 1) << timeBlockBits, &error);
    }
    if (deleted) deleted = exec("COMMIT;", &error);
    if (!deleted) {
        exec("ROLLBACK;");
        AppLog::store().error(fmt::format("trim: delete failed: {}", error.text));
        return std::nullopt;
    }
    AppLog::store().debug(fmt::format("trim: purged {} rows in {:.1f} ms, oldest row is now {}, {} of {} bytes were in use",
                                      n, millisecondsSince(start), oldest + n, used, target));
    return oldest + n;
}

StoreRead<bool> EventStore::rotateFullTextParts(int64_t oldest, int64_t rowsPerPart) {
    // The largest row number indexed in each part; 0 when empty or missing.
    std::array<int64_t, 4> maximum{};
    for (size_t i = 0; i < fullTextParts.size(); ++i) {
        const auto last = readValue(fmt::format("SELECT last FROM fts_part_rows WHERE part = {}", i));
        if (!last) return std::unexpected(last.error());
        maximum[i] = *last;
    }
    const auto start = std::chrono::steady_clock::now();

    // Empty the oldest part once every row it indexes is gone; at most one part per call.
    for (size_t i = fullTextParts.size() - 1; i >= 1; --i) {
        if (maximum[i] == 0) continue;
        if (maximum[i] >= oldest) break;
        const char* part = fullTextParts[i];
        StoreError error;
        const bool emptied =
            exec("SAVEPOINT rotate;", &error) &&
            exec(fmt::format("INSERT INTO {}({}) VALUES('delete-all');", part, part).c_str(), &error) &&
            exec(fmt::format("DELETE FROM fts_part_rows WHERE part = {};", i).c_str(), &error) &&
            exec("RELEASE rotate;", &error);
        if (!emptied) {
            exec("ROLLBACK TO rotate;");
            exec("RELEASE rotate;");
            AppLog::store().error(fmt::format("trim: could not empty a part of the full-text index: {}", error.text));
            return false;
        }
        AppLog::store().info(fmt::format("trim: full-text index: emptied the part of the rows up to {} in {:.1f} ms",
                                         maximum[i], millisecondsSince(start)));
        return true;
    }

    // Start a new part once the newest spans enough rows and the oldest slot is free.
    if (maximum[3] != 0) return false;
    const auto span = readValue("SELECT coalesce((SELECT last - first + 1 FROM fts_part_rows WHERE part = 0), 0)");
    if (!span) return std::unexpected(span.error());
    if (*span < rowsPerPart) return false;
    const int64_t newestIndexed = maximum[0];
    const std::string createNewest = partSql("events_fts");
    const std::array<const char*, 9> statements = {
        "DROP TABLE events_fts_3;",
        "ALTER TABLE events_fts_2 RENAME TO events_fts_3;",
        "ALTER TABLE events_fts_1 RENAME TO events_fts_2;",
        "ALTER TABLE events_fts RENAME TO events_fts_1;",
        createNewest.c_str(),
        // Each part's rows move with it; in two steps, so that no number is taken twice between.
        "DELETE FROM fts_part_rows WHERE part = 3;",
        "UPDATE fts_part_rows SET part = -(part + 1);",
        "UPDATE fts_part_rows SET part = -part;",
        "COMMIT;",
    };
    StoreError error;
    bool ok = exec("BEGIN;", &error);
    for (const char* sql : statements) {
        if (!ok) break;
        ok = exec(sql, &error);
    }
    if (!ok) {
        AppLog::store().error(fmt::format("trim: could not start a new part of the full-text index: {}", error.text));
        exec("ROLLBACK;");
        return false;
    }
    AppLog::store().info(fmt::format("trim: full-text index: a new part starts after row {}, {:.1f} ms", newestIndexed,
                                     millisecondsSince(start)));
    return false;
}

// ---- reads -------------------------------------------------------------------------------

namespace {

constexpr const char* rowColumns = "SELECT seq,ts,level,s0,s1,s2,s3,s4,s5,s6,s7,message,ctx FROM events";

std::optional<std::string> columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (text == nullptr) return std::nullopt;
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// Limits each full-text part's subquery to entries after ?1.
std::string withRowidBound(std::string clause) {
    static constexpr std::string_view match = " MATCH ?";
    static constexpr std::string_view bounded = " MATCH ? AND rowid > ?1";
    for (size_t at = clause.find(match); at != std::string::npos; at = clause.find(match, at + bounded.size())) {
        clause.replace(at, match.size(), bounded);
    }
    return clause;
}

bool isSlot(StoreColumn column) { return column.kind == StoreColumn::Kind::slot; }

}  // namespace

int64_t StoredRow::seq() const { return sqlite3_column_int64(stmt_, 0); }
int64_t StoredRow::timestamp() const { return sqlite3_column_int64(stmt_, 1); }
int StoredRow::level() const { return sqlite3_column_int(stmt_, 2); }

std::optional<std::string_view> StoredRow::text(int index) const {
    if (index < 0 || index > context) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index + 3));
    if (bytes == nullptr) return std::nullopt;
    return std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, index + 3)));
}

LogQuery::Compiled EventStore::compileForStore(const LogQuery& query) const {
    if (ftsAvailable_ && jsonAvailable_) return StorePlan::clause(query.root);
    LogQuery runnable = query;
    if (!ftsAvailable_) runnable = runnable.withFullTextAsSubstringScan();
    if (!jsonAvailable_) runnable = runnable.withContextAsSubstringScan();
    return StorePlan::clause(runnable.root);
}

StoreRead<int64_t> EventStore::maxSeq() { return readValue("SELECT max(seq) FROM events"); }

StoreRead<int64_t> EventStore::minSeq() { return readValue("SELECT min(seq) FROM events"); }

StoreRead<int64_t> EventStore::count() { return readValue("SELECT count(*) FROM events"); }

StoreRead<int64_t> EventStore::countMatching(const LogQuery& query) {
    if (db_ == nullptr) return 0;
    const auto compiled = compileForStore(query);
    return readValue("SELECT count(*) FROM events WHERE " + compiled.clause, compiled.binds);
}

namespace {
std::string matchingSeqsSql(const LogQuery::Compiled& compiled, int64_t after) {
    const std::string clause = after >= 1 ? withRowidBound(compiled.clause) : compiled.clause;
    return "SELECT seq FROM events WHERE seq > ?1 AND " + clause + " ORDER BY seq";
}
}  // namespace

StoreRead<std::vector<int64_t>> EventStore::matchingSeqs(const LogQuery& query, int64_t after) {
    std::vector<int64_t> out;
    if (db_ == nullptr) return out;
    const auto compiled = compileForStore(query);
    const auto stmt = prepareRead(matchingSeqsSql(compiled, after), "matching rows");
    if (!stmt) return std::unexpected(stmt.error());
    sqlite3_bind_int64(*stmt, 1, after);
    bind(*stmt, compiled.binds, 2);
    auto stepped = stepAll(*stmt, "matching rows", [&] { out.push_back(sqlite3_column_int64(*stmt, 0)); });
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}

StoreRead<std::vector<int64_t>> EventStore::newestMatchingSeqs(const LogQuery& query, int64_t limit) {
    std::vector<int64_t> out;
    if (db_ == nullptr || limit < 1) return out;
    auto listed = listedMatches(query.root, limit, false);
    if (!listed) return std::unexpected(listed.error());
    if (*listed) return std::move((*listed)->newest);
    const auto compiled = compileForStore(query);
    const auto stmt =
        prepareRead("SELECT seq FROM events WHERE " + compiled.clause + " ORDER BY seq DESC LIMIT ?", "matching rows");
    if (!stmt) return std::unexpected(stmt.error());
    bind(*stmt, compiled.binds, 1);
    sqlite3_bind_int64(*stmt, static_cast<int>(compiled.binds.size()) + 1, limit);
    auto stepped = stepAll(*stmt, "matching rows", [&] { out.push_back(sqlite3_column_int64(*stmt, 0)); });
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}

StoreRead<EventStore::Matches> EventStore::countAndNewest(const LogQuery& query, int64_t limit) {
    Matches out;
    if (db_ == nullptr) return out;
    auto listed = listedMatches(query.root, limit, true);
    if (!listed) return std::unexpected(listed.error());
    if (*listed) return std::move(**listed);
    const auto compiled = compileForStore(query);
    if (compiled.clause.find(" MATCH ?") == std::string::npos) {
        auto count = countMatching(query);
        if (!count) return std::unexpected(count.error());
        auto newest = newestMatchingSeqs(query, limit);
        if (!newest) return std::unexpected(newest.error());
        out.count = *count;
        out.newest = std::move(*newest);
        return out;
    }
    // Walks the matches from the highest number down (SQLite reads the gathered numbers in
    // order, without sorting): the first `limit` are the newest, and the walk counts them all.
    const auto stmt = prepareRead("SELECT seq FROM events WHERE " + compiled.clause + " ORDER BY seq DESC", "matching rows");
    if (!stmt) return std::unexpected(stmt.error());
    bind(*stmt, compiled.binds, 1);
    auto stepped = stepAll(*stmt, "matching rows", [&] {
        if (out.count < limit) out.newest.push_back(sqlite3_column_int64(*stmt, 0));
        ++out.count;
    });
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}

/// One list of row numbers in order (ascending, or descending), read from statements one after
/// another: the full-text parts, oldest first when ascending, whose row numbers never overlap,
/// or one field index. Owns its statements.
class EventStore::SeqList {
public:
    SeqList() = default;
    SeqList(const SeqList&) = delete;
    SeqList& operator=(const SeqList&) = delete;
    SeqList(SeqList&& other) noexcept
        : stmts_(std::exchange(other.stmts_, {})), at_(other.at_), head_(other.head_), failed_(other.failed_) {}
    ~SeqList() {
        for (sqlite3_stmt* stmt : stmts_) sqlite3_finalize(stmt);
    }
    void add(sqlite3_stmt* stmt) { stmts_.push_back(stmt); }
    /// Moves to the next number; false at the end or on a failed step (then failed()).
    bool next() {
        while (at_ < stmts_.size()) {
            const int step = sqlite3_step(stmts_[at_]);
            if (step == SQLITE_ROW) {
                head_ = sqlite3_column_int64(stmts_[at_], 0);
                return true;
            }
            if (step != SQLITE_DONE) {
                failed_ = true;
                return false;
            }
            ++at_;
        }
        return false;
    }
    int64_t head() const { return head_; }
    bool failed() const { return failed_; }

private:
    std::vector<sqlite3_stmt*> stmts_;
    size_t at_ = 0;
    int64_t head_ = 0;
    bool failed_ = false;
};

StoreRead<EventStore::SeqList> EventStore::fullTextList(const std::string& match, int64_t from, int64_t to,
                                                       bool descending) {
    SeqList list;
    std::vector<const char*> parts(fullTextParts.begin(), fullTextParts.end());  // newest first
    if (!descending) std::ranges::reverse(parts);
    for (const char* part : parts) {
        const auto exists = hasTable(part);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) continue;
        auto stmt = prepareRead(fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ?1 AND rowid BETWEEN ?2 AND ?3 "
                                            "ORDER BY rowid{1}",
                                            part, descending ? " DESC" : ""),
                                "matching rows");
        if (!stmt) return std::unexpected(stmt.error());
        sqlite3_bind_text(*stmt, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(*stmt, 2, from);
        sqlite3_bind_int64(*stmt, 3, to);
        list.add(*stmt);
    }
    return list;
}

namespace {

/// A text value compared with `equals`: a field filter that a field index lists in order.
const FieldPredicate* listedField(const QueryNode& node) {
    const auto* field = node.asField();
    if (field == nullptr || field->op != FieldOp::equals || !field->value || field->value->asText() == nullptr)
        return nullptr;
    return field;
}

}  // namespace

StoreRead<EventStore::Matches> EventStore::wordMatches(const std::string& match, int64_t limit, bool counted) {
    // Rows go only from the oldest end (trimming) or all at once (clear), and numbers are never
    // reused, so the rows are exactly the numbers from min(seq) to max(seq), and an entry at or
    // above min(seq) always has its row. The index alone then answers, without a visit to
    // each matching row: the count over the parts (inside SQLite, which counts an entry far
    // faster than it hands one out), and the newest from the newest part on.
    Matches out;
    const auto oldest = minSeq();
    if (!oldest) return std::unexpected(oldest.error());
    if (*oldest < 1) return out;
    const std::array<Bind, 2> binds = {Bind::text(match), Bind::int_(*oldest)};
    for (const char* part : fullTextParts) {
        const auto exists = hasTable(part);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) continue;
        if (counted) {
            const auto count =
                readValue(fmt::format("SELECT count(*) FROM {0} WHERE {0} MATCH ?1 AND rowid >= ?2", part), binds);
            if (!count) return std::unexpected(count.error());
            out.count += *count;
        }
        if (std::ssize(out.newest) >= limit) {
            if (counted) continue;
            break;
        }
        const auto stmt = prepareRead(
            fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ?1 AND rowid >= ?2 ORDER BY rowid DESC LIMIT ?3", part),
            "matching rows");
        if (!stmt) return std::unexpected(stmt.error());
        bind(*stmt, binds, 1);
        sqlite3_bind_int64(*stmt, 3, limit - std::ssize(out.newest));
        auto stepped = stepAll(*stmt, "matching rows", [&] { out.newest.push_back(sqlite3_column_int64(*stmt, 0)); });
        if (!stepped) return std::unexpected(stepped.error());
    }
    return out;
}

StoreRead<std::optional<EventStore::Matches>> EventStore::listedMatches(const QueryNode& root, int64_t limit,
                                                                         bool counted) {
    if (ftsAvailable_) {
        if (const auto match = StorePlan::fullTextExpression(root)) return wordMatches(*match, limit, counted);
        if (root.kind() == QueryNode::Kind::not_) {
            if (const auto match = StorePlan::fullTextExpression(root.children().front()))
                return wordlessMatches(*match, limit, counted);
        }
    }
    if (root.kind() != QueryNode::Kind::and_) return std::nullopt;

    // Field values (each from its index) and words required together, less words ruled out.
    std::vector<const FieldPredicate*> fields;
    std::vector<QueryNode> words;
    std::vector<QueryNode> ruledOut;
    for (const auto& child : root.children()) {
        if (const auto* field = listedField(child)) {
            fields.push_back(field);
        } else if (ftsAvailable_ && StorePlan::fullTextExpression(child)) {
            words.push_back(child);
        } else if (ftsAvailable_ && child.kind() == QueryNode::Kind::not_ &&
                   StorePlan::fullTextExpression(child.children().front())) {
            ruledOut.push_back(child.children().front());
        } else {
            return std::nullopt;
        }
    }
    if (fields.empty()) return std::nullopt;
    for (const auto* field : fields) {
        const auto indexed = hasFieldIndex(field->column);
        if (!indexed) return std::unexpected(indexed.error());
        if (!*indexed) return std::nullopt;  // during a file load: the clause's scan answers
    }
    const auto oldest = minSeq();
    if (!oldest) return std::unexpected(oldest.error());
    if (*oldest < 1) return Matches{};

    // Ascending to count (the last `limit` seen are the newest), else descending to the limit.
    const char* order = counted ? "" : " DESC";
    const auto fieldList = [&](const FieldPredicate& field) -> StoreRead<SeqList> {
        const std::string c = field.column.sql();
        auto stmt = prepareRead(fmt::format("SELECT seq FROM events INDEXED BY i_{0} WHERE {0} = ?1 AND seq >= ?2 "
                                            "ORDER BY seq{1}",
                                            c, order),
                                "matching rows");
        if (!stmt) return std::unexpected(stmt.error());
        sqlite3_bind_text(*stmt, 1, field.value->asText()->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(*stmt, 2, *oldest);
        SeqList list;
        list.add(*stmt);
        return list;
    };
    const auto wordList = [&](const std::string& match) {
        return fullTextList(match, *oldest, std::numeric_limits<int64_t>::max(), !counted);
    };
    std::vector<SeqList> required;
    for (const auto* field : fields) {
        auto list = fieldList(*field);
        if (!list) return std::unexpected(list.error());
        required.push_back(std::move(*list));
    }
    std::optional<SeqList> excluded;
    if (!words.empty()) {
        // The words ruled out go into the same expression.
        std::vector<QueryNode> together = words;
        for (const auto& node : ruledOut) together.push_back(QueryNode::not_(node));
        auto list = wordList(*StorePlan::fullTextExpression(QueryNode::and_(std::move(together))));
        if (!list) return std::unexpected(list.error());
        required.push_back(std::move(*list));
    } else if (!ruledOut.empty()) {
        auto list = wordList(*StorePlan::fullTextExpression(QueryNode::or_(std::move(ruledOut))));
        if (!list) return std::unexpected(list.error());
        excluded.emplace(std::move(*list));
    }

    // Leapfrog: every list moves up to the furthest head until all agree on a number.
    const auto before = [&](int64_t a, int64_t b) { return counted ? a < b : a > b; };
    Matches out;
    std::deque<int64_t> last;
    bool excludedLeft = excluded && excluded->next();
    bool more = true;
    for (auto& list : required) more = more && list.next();
    while (more) {
        int64_t target = required.front().head();
        for (const auto& list : required)
            if (before(target, list.head())) target = list.head();
        bool agreed = true;
        for (auto& list : required) {
            while (more && before(list.head(), target)) more = list.next();
            if (!more) break;
            if (list.head() != target) agreed = false;
        }
        if (!more) break;
        if (!agreed) continue;
        while (excludedLeft && before(excluded->head(), target)) excludedLeft = excluded->next();
        if (!(excludedLeft && excluded->head() == target)) {
            ++out.count;
            if (counted) {
                last.push_back(target);
                if (std::ssize(last) > limit) last.pop_front();
            } else {
                out.newest.push_back(target);
                if (std::ssize(out.newest) >= limit) break;
            }
        }
        more = required.front().next();
    }
    bool failed = excluded && excluded->failed();
    for (const auto& list : required) failed = failed || list.failed();
    if (failed) return std::unexpected(readError("matching rows"));
    if (counted) out.newest.assign(last.rbegin(), last.rend());
    else out.count = 0;
    return out;
}

StoreRead<EventStore::Matches> EventStore::wordlessMatches(const std::string& match, int64_t limit, bool counted) {
    // The rows are the numbers from min(seq) to max(seq) (see wordMatches): those without the
    // words are all of them but the words' matches, and the newest are found by walking down
    // from the newest row past the matches, read newest first.
    Matches out;
    const auto oldest = minSeq();
    if (!oldest) return std::unexpected(oldest.error());
    if (*oldest < 1) return out;
    const auto newest = maxSeq();
    if (!newest) return std::unexpected(newest.error());
    auto listed = fullTextList(match, *oldest, *newest, true);
    if (!listed) return std::unexpected(listed.error());
    SeqList& matches = *listed;
    bool matchesLeft = matches.next();
    for (int64_t seq = *newest; seq >= *oldest && std::ssize(out.newest) < limit; --seq) {
        if (matchesLeft && matches.head() == seq) {
            matchesLeft = matches.next();
            continue;
        }
        out.newest.push_back(seq);
    }
    if (counted) {
        auto words = wordMatches(match, 0, true);
        if (!words) return std::unexpected(words.error());
        out.count = *newest - *oldest + 1 - words->count;
    }
    if (matches.failed()) return std::unexpected(readError("matching rows"));
    return out;
}

std::vector<std::string> EventStore::matchingSeqsQueryPlan(const LogQuery& query, int64_t after) {
    std::vector<std::string> out;
    if (db_ == nullptr) return out;
    const auto compiled = compileForStore(query);
    sqlite3_stmt* stmt = prepare("EXPLAIN QUERY PLAN " + matchingSeqsSql(compiled, after));
    if (stmt == nullptr) return out;
    sqlite3_bind_int64(stmt, 1, after);
    bind(stmt, compiled.binds, 2);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (auto text = columnText(stmt, 3)) out.push_back(std::move(*text));
    }
    sqlite3_finalize(stmt);
    return out;
}

StoreRead<bool> EventStore::scan(int64_t after, const LogQuery& matching,
                                 const std::function<bool(const StoredRow&)>& body) {
    if (db_ == nullptr) return false;
    const auto compiled = compileForStore(matching);
    const auto prepared = prepareRead(
        std::string(rowColumns) + " WHERE seq > ?1 AND " + withRowidBound(compiled.clause) + " ORDER BY seq", "rows");
    if (!prepared) return std::unexpected(prepared.error());
    sqlite3_stmt* stmt = *prepared;
    sqlite3_bind_int64(stmt, 1, after);
    bind(stmt, compiled.binds, 2);
    for (;;) {
        const int step = sqlite3_step(stmt);
        if (step == SQLITE_ROW) {
            if (!body(StoredRow(stmt))) {
                sqlite3_finalize(stmt);
                return false;
            }
            continue;
        }
        if (step == SQLITE_DONE) break;
        auto failure = readError("rows");
        sqlite3_finalize(stmt);
        return std::unexpected(std::move(failure));
    }
    sqlite3_finalize(stmt);
    return true;
}

StoreRead<std::vector<EventStore::Entry>> EventStore::readRows(sqlite3_stmt* stmt) {
    std::vector<Entry> out;
    auto stepped = stepAll(stmt, "rows", [&] {
        Entry entry;
        entry.seq = sqlite3_column_int64(stmt, 0);
        LogRow& row = entry.row;
        row.timestamp = static_cast<double>(sqlite3_column_int64(stmt, 1)) / 1'000'000.0;
        row.level = LogLevel::fromRaw(sqlite3_column_int64(stmt, 2)).value_or(LumivaneLogLevel::Info);
        for (int slot = 0; slot < 8; ++slot) row.slot(slot) = columnText(stmt, 3 + slot);
        row.message = columnText(stmt, 11).value_or("");
        if (const auto ctx = columnText(stmt, 12)) row.ctx = RowContexts::parse(*ctx);
        out.push_back(std::move(entry));
    });
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}

StoreRead<std::vector<EventStore::Entry>> EventStore::fetchRange(int64_t from, int64_t to) {
    if (db_ == nullptr) return std::vector<Entry>{};
    const auto stmt = prepareRead(std::string(rowColumns) + " WHERE seq BETWEEN ? AND ? ORDER BY seq", "rows");
    if (!stmt) return std::unexpected(stmt.error());
    sqlite3_bind_int64(*stmt, 1, from);
    sqlite3_bind_int64(*stmt, 2, to);
    return readRows(*stmt);
}

StoreRead<std::vector<EventStore::Entry>> EventStore::fetch(std::span<const int64_t> seqs) {
    if (seqs.empty() || db_ == nullptr) return std::vector<Entry>{};
    // More numbers than one statement may bind are asked for in several statements.
    const auto perStatement = static_cast<size_t>(std::max(1, sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
    std::vector<Entry> out;
    for (size_t start = 0; start < seqs.size(); start += perStatement) {
        const auto part = seqs.subspan(start, std::min(perStatement, seqs.size() - start));
        std::string sql = std::string(rowColumns) + " WHERE seq IN (";
        for (size_t i = 0; i < part.size(); ++i) sql += i ? ",?" : "?";
        sql += ") ORDER BY seq";
        const auto stmt = prepareRead(sql, "rows");
        if (!stmt) return std::unexpected(stmt.error());
        for (size_t i = 0; i < part.size(); ++i) sqlite3_bind_int64(*stmt, static_cast<int>(i + 1), part[i]);
        auto rows = readRows(*stmt);
        if (!rows) return std::unexpected(rows.error());
        out.insert(out.end(), std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
    }
    if (seqs.size() > perStatement) {
        std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
        out.erase(std::unique(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.seq == b.seq; }),
                  out.end());
    }
    return out;
}

StoreRead<std::vector<std::string>> EventStore::distinctValues(StoreColumn column,
                                                               const std::optional<LogQuery>& matching,
                                                               const std::optional<std::string>& prefix, int limit) {
    std::vector<std::string> out;
    if (!isSlot(column) || db_ == nullptr) return out;
    const std::string c = column.sql();
    std::vector<std::string> conditions = {c + " IS NOT NULL", c + " <> ''"};
    std::vector<Bind> binds;
    if (matching && !matching->isEmpty()) {
        auto compiled = compileForStore(*matching);
        conditions.push_back("(" + compiled.clause + ")");
        binds = std::move(compiled.binds);
    }
    if (prefix && !prefix->empty()) {
        conditions.push_back(c + " LIKE ? ESCAPE '\\'");
        binds.push_back(Bind::text(LogQuery::escapeLike(*prefix) + "%"));
    }
    std::string sql = "SELECT " + c + " FROM events WHERE ";
    for (size_t i = 0; i < conditions.size(); ++i) sql += (i ? " AND " : "") + conditions[i];
    sql += " GROUP BY " + c + " ORDER BY count(*) DESC, " + c + " ASC LIMIT ?";
    const auto stmt = prepareRead(sql, "field values");
    if (!stmt) return std::unexpected(stmt.error());
    bind(*stmt, binds, 1);
    sqlite3_bind_int(*stmt, static_cast<int>(binds.size()) + 1, limit);
    auto stepped = stepAll(*stmt, "field values", [&] {
        if (auto text = columnText(*stmt, 0)) out.push_back(std::move(*text));
    });
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}

StoreRead<std::vector<EventStore::ValueCount>> EventStore::distinctValuesWithCounts(StoreColumn column, int limit) {
    std::vector<ValueCount> out;
    if (!isSlot(column) || db_ == nullptr) return out;
    const std::string c = column.sql();
    const auto stmt = prepareRead("SELECT " + c + ", count(*) FROM events WHERE " + c + " IS NOT NULL AND " + c +
                                      " <> '' GROUP BY " + c + " ORDER BY count(*) DESC, " + c + " ASC LIMIT ?",
                                  "field values");
    if (!stmt) return std::unexpected(stmt.error());
    sqlite3_bind_int(*stmt, 1, limit);
    auto stepped = stepAll(*stmt, "field values", [&] {
        if (auto text = columnText(*stmt, 0)) out.push_back({std::move(*text), sqlite3_column_int64(*stmt, 1)});
    });
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}
