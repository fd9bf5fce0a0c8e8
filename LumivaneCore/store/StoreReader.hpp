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

    explicit StoreReader(const StoreConnection& connection) : connection_(connection) {}
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    // What EventStore's reads of the same names answer.
    StoreRead<int64_t> maxSeq() const;
    StoreRead<int64_t> minSeq() const;
    StoreRead<int64_t> count() const;
    StoreRead<std::optional<TimeSpan>> retainedTimes() const;
    StoreRead<int64_t> countMatching(const LogQuery& query) const;
    StoreRead<std::vector<int64_t>> matchingSeqs(const LogQuery& query, int64_t after) const;
    StoreRead<std::vector<int64_t>> newestMatchingSeqs(const LogQuery& query, int64_t limit) const;
    StoreRead<Matches> countAndNewest(const LogQuery& query, int64_t limit) const;
    std::vector<std::string> matchingSeqsQueryPlan(const LogQuery& query, int64_t after) const;
    /// The first row that a search of `query` does not see yet: while a file load's full-text
    /// parts are made beside the store, a search with words sees the rows before them; none
    /// when it sees every row.
    std::optional<int64_t> unseenFrom(const LogQuery& query) const;
    StoreRead<bool> scan(int64_t after, const LogQuery& matching,
                         const std::function<bool(const StoredRow&)>& body) const;
    StoreRead<std::vector<Entry>> fetchRange(int64_t from, int64_t to) const;
    StoreRead<std::vector<Entry>> fetch(std::span<const int64_t> seqs) const;
    StoreRead<std::vector<std::string>> distinctValues(StoreColumn column, const std::optional<LogQuery>& matching,
                                                       const std::optional<std::string>& prefix, int limit) const;
    StoreRead<std::vector<ValueCount>> distinctValuesWithCounts(StoreColumn column, int limit) const;
    StoreRead<bool> columnValues(StoreColumn column, int64_t from, int64_t through, bool fromIndex,
                                 const std::function<bool(int64_t seq, std::string_view value)>& body) const;

private:
    /// The rows that words do not find through the full-text parts: from `awaited` on while a
    /// file load's parts are made beside the store (StoreSchema::awaitedEntriesRow), left out;
    /// the `unindexed` ones, whose entries a load could not write (StoreSchema::unindexedEntriesRow),
    /// read by their text.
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
