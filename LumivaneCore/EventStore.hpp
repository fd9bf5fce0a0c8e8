#pragma once
// One capture's SQLite store: the table `events`, one index per indexed field, and four FTS5
// parts over the messages. The file format is shared by everything that reads or writes a
// capture. One writer connection and any number of reader connections share a file through
// the write-ahead log; each EventStore object is one connection, used by one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "LogRow.hpp"
#include "SourceDescriptor.hpp"

struct sqlite3;
struct sqlite3_stmt;

class EventStore final {
public:
    /// Makes a store behave as if its SQLite lacked an extension, so that tests can run the
    /// substring-scan fallbacks on a library that has both. Production code passes nothing.
    struct ForcedFallbacks {
        bool withoutFts = false;   // ftsAvailable() is false: no full-text parts, no entries
        bool withoutJson = false;  // jsonAvailable() is false: context filters scan the JSON text
    };

    /// Opens the store file at `path`; null when the database cannot be opened. With `create`
    /// the file is created when missing and the schema is made (an existing schema is kept);
    /// without it the file must exist and nothing is created.
    static std::shared_ptr<EventStore> open(const std::string& path, bool create, const SourceDescriptor& descriptor);
    static std::shared_ptr<EventStore> open(const std::string& path, bool create, const SourceDescriptor& descriptor,
                                            ForcedFallbacks forced);
    /// A store without a database: every read is empty and every write does nothing.
    static std::shared_ptr<EventStore> inert(const SourceDescriptor& descriptor);

    ~EventStore();
    EventStore(const EventStore&) = delete;
    EventStore& operator=(const EventStore&) = delete;

    const SourceDescriptor& descriptor() const { return descriptor_; }
    bool ftsAvailable() const { return ftsAvailable_; }
    bool jsonAvailable() const { return jsonAvailable_; }
    /// The connection, or null for an inert or closed store. Callers may run their own
    /// statements on it from the thread that uses this store.
    sqlite3* db() const { return db_; }

    /// Appends the rows, in order, in one transaction. A failure is logged and leaves no row
    /// of the batch behind.
    void insert(std::span<const LogRow> rows);
    /// Deletes every row and full-text entry and raises the generation; on failure nothing changes.
    void clear();
    /// "PRAGMA user_version": raised by every clear(), so readers can tell that numbering restarted.
    int64_t generation();
    /// "PRAGMA data_version": changes whenever another connection commits.
    int64_t changes();

    /// Runs `body` inside one read transaction, so several reads see the same state of the file.
    template <class F>
    auto snapshot(F&& body) -> decltype(body()) {
        struct Commit {
            EventStore* store;
            ~Commit() { store->execIgnoringResult("COMMIT;"); }
        };
        execIgnoringResult("BEGIN;");
        Commit commit{this};
        return body();
    }

    /// Finalizes the statements and closes the connection; afterwards the store acts as inert.
    void close();

    /// Deletes the oldest rows (at most `chunk`, never the newest) when the used bytes of the
    /// file exceed the target under `toUsedBytes`, and rotates the full-text parts. Returns the
    /// new oldest row number when rows were deleted.
    std::optional<int64_t> trimOldest(int64_t toUsedBytes, int chunk);

    /// Column 0 of the first row of `sql` as an integer; 0 when it cannot be prepared, has no
    /// row or gives NULL.
    int64_t scalar(std::string_view sql);

private:
    EventStore(const SourceDescriptor& descriptor);

    void makeSchema();
    bool rotateFullTextParts(int64_t oldest, int64_t rowsPerPart);
    /// Runs one statement; false (and the connection's error text in `error`) on failure.
    bool exec(const char* sql, std::string* error = nullptr);
    void execIgnoringResult(const char* sql) { exec(sql); }
    bool tableExists(std::string_view name);
    std::string lastError() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertStmt_ = nullptr;
    sqlite3_stmt* ftsInsertStmt_ = nullptr;
    SourceDescriptor descriptor_;
    bool ftsAvailable_ = false;
    bool jsonAvailable_ = false;
};
