#pragma once
// One capture's SQLite store: the table `events`, one index per indexed field, and four FTS5
// parts over the messages. The file format is shared by everything that reads or writes a
// capture. One writer connection and any number of reader connections share a file through
// the write-ahead log; each EventStore object is one connection, used by one thread at a time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/LogQuery.hpp"
#include "rows/LogRow.hpp"
#include "rows/SourceDescriptor.hpp"

struct sqlite3;
struct sqlite3_stmt;

/// What the store could not do: a read it could not answer (a busy, corrupt or unreadable file,
/// or a statement SQLite refused), a write it could not make, or a file it could not open. An
/// empty answer always means an empty store, never a failed read.
struct StoreError {
    int code = 0;          // SQLite's extended result code
    std::string reading;   // what was being read, for example "matching rows" or "opening <path>"; empty for a write
    std::string text;      // SQLite's message; for a write, what failed and SQLite's message
    /// One sentence for a person or an agent: what failed and why.
    std::string message() const;
    /// The same as a clause that follows another: "the log store could not be read (…): …".
    std::string clause() const;
    /// The kinds of failure whose remedies differ: a full disk wants room, a damaged file a new store.
    static bool diskFull(int code);
    static bool damaged(int code);
    bool operator==(const StoreError&) const = default;
};

template <class T>
using StoreRead = std::expected<T, StoreError>;
/// A write that was made, or why it was not.
using StoreWrite = std::expected<void, StoreError>;

/// The current row of a running scan, read without copying; valid only during one call of
/// the scan's body, and its texts only until the body returns.
class StoredRow {
public:
    /// Indexes for text(): 0 to 7 are s0 to s7, then these two.
    static constexpr int message = 8;
    static constexpr int context = 9;

    int64_t seq() const;
    /// The stored microseconds since 1970.
    int64_t timestamp() const;
    /// The stored level number, unchecked.
    int level() const;
    /// The raw UTF-8 bytes of the column; no value for NULL (or an index out of range).
    std::optional<std::string_view> text(int index) const;

private:
    friend class EventStore;
    explicit StoredRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
    sqlite3_stmt* stmt_;
};

class EventStore final {
public:
    /// A row read back with its number.
    struct Entry {
        int64_t seq = 0;
        LogRow row;
        bool operator==(const Entry&) const = default;
    };
    struct ValueCount {
        std::string value;
        int64_t count = 0;
        bool operator==(const ValueCount&) const = default;
    };

    /// Makes a store behave as if its SQLite lacked an extension, so that tests can run the
    /// substring-scan fallbacks on a library that has both. Production code passes nothing.
    struct ForcedFallbacks {
        bool withoutFts = false;   // ftsAvailable() is false: no full-text parts, no entries
        bool withoutJson = false;  // jsonAvailable() is false: context filters scan the JSON text
    };

    /// Opens the store file at `path`, or says why SQLite could not. With `create` the file is
    /// created when missing and the schema is made (an existing schema is kept); without it the
    /// file must exist and nothing is created.
    static StoreRead<std::shared_ptr<EventStore>> open(const std::string& path, bool create,
                                                       const SourceDescriptor& descriptor);
    static StoreRead<std::shared_ptr<EventStore>> open(const std::string& path, bool create,
                                                       const SourceDescriptor& descriptor, ForcedFallbacks forced);
    /// Deletes the store file at `path` with its "-wal" and "-shm". A store that another thread
    /// is opening or closing at `path` meanwhile does so wholly before the files go (and keeps
    /// the deleted file) or wholly after, so a store may be made anew at the same path while
    /// others open and close it.
    static void removeFiles(const std::string& path);
    /// Which file a path names.
    struct FileIdentity {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    /// How the file at a store's path stands against the one found there before: the same, gone,
    /// another file in its place, or cut short or written over (no SQLite header).
    enum class FileState { same, missing, replaced, damaged };
    /// The file at `path`; none when there is none.
    static std::optional<FileIdentity> identify(const std::string& path);
    /// How the file at `path` stands against `found`, looked at with a stat and a read of its
    /// first 16 bytes, never through SQLite, which waits for the lock of a damaged file.
    static FileState fileState(const std::string& path, const FileIdentity& found);
    /// The same for the file this connection opened (`same` for an inert or closed store).
    FileState fileState() const;
    /// Whether another file stands at the path of the file this connection opened (fileState()
    /// `replaced`), told by a stat alone.
    bool replaced() const;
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

