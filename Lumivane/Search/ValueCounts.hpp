#pragma once
// How often each value of a window store's columns occurs, for the search bar's suggestions and
// the file app picker. Counting a column takes a read of every row, which on a large store is
// longer than a keystroke may take; these counts are kept per block of rows and brought up to
// date at each use instead: the rows added since are counted, the block that the writer's trim
// cut into is counted again, and a store that was cleared or replaced is counted afresh, so a
// use gives what counting the whole store then would. A column with too many different values
// to keep is counted by the store each time. Safe from any thread, each caller with its own
// connection to the store's file.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "instance/RowFollower.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"

class LogStore;

class ValueCounts {
public:
    /// Rows per block: a trim costs at most one block's count.
    static constexpr int64_t blockRows = int64_t{1} << 14;
    /// Different values (summed over the blocks) a column may keep before it is counted by the
    /// store at each use instead.
    static constexpr size_t maxKeptValues = 100'000;

    /// The counts of the store whose file is at `path`, keeping at most `maxValues` per column.
    explicit ValueCounts(std::string path, size_t maxValues = maxKeptValues);
    /// The counts of `store`, made at first use and kept as long as the store.
    static std::shared_ptr<ValueCounts> of(LogStore& store);

    /// `column`'s `limit` most frequent non-empty values, most frequent first, ties in byte
    /// order, read through `db`, a connection to the file; why not when the store cannot be read.
    StoreRead<std::vector<EventStore::ValueCount>> counts(EventStore& db, StoreColumn column, int limit);
    /// The same values without counts, only those that start with `prefix` (ASCII letters in
    /// either case, as SQL's LIKE matches).
    StoreRead<std::vector<std::string>> values(EventStore& db, StoreColumn column, std::string_view prefix, int limit);

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Counts = std::unordered_map<std::string, int64_t, TextHash, std::equal_to<>>;
    struct Column {
        std::optional<RowFollower::Identity> file;
        int64_t generation = -1;
        int64_t from = 0;                  ///< the oldest row counted
        int64_t through = 0;               ///< the newest row counted; 0 for none
        std::map<int64_t, Counts> blocks;  ///< by seq / blockRows
        size_t kept = 0;                   ///< entries over all blocks
        bool tooMany = false;
    };

    /// Brings `column`'s counts up to the store's rows now; false when they are not kept. A read
    /// that fails leaves the column to be counted afresh.
    StoreRead<bool> update(EventStore& db, StoreColumn column, Column& counts);
    StoreRead<bool> updateInSnapshot(EventStore& db, StoreColumn column, Column& counts);
    StoreRead<bool> countRange(EventStore& db, StoreColumn column, Column& counts, int64_t from, int64_t through,
                               bool whole);
    std::vector<EventStore::ValueCount> ranked(const Column& counts, std::string_view prefix, int limit) const;

    std::mutex lock_;
    const std::string path_;
    const size_t maxValues_;
    std::map<std::string, Column> columns_;  // by the column's SQL name
};
