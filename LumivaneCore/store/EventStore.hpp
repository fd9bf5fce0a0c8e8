#pragma once
// One capture's SQLite store: the table `events`, one index per indexed field, and four FTS5
// parts over the messages. The file format is shared by everything that reads or writes a
// capture. One writer connection and any number of reader connections share a file through
// the write-ahead log; each EventStore object is one connection, used by one thread at a time,
// and answers through its parts: StoreSchema, StoreWriter, StoreTrimmer and StoreReader.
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
#include "store/StoreConnection.hpp"
#include "store/StoreError.hpp"
#include "store/StoreFile.hpp"
#include "store/StoreReader.hpp"
#include "store/StoreTrimmer.hpp"
#include "store/StoreWriter.hpp"
#include "store/StoredRow.hpp"

class EventStore final {
public:
    /// A row read back with its number.
    using Entry = StoreReader::Entry;
    using ValueCount = StoreReader::ValueCount;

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
    using FileIdentity = StoreFile::Identity;
    /// How the file at a store's path stands against the one found there before: the same, gone,
    /// another file in its place, or cut short or written over (no SQLite header).
    using FileState = StoreFile::State;
    /// The file at `path`; none when there is none.
    static std::optional<FileIdentity> identify(const std::string& path);
    /// How the file at `path` stands against `found`, looked at with a stat and a read of its
    /// first 16 bytes and its size, never through SQLite, which waits for the lock of a damaged file.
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
    bool ftsAvailable() const { return connection_.ftsAvailable(); }
    bool jsonAvailable() const { return connection_.jsonAvailable(); }
    /// False for an inert or closed store.
    bool isOpen() const { return connection_.isOpen(); }
    /// How long a statement waits for another connection's lock (5 s unless set).
    void setLockPatience(std::chrono::milliseconds patience);
    /// The most memory the connection keeps read pages in ("PRAGMA cache_size" of -`kibibytes`).
    StoreWrite setPageCache(int64_t kibibytes);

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
    /// For a file load whose full-text entries are made beside the store (FullTextAside): while
    /// on, inserts and commits write rows alone and trimming leaves the full-text parts as they
    /// are.
    void setFullTextAside(bool aside);
    /// Writes the full-text entries of the stored rows numbered `first` to `last` into the part
    /// numbered `part` (0, the newest, to 3), in a transaction of its own unless one is open.
    StoreWrite indexRows(size_t part, int64_t first, int64_t last);
    /// Notes that rows from `from` on are not found by words yet, or with none that every row is:
    /// for FullTextAside, whose rows are stored before their part is in place.
    StoreWrite awaitEntries(std::optional<int64_t> from);
    /// Notes that the rows numbered `first` to `last` have no full-text entries (they could not
    /// be written): searches with words read those rows' text instead.
    StoreWrite noteUnindexed(int64_t first, int64_t last);
    /// The path the store was opened at; empty for an inert store.
    const std::string& path() const { return connection_.path(); }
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
            StoreConnection& connection;
            ~Commit() { (void)connection.exec("COMMIT;"); }
        };
        (void)connection_.exec("BEGIN;");
        Commit commit{connection_};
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
    StoreRead<int64_t> logBound(int64_t toUsedBytes);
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
    using TimeSpan = StoreReader::TimeSpan;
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
    using Matches = StoreReader::Matches;
    StoreRead<Matches> countAndNewest(const LogQuery& query, int64_t limit);
    /// The first row that a search of `query` does not see yet (see StoreReader::unseenFrom).
    std::optional<int64_t> unseenFrom(const LogQuery& query) { return reader_.unseenFrom(query); }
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
    /// Calls `body` with the number and value of each row numbered `from` to `through` whose
    /// slot column holds a non-empty value (its text up to a first NUL), in the order read, until
    /// it returns false. With `fromIndex` the values are read from the column's field index when
    /// it is there, in the order of the values. True when every row was seen.
    StoreRead<bool> columnValues(StoreColumn column, int64_t from, int64_t through, bool fromIndex,
                                 const std::function<bool(int64_t seq, std::string_view value)>& body);

    /// Column 0 of the first row of `sql` with `binds` from parameter 1, as an integer; 0 when
    /// it has no row or gives NULL.
    StoreRead<int64_t> readValue(std::string_view sql, std::span<const Bind> binds = {});

private:
    /// Lets tests look at the file through the store's own connection.
    friend struct EventStoreTesting;

    explicit EventStore(const SourceDescriptor& descriptor);

    SourceDescriptor descriptor_;
    StoreConnection connection_;
    StoreWriter writer_{connection_};
    StoreTrimmer trimmer_{connection_};
    StoreReader reader_{connection_};
};