    /// Appends the rows, in order, in one transaction. A failure leaves no row of the batch
    /// behind; its text says which step failed and how many rows were dropped.
    StoreWrite insert(std::span<const LogRow> rows);
    /// A write transaction that the following inserts join, each batch as a savepoint of it, until
    /// commit(): for a file load, whose rows need not be searchable before the load answers and
    /// are written far faster in large transactions. The transaction's rows enter the full-text
    /// index at commit(), all in one statement. begin() inside a transaction does nothing; a
    /// failed commit rolls the whole transaction back.
    StoreWrite begin();
    StoreWrite commit();
    /// True while this connection holds an open transaction.
    bool inTransaction() const;
    /// For a file load: the field indexes are dropped until buildFieldIndexes(). Kept up row by
    /// row they cost a file load about as much as the rows themselves; made once at its end they
    /// come from one sorted pass. Searches meanwhile scan instead. A failure to drop them keeps
    /// them (kept up as usual).
    StoreWrite dropFieldIndexes();
    /// Makes the field indexes that are missing: after a load, and on every open of the file.
    StoreWrite buildFieldIndexes();
    /// Deletes every row and full-text entry and raises the generation; on failure (another
    /// connection holds the lock, a full disk) nothing changes, and the error says why.
    StoreWrite clear();
    /// "PRAGMA user_version": raised by every clear(), so readers can tell that numbering restarted.
    StoreRead<int64_t> generation();
    /// "PRAGMA data_version": changes whenever another connection commits.
    StoreRead<int64_t> changes();

