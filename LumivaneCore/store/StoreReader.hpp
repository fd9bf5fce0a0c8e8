#pragma once
// The reads of a store's connection: its row numbers and times, the rows matching a query, rows
// by number, and the values of its fields.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rows/LogRow.hpp"
#include "store/LogQuery.hpp"
#include "store/StoreConnection.hpp"
#include "store/StoredRow.hpp"

class StoreReader {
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
    struct TimeSpan {
        int64_t oldest = 0, newest = 0;
        bool operator==(const TimeSpan&) const = default;
    };
    struct Matches {
        int64_t count = 0;
        std::vector<int64_t> newest;
        bool operator==(const Matches&) const = default;
    };
    /// A context value under its key, with how many rows hold it.
    struct ContextCount {
        std::string key, value;
        int64_t count = 0;
        bool operator==(const ContextCount&) const = default;
    };
    /// The most index seeks one look for a value's spellings takes.
    static constexpr int spellingSeeks = 1024;

    explicit StoreReader(const StoreConnection& connection) : connection_(connection) {}
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    // Each read answers its empty value (0, an empty list, none) on an inert or closed store, and
    // a StoreError with SQLite's result when a statement cannot be prepared or stepped. Queries
    // use substring scans in place of full-text terms without FTS5, and in place of context
    // filters without JSON1.

