#include "store/StoreConnection.hpp"

#include <array>
#include <functional>

#include <fmt/format.h>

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
std::recursive_mutex& StoreConnection::pathLock(const std::string& path) {
    static std::array<std::recursive_mutex, 64> locks;
    return locks[std::hash<std::string>{}(path) % locks.size()];
}

StoreWrite StoreConnection::open(const std::string& path, bool create) {
    // SQLite's memory statistics take a process-wide mutex around every allocation, and nothing
    // reads them. This must come before SQLite's first use; later it changes nothing.
    static const int noStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)noStatistics;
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
    db_ = db;
    path_ = path;
    file_ = StoreFile::identify(path);
    sqlite3_busy_timeout(db, busyMilliseconds);
    busyTimeout_ = busyMilliseconds;
    ftsAvailable_ = exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.__fts_probe USING fts5(x);").has_value();
    (void)exec("DROP TABLE IF EXISTS temp.__fts_probe;");
    jsonAvailable_ = exec("SELECT json_extract('{}', '$.x');").has_value();
    return {};
}

void StoreConnection::close() {
    if (db_) {
        const std::lock_guard guard(pathLock(path_));
        sqlite3_close_v2(db_);
    }
    db_ = nullptr;
}

StoreWrite StoreConnection::exec(const std::string& sql) {
    if (db_ != nullptr && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return {};
    return std::unexpected(error(""));
}

StoreWrite StoreConnection::execAll(std::initializer_list<std::string> sql) {
    for (const std::string& statement : sql) {
        if (auto done = exec(statement); !done) return done;
    }
    return {};
}

StoreRead<StoreStatement> StoreConnection::prepare(std::string_view sql, std::string reading) const {
    return StoreStatement::prepare(db_, sql, std::move(reading));
}

StoreRead<int64_t> StoreConnection::readValue(std::string_view sql, std::span<const Bind> binds) const {
    if (db_ == nullptr) return 0;
    auto stmt = prepare(sql, "a value");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(binds, 1);
    int64_t value = 0;
    bool first = true;
    auto stepped = stmt->each([&] {
        if (first && !stmt->isNull(0)) value = stmt->integer(0);
        first = false;
    });
    if (!stepped) return std::unexpected(stepped.error());
    return value;
}

StoreRead<bool> StoreConnection::has(std::string_view type, std::string_view name) const {
    const auto count = readValue(
        fmt::format("SELECT count(*) FROM sqlite_master WHERE type='{}' AND name='{}'", type, name));
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

bool StoreConnection::inTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

StoreError StoreConnection::error(std::string reading) const {
    if (db_ == nullptr) return StoreError{SQLITE_MISUSE, std::move(reading), "no database handle"};
    return StoreError{sqlite3_extended_errcode(db_), std::move(reading), sqlite3_errmsg(db_)};
}

void StoreConnection::setBusyTimeout(int milliseconds) {
    if (db_ != nullptr) sqlite3_busy_timeout(db_, milliseconds);
    busyTimeout_ = milliseconds;
}