    /// Runs `body` inside one read transaction, so several reads see the same state of the file.
    /// Inside a snapshot already, it joins that one.
    template <class F>
    auto snapshot(F&& body) -> decltype(body()) {
        if (inTransaction()) return body();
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
    /// file exceed the target under `toUsedBytes`, and rotates the full-text parts. Answers the
    /// new oldest row number when rows were deleted, and the failure when what trimming reads
    /// could not be read or the deletion could not be made (then nothing was deleted).
    StoreRead<std::optional<int64_t>> trimOldest(int64_t toUsedBytes, int chunk);
    /// trimOldest, again and again, until the store is under the target or nothing more can go:
    /// for a writer that adds more rows between calls than one chunk removes (a file load's
    /// transactions). Each call deletes at most `chunk` rows in a transaction of its own. Answers
    /// the new oldest row number when rows were deleted; a failure stops it (the chunks deleted
    /// before it stay deleted).
    StoreRead<std::optional<int64_t>> trimToCap(int64_t toUsedBytes, int chunk);
    /// Holds the write-ahead log, which counts toward the disk a store takes as much as the file
    /// does, to a share of the cap `toUsedBytes`: SQLite checkpoints it once it holds that share
    /// and cuts the file back to it once it starts again; and when readers kept it from starting
    /// again so that it grew past that, a checkpoint that waits up to `patience` for their
    /// statements to end empties it. For the store's writer, after it trimmed.
    StoreWrite boundLog(int64_t toUsedBytes, std::chrono::milliseconds patience);
    /// The share of a cap of `toUsedBytes` that boundLog holds the log to: a sixteenth, and no
    /// more than SQLite's own 1000 pages.
    int64_t logBound(int64_t toUsedBytes);
    /// The rows after which trimming under `toUsedBytes` closes the newest full-text part, at the
    /// store's present bytes per row; 0 without a cap or without rows to measure by. A part's
    /// entries go only once all its rows are trimmed, so a writer that adds more rows than this
    /// at once leaves trimming little else to delete than its own rows.
    StoreRead<int64_t> rowsPerFullTextPart(int64_t toUsedBytes);

    // Reads. Each answers its empty value (0, an empty list, none) on an inert or closed store,
    // and a StoreError with SQLite's result when a statement cannot be prepared or stepped.
    // Queries use substring scans in place of full-text terms without FTS5, and in place of
    // context filters without JSON1.

    /// The highest and lowest row numbers; 0 when the store is empty.
    StoreRead<int64_t> maxSeq();
    /// The oldest and newest stored `ts`, whatever the rows' order (as "SELECT min(ts), max(ts)
    /// FROM events" finds them, without the scan); none when the store is empty.
    struct TimeSpan {
        int64_t oldest = 0, newest = 0;
        bool operator==(const TimeSpan&) const = default;
    };
    StoreRead<std::optional<TimeSpan>> retainedTimes();
    /// The newest stored `ts` of retainedTimes(); 0 when the store is empty.
    StoreRead<int64_t> newestTimestamp();
    /// No stored row is older than this `ts` (the oldest of retainedTimes()); none when the store
    /// has no rows.
    StoreRead<std::optional<int64_t>> oldestTimestampBound();
    StoreRead<int64_t> minSeq();
    StoreRead<int64_t> count();
    StoreRead<int64_t> countMatching(const LogQuery& query);
    /// Every matching row number above `after`, ascending; `after` of 0 or less means all rows.
    StoreRead<std::vector<int64_t>> matchingSeqs(const LogQuery& query, int64_t after);
    /// The `limit` highest matching row numbers, highest first: the newest matches, read
    /// without going through the older ones.
    StoreRead<std::vector<int64_t>> newestMatchingSeqs(const LogQuery& query, int64_t limit);
    /// How many rows match, and the `limit` highest matching row numbers, highest first: what
    /// countMatching and newestMatchingSeqs answer. Words alone are answered by the full-text
    /// index without reading a row; another query with full-text terms in one pass over its
    /// matches (each statement would otherwise gather them anew); any other by the two
    /// statements, which indexes answer without visiting the rows.
    struct Matches {
        int64_t count = 0;
        std::vector<int64_t> newest;
        bool operator==(const Matches&) const = default;
    };
    StoreRead<Matches> countAndNewest(const LogQuery& query, int64_t limit);
    /// SQLite's plan for matchingSeqs, one text per step; for diagnostics.
    std::vector<std::string> matchingSeqsQueryPlan(const LogQuery& query, int64_t after);
    /// Calls `body` for each matching row above `after`, in order, until it returns false.
    /// True when every row was seen, false when the body stopped it; an inert store sees none.
    StoreRead<bool> scan(int64_t after, const LogQuery& matching, const std::function<bool(const StoredRow&)>& body);
    /// The rows numbered `from` to `to`, both included.
    StoreRead<std::vector<Entry>> fetchRange(int64_t from, int64_t to);
    /// The rows with these numbers that still exist, ascending, each once, whatever the input order.
    StoreRead<std::vector<Entry>> fetch(std::span<const int64_t> seqs);
    /// The most frequent non-empty values of a slot column (ties by value), at most `limit`,
    /// among the rows matching `matching` and starting with `prefix` (ASCII case ignored).
    /// Other columns have none.
    StoreRead<std::vector<std::string>> distinctValues(StoreColumn column, const std::optional<LogQuery>& matching,
                                                       const std::optional<std::string>& prefix, int limit);
    /// The same over all rows, with how many rows hold each value.
    StoreRead<std::vector<ValueCount>> distinctValuesWithCounts(StoreColumn column, int limit);

    /// Column 0 of the first row of `sql` with `binds` from parameter 1, as an integer; 0 when
    /// it has no row or gives NULL.
    StoreRead<int64_t> readValue(std::string_view sql, std::span<const Bind> binds = {});
    /// Binds the values from parameter `from` on: text as a copy, integers as 64-bit.
    static void bind(sqlite3_stmt* stmt, std::span<const Bind> binds, int from);

private:
    EventStore(const SourceDescriptor& descriptor);

    void makeSchema();
    /// True when the oldest part was emptied, which frees bytes.
    StoreRead<bool> rotateFullTextParts(int64_t oldest, int64_t rowsPerPart);
    /// The bytes of the main file that hold data; the write-ahead log is not counted.
    StoreRead<int64_t> usedBytes();
    /// Runs one statement; false (and the connection's error in `error`) on failure.
    bool exec(const char* sql, StoreError* error = nullptr);
    void execIgnoringResult(const char* sql) { exec(sql); }
    StoreRead<bool> hasTable(std::string_view name);
    /// Whether the field index of `column` (i_<column>) is there: file loads drop them.
    StoreRead<bool> hasFieldIndex(const StoreColumn& column);
    /// The query as this connection can run it, compiled.
    LogQuery::Compiled compileForStore(const LogQuery& query) const;
    /// Prepares `sql`; null on failure or without a connection.
    sqlite3_stmt* prepare(const std::string& sql);
    /// Prepares `sql` for a read; the failure names `reading`. Needs a connection.
    StoreRead<sqlite3_stmt*> prepareRead(const std::string& sql, const char* reading);
    /// Steps `stmt` to its end, calling `row` for each row, and finalizes it; a failed step
    /// answers the connection's error for `reading`.
    template <class F>
    StoreRead<void> stepAll(sqlite3_stmt* stmt, const char* reading, F&& row);
    StoreRead<std::vector<Entry>> readRows(sqlite3_stmt* stmt);
    /// Row numbers in order, read from statements one after another.
    class SeqList;
    /// The entries matching `match` (an FTS5 expression) numbered `from` to `to`, over every
    /// full-text part the file has, ascending or descending.
    StoreRead<SeqList> fullTextList(const std::string& match, int64_t from, int64_t to, bool descending);
    /// countAndNewest for a search of full-text words alone (an FTS5 expression), from the
    /// index; without `counted`, only the newest.
    StoreRead<Matches> wordMatches(const std::string& match, int64_t limit, bool counted);
    /// countAndNewest (or, without `counted`, newestMatchingSeqs) for the searches whose
    /// matches come from sorted lists of row numbers alone, without a visit to each row: words,
    /// the rows without some words, and words or field values required together. None for
    /// every other search.
    StoreRead<std::optional<Matches>> listedMatches(const QueryNode& root, int64_t limit, bool counted);
    /// The rows that lack every match of `match` (an FTS5 expression).
    StoreRead<Matches> wordlessMatches(const std::string& match, int64_t limit, bool counted);
    std::string lastError() const;
    /// Notes in `event_time_blocks` the times of the rows numbered from `from` up to, not
    /// including, `to`; false (and the error) on failure.
    bool fillTimeBlocks(int64_t from, int64_t to, StoreError* error = nullptr);
    /// Notes in `fts_part_rows` that the rows numbered `first` to `last` entered the newest part.
    bool notePartRows(int64_t first, int64_t last);
    /// The connection's last error, as the failure of `reading` (empty for a write).
    StoreError readError(const char* reading) const;

    sqlite3* db_ = nullptr;
    /// The file's path, for the lock that closing takes.
    std::string path_;
    /// The file the connection opened.
    std::optional<FileIdentity> file_;
    /// The log bound last set on the connection (boundLog), 0 before.
    int64_t logBoundSet_ = 0;
    sqlite3_stmt* insertStmt_ = nullptr;
    sqlite3_stmt* ftsInsertStmt_ = nullptr;
    sqlite3_stmt* timesStmt_ = nullptr;
    sqlite3_stmt* partRowsStmt_ = nullptr;
    // Inside begin(): the full-text index is written at commit() for the rows numbered above this.
    std::optional<int64_t> indexFrom_;
    SourceDescriptor descriptor_;
    bool ftsAvailable_ = false;
    bool jsonAvailable_ = false;
};
