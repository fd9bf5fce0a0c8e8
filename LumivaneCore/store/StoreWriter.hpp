#pragma once
// The writes of a store's connection: batches of rows with their full-text entries and time
// blocks, a file load's long transaction, and clearing.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "rows/LogRow.hpp"
#include "store/StoreConnection.hpp"

class StoreWriter {
public:
    explicit StoreWriter(StoreConnection& connection) : connection_(connection) {}
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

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
    /// Deletes every row and full-text entry and raises the generation; on failure (another
    /// connection holds the lock, a full disk) nothing changes, and the error says why.
    StoreWrite clear();
    /// Writes the full-text entries of the stored rows numbered `first` to `last` into the part
    /// numbered `part` (0, the newest, to 3) and notes them in `fts_part_rows`, in a transaction
    /// of its own unless one is open.
    StoreWrite indexRows(size_t part, int64_t first, int64_t last);
    /// Notes that rows from `from` on are not found by words yet (StoreSchema::awaitedEntriesRow),
    /// or with none that every row is: for FullTextAside, whose rows are stored before their part
    /// is in place.
    StoreWrite awaitEntries(std::optional<int64_t> from);
    /// Notes that the rows numbered `first` to `last` have no full-text entries
    /// (StoreSchema::unindexedEntriesRow), widening what was noted before: they could not be
    /// written, and searches with words read those rows' text instead.
    StoreWrite noteUnindexed(int64_t first, int64_t last);
    /// Ends a load's wait for entries in one transaction: the rows `unindexed` bounds, if any,
    /// are noted as noteUnindexed() notes them, and no row awaits entries any more. Either both
    /// are written or neither.
    StoreWrite settleEntries(std::optional<std::pair<int64_t, int64_t>> unindexed);

private:
    // The store turns full-text entries aside for its writer and trimmer at once, and closes
    // the statements before the connection.
    friend class EventStore;

    /// While on, inserts write rows without full-text entries: a file load whose entries are made
    /// beside the store (FullTextAside).
    void setFullTextAside(bool aside) { fullTextAside_ = aside; }
    /// Lets go of the kept statements, before the connection closes.
    void close();
    /// indexRows inside the caller's transaction.
    StoreWrite indexInto(size_t part, int64_t first, int64_t last);
    /// Prepares the kept statements that are missing; a failure only of the first one matters.
    StoreWrite prepareStatements();
    /// Notes in `fts_part_rows` that the rows numbered `first` to `last` entered part `part`.
    StoreWrite notePartRows(size_t part, int64_t first, int64_t last);
    /// The store's generation ("PRAGMA user_version").
    StoreRead<int64_t> generation() const { return connection_.readValue("PRAGMA user_version"); }

    StoreConnection& connection_;
    StoreStatement insert_;
    StoreStatement insertGroup_;
    StoreStatement ftsInsert_;
    StoreStatement times_;
    StoreStatement partRows_;
    // Inside begin(): the full-text index is written at commit() for the rows numbered above this.
    std::optional<int64_t> indexFrom_;
    bool fullTextAside_ = false;
};
