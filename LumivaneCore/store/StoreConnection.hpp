#pragma once
// The one SQLite connection of a store object, shared by its writer, trimmer and reader: opening
// and closing under the lock of the file's path, plain statements, and the failures as
// StoreErrors. Used by one thread at a time.
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/LogQuery.hpp"
#include "store/StoreError.hpp"
#include "store/StoreFile.hpp"
#include "store/StoreStatement.hpp"

class StoreConnection {
public:
    /// How long a statement waits for another connection's lock.
    static constexpr int busyMilliseconds = 5000;

    StoreConnection() = default;
    ~StoreConnection() { close(); }
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    /// Opens the file at `path` (with `create`, making it when missing) and tells which
    /// extensions this SQLite has; SQLite's failure when it cannot.
    StoreWrite open(const std::string& path, bool create);
    /// Closes the connection; its statements must be gone.
    void close();

    bool isOpen() const { return db_ != nullptr; }
    /// For the store's parts, which run statements on it.
    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }
    /// The file the connection opened.
    const std::optional<StoreFile::Identity>& file() const { return file_; }
    bool ftsAvailable() const { return ftsAvailable_; }
    bool jsonAvailable() const { return jsonAvailable_; }
    /// Makes the store act as if its SQLite lacked an extension.
    void withoutFts() { ftsAvailable_ = false; }
    void withoutJson() { jsonAvailable_ = false; }

    /// Runs one statement (or several, without results).
    StoreWrite exec(const std::string& sql);
    /// Runs the statements in order up to the first that fails.
    StoreWrite execAll(std::initializer_list<std::string> sql);
    /// Prepares `sql`; the failure (and those of its steps) names `reading`, empty for a write.
    StoreRead<StoreStatement> prepare(std::string_view sql, std::string reading = "") const;
    /// Column 0 of the first row of `sql` with `binds` from parameter 1, as an integer; 0 when
    /// it has no row, gives NULL, or there is no connection.
    StoreRead<int64_t> readValue(std::string_view sql, std::span<const Bind> binds = {}) const;
    /// Whether the schema has an object of `type` ("table", "index") named `name`.
    StoreRead<bool> has(std::string_view type, std::string_view name) const;
    bool inTransaction() const;
    /// The connection's last error, as the failure of `reading` (empty for a write).
    StoreError error(std::string reading) const;
    /// How long a statement waits for another connection's lock from now on.
    void setBusyTimeout(int milliseconds);
    /// How long it waits now, in milliseconds.
    int busyTimeout() const { return busyTimeout_; }

    /// The lock that opening, closing and deleting the files at `path` take.
    static std::recursive_mutex& pathLock(const std::string& path);

private:
    sqlite3* db_ = nullptr;
    std::string path_;
    std::optional<StoreFile::Identity> file_;
    bool ftsAvailable_ = false;
    bool jsonAvailable_ = false;
    int busyTimeout_ = busyMilliseconds;
};