    /// The highest and lowest row numbers; 0 when the store is empty.
    StoreRead<int64_t> maxSeq() const;
    StoreRead<int64_t> minSeq() const;
    StoreRead<int64_t> count() const;
    /// The bytes the store holds: its pages as its newest state has them, those still in the
    /// write-ahead log counted once, as the file holds them after a checkpoint. Unlike the
    /// files' sizes it never falls when the log is emptied, and grows only as the store does.
    StoreRead<int64_t> storedBytes() const;
    /// How many rows hold a value (not NULL) in `column`, counting no further than `atMost`: so
    /// that telling whether a store holds enough such rows looks at no more of them.
    StoreRead<int64_t> countHolding(StoreColumn column, int64_t atMost) const;
    /// How many notes `fts_part_rows` holds, of which rows' entries are in which full-text part
    /// and which are not in place; none while every part is empty.
    StoreRead<int64_t> countPartNotes() const;
    /// "PRAGMA user_version": raised by every StoreWriter::clear(), so readers can tell that numbering restarted.
    StoreRead<int64_t> generation() const;
    /// "PRAGMA data_version": changes whenever another connection commits.
    StoreRead<int64_t> changes() const;
    /// The oldest and newest stored `ts`, whatever the rows' order (as "SELECT min(ts), max(ts)
    /// FROM events" finds them, without the scan); none when the store is empty.
    StoreRead<std::optional<TimeSpan>> retainedTimes() const;
    /// The newest stored `ts` of retainedTimes(); 0 when the store is empty.
    StoreRead<int64_t> newestTimestamp() const;
    /// No stored row is older than this `ts` (the oldest of retainedTimes()); none when the store
    /// has no rows.
    StoreRead<std::optional<int64_t>> oldestTimestampBound() const;
    StoreRead<int64_t> countMatching(const LogQuery& query) const;
    /// Every matching row number above `after`, ascending; `after` of 0 or less means all rows.
    StoreRead<std::vector<int64_t>> matchingSeqs(const LogQuery& query, int64_t after) const;
    /// The `limit` highest matching row numbers, highest first: the newest matches, read
    /// without going through the older ones.
    StoreRead<std::vector<int64_t>> newestMatchingSeqs(const LogQuery& query, int64_t limit) const;
    /// How many rows match, and the `limit` highest matching row numbers, highest first: what
    /// countMatching and newestMatchingSeqs answer. Words alone are answered by the full-text
    /// index without reading a row; another query with full-text terms in one pass over its
    /// matches (each statement would otherwise gather them anew); any other by the two
    /// statements, which indexes answer without visiting the rows.
    StoreRead<Matches> countAndNewest(const LogQuery& query, int64_t limit) const;
    /// SQLite's plan for matchingSeqs, one text per step; for diagnostics.
    std::vector<std::string> matchingSeqsQueryPlan(const LogQuery& query, int64_t after) const;
    /// The first row that a search of `query` does not see yet: while a file load's full-text
    /// parts are made beside the store, a search with words sees the rows before them; none
    /// when it sees every row.
    std::optional<int64_t> unseenFrom(const LogQuery& query) const;
    /// Calls `body` for each matching row above `after`, in order, until it returns false.
    /// True when every row was seen, false when the body stopped it; an inert store sees none.
    StoreRead<bool> scan(int64_t after, const LogQuery& matching,
                         const std::function<bool(const StoredRow&)>& body) const;
    /// The rows numbered `from` to `to`, both included.
    StoreRead<std::vector<Entry>> fetchRange(int64_t from, int64_t to) const;
    /// The rows with these numbers that still exist, ascending, each once, whatever the input order.
    StoreRead<std::vector<Entry>> fetch(std::span<const int64_t> seqs) const;
    /// The most frequent non-empty values of a slot column (ties by value), at most `limit`,
    /// among the rows matching `matching` and starting with `prefix` (ASCII case ignored).
    /// Other columns have none.
    StoreRead<std::vector<std::string>> distinctValues(StoreColumn column, const std::optional<LogQuery>& matching,
                                                       const std::optional<std::string>& prefix, int limit) const;
    /// The same over all rows, with how many rows hold each value.
    StoreRead<std::vector<ValueCount>> distinctValuesWithCounts(StoreColumn column, int limit) const;
    /// The values of slot `column` that equal `value` when the case of ASCII letters is ignored
    /// (`value` itself among them when held), each with how many rows hold it, counted up to
    /// `countUpTo`; most rows first, at most `limit`. With the column's field index it takes a
    /// few index seeks for each letter of `value` (at most `spellingSeeks`), then a count of each
    /// value found; without it, one pass over the rows. Other columns have none.
    StoreRead<std::vector<ValueCount>> spellings(StoreColumn column, std::string_view value, int limit,
                                                 int64_t countUpTo) const;
    /// The same for the text values of the context key `key`, whose case is ignored too: one pass
    /// over the rows that have a context. None without JSON1.
    StoreRead<std::vector<ContextCount>> contextSpellings(std::string_view key, std::string_view value,
                                                          int limit) const;
    /// Calls `body` with the number and value of each row numbered `from` to `through` whose
    /// slot column holds a non-empty value (its text up to a first NUL), in the order read, until
    /// it returns false. With `fromIndex` the values are read from the column's field index when
    /// it is there, in the order of the values. True when every row was seen.
    StoreRead<bool> columnValues(StoreColumn column, int64_t from, int64_t through, bool fromIndex,
                                 const std::function<bool(int64_t seq, std::string_view value)>& body) const;

private:
    /// The rows that words do not find through the full-text parts: from `awaited` on while a
    /// file load's parts are made beside the store (StoreSchema::awaitedEntriesRow), left out;
    /// the `unindexed` ones, whose entries a load could not write (StoreSchema::unindexedEntriesRow)
    /// or which await entries from a load that no longer runs, read by their text.
    struct Unseen {
        std::optional<int64_t> awaited;
        std::optional<std::pair<int64_t, int64_t>> unindexed;
        bool complete() const { return !awaited && !unindexed; }
    };
    /// The query as this connection can run it, compiled; with words, without the rows that are
    /// not found by words yet and with the text of those that have no entries.
    LogQuery::Compiled compile(const LogQuery& query) const;
    /// The same, with the rows that words do not find already read.
    LogQuery::Compiled compile(const LogQuery& query, const Unseen& unseen) const;
    /// The query as this connection can run it, compiled, every row seen.
    LogQuery::Compiled runnable(const LogQuery& query) const;
    /// Where the rows not found by the full-text parts are, in one read.
    Unseen unseenRows() const;
    /// Row numbers from column 0 of `stmt`, in the order it gives them.
    StoreRead<std::vector<int64_t>> seqsOf(StoreStatement& stmt) const;
    /// The numbers of the newest `limit` rows that `compiled` matches, newest first.
    StoreRead<std::vector<int64_t>> newestOf(const LogQuery::Compiled& compiled, int64_t limit) const;
    StoreRead<std::vector<Entry>> readRows(StoreStatement& stmt) const;

    const StoreConnection& connection_;
};
