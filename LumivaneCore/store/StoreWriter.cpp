#include "store/StoreWriter.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Platform/Json.hpp"
#include "Platform/UnixTime.hpp"
#include "store/StoreSchema.hpp"

namespace {

// The insert of `rows` rows at once: for `groupRows` rows one statement's start, cursor and end
// serve them all, a fifth of what a row costs to write. A batch's remainder goes row by row.
constexpr size_t groupRows = 32;
constexpr int columnsPerRow = 12;
std::string insertSql(size_t rows) {
    std::string sql = "INSERT INTO events(ts,level,s0,s1,s2,s3,s4,s5,s6,s7,message,ctx) VALUES";
    for (size_t i = 0; i < rows; ++i) sql += i == 0 ? "(?,?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?,?)";
    return sql;
}
constexpr const char* ftsInsertSql = "INSERT INTO events_fts(rowid, message) VALUES(?,?)";
// Inside begin()/commit() the full-text entries of the transaction's rows are written at its
// commit, in one statement, from the rows as stored (the same text that insert() would have
// given the index).
constexpr const char* ftsRangeSql = "INSERT INTO {}(rowid, message) SELECT seq, message FROM events "
                                    "WHERE seq BETWEEN ?1 AND ?2 ORDER BY seq";
constexpr const char* timeBlocksUpsertSql =
    "INSERT INTO event_time_blocks(block, oldest, newest) VALUES(?1, ?2, ?3) ON CONFLICT(block) DO UPDATE SET "
    "oldest = min(oldest, excluded.oldest), newest = max(newest, excluded.newest)";
// The rows numbered ?1 to ?2 have just entered part ?3.
constexpr const char* partRowsUpsertSql =
    "INSERT INTO fts_part_rows(part, first, last) VALUES(?3, ?1, ?2) ON CONFLICT(part) DO UPDATE SET "
    "first = min(first, excluded.first), last = max(last, excluded.last)";
constexpr const char* newestSeqSql = "SELECT coalesce(max(seq), 0) FROM events";

StoreWrite closed() { return std::unexpected(StoreError{SQLITE_MISUSE, "", "the store is closed"}); }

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

// Text is bound up to its first NUL: readers read it back the same way.
const char* borrowed(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// A kept statement that may be missing: a store made before its table cannot prepare it.
StoreStatement preparedOrNone(StoreConnection& connection, const char* sql) {
    auto stmt = connection.prepare(sql);
    return stmt ? std::move(*stmt) : StoreStatement();
}

}  // namespace

StoreWrite StoreWriter::prepareStatements() {
    if (!insert_) {
        auto stmt = connection_.prepare(insertSql(1));
        if (!stmt) return std::unexpected(stmt.error());
        insert_ = std::move(*stmt);
    }
    // Without it every row goes alone.
    if (!insertGroup_) insertGroup_ = preparedOrNone(connection_, insertSql(groupRows).c_str());
    // A file made without full-text parts cannot prepare this; its rows are stored unindexed.
    if (connection_.ftsAvailable() && !ftsInsert_) ftsInsert_ = preparedOrNone(connection_, ftsInsertSql);
    // A file made before the times were kept cannot prepare this; its reads scan for them.
    if (!times_) times_ = preparedOrNone(connection_, timeBlocksUpsertSql);
    if (ftsInsert_ && !partRows_) partRows_ = preparedOrNone(connection_, partRowsUpsertSql);
    return {};
}

StoreWrite StoreWriter::insert(std::span<const LogRow> rows) {
    if (rows.empty()) return {};
    if (!connection_.isOpen()) return closed();
    const auto count = static_cast<long>(rows.size());
    // The failure names the step and the rows it dropped; the caller reports it (once per run
    // of failures, say).
    const auto dropped = [count](std::string_view step, StoreError cause) {
        cause.text = fmt::format("insert: {}, dropped {} rows: {}", step, count, cause.text);
        return std::unexpected(std::move(cause));
    };
    if (auto prepared = prepareStatements(); !prepared) return dropped("statement unavailable", prepared.error());
    // Inside a transaction of the caller's (begin()), the batch is a savepoint of it: a failed
    // batch still leaves none of its rows, and the batches before it stay.
    const bool nested = connection_.inTransaction();
    // A batch is a savepoint, and FTS5 writes its pending terms out as a new segment at every
    // savepoint: indexing each batch's rows as they come made one small segment per batch, and
    // merging those was most of a file load's time. Inside begin() the rows are indexed at
    // commit() instead, when the index sees the whole transaction at once.
    const bool deferIndexing = nested && indexFrom_.has_value() && ftsInsert_;
    // A file load whose entries are made beside the store writes its rows alone.
    const bool indexing = ftsInsert_ && !deferIndexing && !fullTextAside_;
    if (auto begun = connection_.exec(nested ? "SAVEPOINT batch;" : "BEGIN;"); !begun)
        return dropped("BEGIN failed", begun.error());

    std::optional<int64_t> firstSeq;
    int64_t lastSeq = 0;
    // The times of the block of numbers being written, noted when a row of the next block comes
    // and at the end: one statement a batch, two when it crosses into a new block.
    int64_t block = -1, oldest = 0, newest = 0;
    const auto noteTimes = [&]() -> StoreWrite {
        if (!times_ || block < 0) return {};
        times_.reset();
        times_.bind(1, block);
        times_.bind(2, oldest);
        times_.bind(3, newest);
        return times_.run();
    };
    const auto written = [&]() -> StoreWrite {
        // What the statement binds without a copy, kept until it has run.
        std::array<std::optional<std::string>, groupRows> contexts;
        std::array<int64_t, groupRows> times{};
        for (size_t at = 0; at < rows.size();) {
            const bool grouped = insertGroup_ && rows.size() - at >= groupRows;
            StoreStatement& insert = grouped ? insertGroup_ : insert_;
            const size_t count = grouped ? groupRows : 1;
            insert.reset();
            for (size_t i = 0; i < count; ++i) {
                const LogRow& row = rows[at + i];
                const int base = static_cast<int>(i) * columnsPerRow;
                times[i] = UnixTime::micros(UnixTime::fromSeconds(row.timestamp));
                contexts[i] = contextText(row.ctx);
                insert.bind(base + 1, times[i]);
                insert.bind(base + 2, int64_t{LogLevel::rawValue(row.level)});
                for (int slot = 0; slot < 8; ++slot) insert.bindBorrowed(base + 3 + slot, borrowed(row.slot(slot)));
                insert.bindBorrowed(base + 11, row.message.c_str());
                insert.bindBorrowed(base + 12, borrowed(contexts[i]));
            }
            if (auto stepped = insert.run(); !stepped) return stepped;
            // The statement's rows took the numbers up to the last one, one after another.
            const int64_t last = sqlite3_last_insert_rowid(connection_.handle());
            for (size_t i = 0; i < count; ++i) {
                const LogRow& row = rows[at + i];
                const int64_t ts = times[i];
                lastSeq = last - static_cast<int64_t>(count - 1 - i);
                if (!firstSeq) firstSeq = lastSeq;
                if (lastSeq >> StoreSchema::timeBlockBits != block) {
                    if (auto noted = noteTimes(); !noted) return noted;
                    block = lastSeq >> StoreSchema::timeBlockBits;
                    oldest = newest = ts;
                } else {
                    oldest = std::min(oldest, ts);
                    newest = std::max(newest, ts);
                }
                if (indexing) {
                    ftsInsert_.reset();
                    ftsInsert_.bind(1, lastSeq);
                    ftsInsert_.bindBorrowed(2, row.message.c_str());
                    if (auto stepped = ftsInsert_.run(); !stepped) return stepped;
                }
            }
            at += count;
        }
        if (auto noted = noteTimes(); !noted) return noted;
        if (indexing && firstSeq) return notePartRows(0, *firstSeq, lastSeq);
        return {};
    };
    StoreWrite done = written();
    // Reset now, so that no statement of this connection stays active between batches (a
    // rotation's DROP TABLE needs that) and no binding points at the caller's rows.
    for (StoreStatement* stmt : {&insert_, &insertGroup_, &ftsInsert_, &times_, &partRows_}) {
        if (*stmt) stmt->clear();
    }
    if (done) done = connection_.exec(nested ? "RELEASE batch;" : "COMMIT;");
    if (done) return {};
    if (nested) {
        (void)connection_.exec("ROLLBACK TO batch;");
        (void)connection_.exec("RELEASE batch;");
    } else {
        (void)connection_.exec("ROLLBACK;");
    }
    return dropped("write failed", done.error());
}

StoreWrite StoreWriter::begin() {
    if (!connection_.isOpen()) return closed();
    if (connection_.inTransaction()) return {};
    indexFrom_.reset();
    if (auto begun = connection_.exec("BEGIN IMMEDIATE;"); !begun) return begun;
    // Rows numbered above the newest one now are this transaction's, to be indexed at commit.
    // A failed batch's numbers are used again by the next one, so the bound stays right.
    if (connection_.ftsAvailable() && !fullTextAside_) {
        if (auto newest = connection_.readValue(newestSeqSql)) indexFrom_ = *newest;
    }
    return {};
}

StoreWrite StoreWriter::indexRows(size_t part, int64_t first, int64_t last) {
    if (!connection_.isOpen()) return closed();
    if (connection_.inTransaction()) return indexInto(part, first, last);
    if (auto begun = connection_.exec("BEGIN IMMEDIATE;"); !begun) return begun;
    auto indexed = indexInto(part, first, last);
    if (indexed) indexed = connection_.exec("COMMIT;");
    if (!indexed) (void)connection_.exec("ROLLBACK;");
    return indexed;
}

StoreWrite StoreWriter::indexInto(size_t part, int64_t first, int64_t last) {
    if (part >= LogQuery::fullTextParts.size())
        return std::unexpected(StoreError{SQLITE_MISUSE, "", "no such full-text part"});
    if (auto prepared = prepareStatements(); !prepared) return prepared;
    if (!ftsInsert_) return {};
    auto index = connection_.prepare(fmt::format(ftsRangeSql, LogQuery::fullTextParts[part]));
    if (!index) return std::unexpected(index.error());
    index->bind(1, first);
    index->bind(2, last);
    if (auto stepped = index->run(); !stepped) return stepped;
    return notePartRows(part, first, last);
}

StoreWrite StoreWriter::awaitEntries(std::optional<int64_t> from) {
    if (!connection_.isOpen()) return closed();
    auto stmt = connection_.prepare(from ? "INSERT OR REPLACE INTO fts_part_rows(part, first, last) VALUES(?1, ?2, 0)"
                                         : "DELETE FROM fts_part_rows WHERE part = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, StoreSchema::awaitedEntriesRow);
    if (from) stmt->bind(2, *from);
    return stmt->run();
}

StoreWrite StoreWriter::noteUnindexed(int64_t first, int64_t last) {
    if (!connection_.isOpen()) return closed();
    if (auto prepared = prepareStatements(); !prepared) return prepared;
    return notePartRows(static_cast<size_t>(StoreSchema::unindexedEntriesRow), first, last);
}

StoreWrite StoreWriter::settleEntries(std::optional<std::pair<int64_t, int64_t>> unindexed) {
    if (!connection_.isOpen()) return closed();
    if (auto begun = connection_.exec("BEGIN IMMEDIATE;"); !begun) return begun;
    StoreWrite settled;
    if (unindexed) settled = noteUnindexed(unindexed->first, unindexed->second);
    if (settled) settled = awaitEntries(std::nullopt);
    if (settled) settled = connection_.exec("COMMIT;");
    if (!settled) (void)connection_.exec("ROLLBACK;");
    return settled;
}

StoreWrite StoreWriter::notePartRows(size_t part, int64_t first, int64_t last) {
    // A store made before the parts' rows were kept has no table: its rotation finds no part to
    // empty or start, as with no rows.
    if (!partRows_) return {};
    partRows_.reset();
    partRows_.bind(1, first);
    partRows_.bind(2, last);
    partRows_.bind(3, static_cast<int64_t>(part));
    auto noted = partRows_.run();
    partRows_.reset();
    return noted;
}

StoreWrite StoreWriter::commit() {
    const std::optional<int64_t> indexFrom = std::exchange(indexFrom_, std::nullopt);
    if (!connection_.inTransaction()) return {};
    if (indexFrom && ftsInsert_) {
        const auto indexed = [&]() -> StoreWrite {
            // The transaction's rows are those numbered above the bound, up to the newest.
            const auto newest = connection_.readValue(newestSeqSql);
            if (!newest) return std::unexpected(newest.error());
            return *newest <= *indexFrom ? StoreWrite{} : indexInto(0, *indexFrom + 1, *newest);
        }();
        // Rows that the index cannot find would be lost to every search: none are kept.
        if (!indexed) {
            (void)connection_.exec("ROLLBACK;");
            return indexed;
        }
    }
    auto committed = connection_.exec("COMMIT;");
    if (!committed) (void)connection_.exec("ROLLBACK;");
    return committed;
}

StoreWrite StoreWriter::clear() {
    // Empties `table` when the file has it: a file made without full-text parts has none to
    // empty, and that must not block clearing.
    const auto empty = [&](std::string_view table, const std::string& sql) -> StoreWrite {
        const auto exists = connection_.has("table", table);
        if (!exists) return std::unexpected(exists.error());
        return *exists ? connection_.exec(sql) : StoreWrite{};
    };
    const auto cleared = [&]() -> StoreWrite {
        if (auto done = connection_.execAll({"BEGIN IMMEDIATE;", "DELETE FROM events;"}); !done) return done;
        if (auto done = empty("event_time_blocks", "DELETE FROM event_time_blocks;"); !done) return done;
        if (auto done = empty("fts_part_rows", "DELETE FROM fts_part_rows;"); !done) return done;
        if (connection_.ftsAvailable()) {
            for (const char* part : LogQuery::fullTextParts) {
                if (auto done = empty(part, fmt::format("INSERT INTO {}({}) VALUES('delete-all');", part, part)); !done)
                    return done;
            }
        }
        const auto current = generation();
        if (!current) return std::unexpected(current.error());
        return connection_.execAll({fmt::format("PRAGMA user_version = {};", *current + 1), "COMMIT;"});
    }();
    if (!cleared) (void)connection_.exec("ROLLBACK;");
    return cleared;
}

void StoreWriter::close() {
    for (StoreStatement* stmt : {&insert_, &insertGroup_, &ftsInsert_, &times_, &partRows_}) *stmt = StoreStatement();
}
