#include "store/StoreSchema.hpp"

#include <limits>
#include <vector>

#include <fmt/format.h>

namespace {

constexpr const char* eventsTableSql = "CREATE TABLE IF NOT EXISTS events(\n"
                                       "  seq INTEGER PRIMARY KEY,\n"
                                       "  ts INTEGER NOT NULL, level INTEGER NOT NULL,\n"
                                       "  s0 TEXT, s1 TEXT, s2 TEXT, s3 TEXT, s4 TEXT, s5 TEXT, s6 TEXT, s7 TEXT,\n"
                                       "  message TEXT, ctx TEXT\n"
                                       ");";

// The oldest and newest `ts` of the rows of each block of 4096 row numbers (`seq` >> 12), kept as
// rows are written: the retained time window is the least and the greatest of them, read without
// a scan of `events` however many rows it holds (a loaded file's search window ends at its newest
// row, and the status reports both), and exact through trimming also when the rows' times are out
// of order (a device clock set back, a buffer dumped before the live rows). A trim drops the
// blocks it empties and reads the one it cuts into again, at most 4096 rows found by number.
constexpr const char* timeBlocksTableSql =
    "CREATE TABLE IF NOT EXISTS event_time_blocks(block INTEGER PRIMARY KEY, oldest INTEGER NOT NULL, "
    "newest INTEGER NOT NULL);";
// The blocks of the rows numbered from ?1 up to, not including, ?2, read from the rows.
constexpr const char* timeBlocksFillSql =
    "INSERT INTO event_time_blocks(block, oldest, newest) SELECT seq >> 12, min(ts), max(ts) FROM events "
    "WHERE seq >= ?1 AND seq < ?2 GROUP BY seq >> 12";

// The rows that have a context: a context filter reads only these (most sources write none).
// Kept through file loads, unlike the field indexes: a row without a context adds nothing to it.
// A store made before it has none, and its context filters scan the rows.
constexpr const char* contextRowsSql = "CREATE INDEX IF NOT EXISTS ctx_rows ON events(seq) WHERE ctx IS NOT NULL;";

// What rotation needs of each full-text part, the first and last row it indexes (part 0 is the
// newest, as in LogQuery::fullTextParts).
constexpr const char* partRowsTableSql =
    "CREATE TABLE IF NOT EXISTS fts_part_rows(part INTEGER PRIMARY KEY, first INTEGER NOT NULL, "
    "last INTEGER NOT NULL);";

}  // namespace

namespace StoreSchema {

// No per-row sizes (columnsize=0): nothing ranks matches, and writing a size row beside every
// indexed row cost a tenth of a file load.
std::string partSql(std::string_view name) {
    return fmt::format(
        "CREATE VIRTUAL TABLE IF NOT EXISTS {} USING fts5(message, content='events', content_rowid='seq', "
        "tokenize='unicode61', columnsize=0);",
        name);
}

StoreWrite make(StoreConnection& connection, const SourceDescriptor& descriptor) {
    // Every statement is "IF NOT EXISTS": opening an existing store with creation allowed keeps it.
    if (auto made = connection.exec(eventsTableSql); !made) return made;
    // A file made before the time blocks were kept gets them from its rows, once.
    const auto timesKept = connection.has("table", "event_time_blocks");
    if (!timesKept) return std::unexpected(timesKept.error());
    if (auto made = connection.exec(timeBlocksTableSql); !made) return made;
    if (!*timesKept) {
        if (auto filled = fillTimeBlocks(connection, 0, std::numeric_limits<int64_t>::max()); !filled) return filled;
    }
    if (auto made = connection.exec(contextRowsSql); !made) return made;
    if (auto built = buildFieldIndexes(connection, descriptor); !built) return built;
    if (connection.ftsAvailable()) {
        for (const char* part : LogQuery::fullTextParts) {
            if (auto made = connection.exec(partSql(part)); !made) return made;
        }
        if (auto made = connection.exec(partRowsTableSql); !made) return made;
    }
    return {};
}

StoreRead<bool> whole(const StoreConnection& connection) {
    // Where there is no full-text index, the time blocks are the last table a make makes.
    return connection.has("table", connection.ftsAvailable() ? "fts_part_rows" : "event_time_blocks");
}

StoreWrite dropFieldIndexes(StoreConnection& connection, const SourceDescriptor& descriptor) {
    for (const StoreColumn& column : descriptor.indexedColumns()) {
        if (auto dropped = connection.exec(fmt::format("DROP INDEX IF EXISTS i_{};", column.sql())); !dropped) {
            (void)buildFieldIndexes(connection, descriptor);
            return dropped;
        }
    }
    return {};
}

StoreWrite buildFieldIndexes(StoreConnection& connection, const SourceDescriptor& descriptor) {
    std::vector<std::string> missing;
    for (const StoreColumn& column : descriptor.indexedColumns()) {
        const auto present = hasFieldIndex(connection, column);
        if (!present) return std::unexpected(present.error());
        if (!*present) missing.push_back(column.sql());
    }
    if (missing.empty()) return {};
    // The sort of a large index spills to a file rather than to memory, which would grow with
    // the rows; a second thread sorts beside this one. Settings of the connection only: the
    // indexes are made whether or not it takes them.
    (void)connection.exec("PRAGMA temp_store=FILE;");
    (void)connection.exec("PRAGMA threads=2;");
    StoreWrite built;
    for (const std::string& name : missing) {
        built = connection.exec(fmt::format("CREATE INDEX IF NOT EXISTS i_{} ON events({}, seq);", name, name));
        if (!built) break;
    }
    (void)connection.exec("PRAGMA threads=0;");
    (void)connection.exec("PRAGMA temp_store=MEMORY;");
    return built;
}

StoreRead<bool> hasFieldIndex(const StoreConnection& connection, const StoreColumn& column) {
    return connection.has("index", "i_" + column.sql());
}

StoreWrite fillTimeBlocks(StoreConnection& connection, int64_t from, int64_t to) {
    auto fill = connection.prepare(timeBlocksFillSql);
    if (!fill) return std::unexpected(fill.error());
    fill->bind(1, from);
    fill->bind(2, to);
    return fill->run();
}

}  // namespace StoreSchema
