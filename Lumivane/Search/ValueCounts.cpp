/*
 * Keeps running counts of the values in a store's slot columns, so that a use reads only the rows
 * that changed. counts() and values() take the lock, have update() bring the column up to date
 * within a snapshot, and then let ranked() add up the blocks and pick the most frequent values.
 * When update() answers false the column has too many values to keep, and the store is asked
 * directly. The counts of a column cover the rows `from` to `through`, split into blocks by row
 * number so that a trim can drop old rows without a full recount.
 */
#include "Search/ValueCounts.hpp"

#include <algorithm>

#include <QObject>

#include "LogView/LogStore.hpp"
#include "Platform/Text.hpp"

namespace {

constexpr const char* holderName = "lumivane.valueCounts";

// Keeps the counts as long as the store: a child object of it.
class Holder final : public QObject {
public:
    Holder(std::shared_ptr<ValueCounts> counts, QObject* parent) : QObject(parent), counts(std::move(counts)) {
        // of() finds the holder by this name alone and casts it unchecked, so no other direct
        // child of the store may use the name.
        setObjectName(holderName);
    }
    std::shared_ptr<ValueCounts> counts;
};

bool isSlot(StoreColumn column) {
    return column.kind == StoreColumn::Kind::slot && column.index >= 0 && column.index < 8;
}

bool startsWith(std::string_view value, std::string_view prefix) {
    return value.size() >= prefix.size() && Text::equalsIgnoringAsciiCase(value.substr(0, prefix.size()), prefix);
}

}  // namespace

ValueCounts::ValueCounts(std::string path, size_t maxValues) : path_(std::move(path)), maxValues_(maxValues) {}

std::shared_ptr<ValueCounts> ValueCounts::of(LogStore& store) {
    if (auto* holder = store.findChild<QObject*>(holderName, Qt::FindDirectChildrenOnly))
        return static_cast<Holder*>(holder)->counts;
    auto counts = std::make_shared<ValueCounts>(store.path());
    // The store owns the holder as its child, so the call belongs in the store's thread. A
    // caller's shared pointer keeps the counts alive even after the store is gone.
    new Holder(counts, &store);
    return counts;
}

StoreRead<std::vector<EventStore::ValueCount>> ValueCounts::counts(EventStore& db, StoreColumn column, int limit) {
    // A limit of zero or less must stop here, as ranked() casts it to an unsigned size. A closed
    // store gives an empty result, not an error.
    if (!isSlot(column) || !db.isOpen() || limit <= 0) return {};
    // Held through the database reads as well, since `kept` refers into the shared map; uses of
    // other columns wait too.
    std::lock_guard guard(lock_);
    auto& kept = columns_[column.sql()];
    const auto updated = update(db, column, kept);
    if (!updated) return std::unexpected(updated.error());
    if (!*updated) return db.reader().distinctValuesWithCounts(column, limit);
    return ranked(kept, {}, limit);
}

StoreRead<std::vector<std::string>> ValueCounts::values(EventStore& db, StoreColumn column, std::string_view prefix,
                                                        int limit) {
    if (!isSlot(column) || !db.isOpen() || limit <= 0) return {};
    std::lock_guard guard(lock_);
    auto& kept = columns_[column.sql()];
    const auto updated = update(db, column, kept);
    if (!updated) return std::unexpected(updated.error());
    if (!*updated) {
        return db.reader().distinctValues(column, std::nullopt,
                                          prefix.empty() ? std::nullopt : std::optional<std::string>(prefix), limit);
    }
    std::vector<std::string> out;
    for (auto& entry : ranked(kept, prefix, limit)) out.push_back(std::move(entry.value));
    return out;
}

StoreRead<bool> ValueCounts::update(EventStore& db, StoreColumn column, Column& counts) {
    // The generation, the bounds and the rows must belong to one state of the store: rows added or
    // trimmed between the reads would put the counts out of step with `from` and `through`.
    auto updated = db.snapshot([&] { return updateInSnapshot(db, column, counts); });
    // Counts a failed read cut short hold part of a range: the next use starts again.
    if (!updated) counts = Column{};
    return updated;
}

StoreRead<bool> ValueCounts::updateInSnapshot(EventStore& db, StoreColumn column, Column& counts) {
    const auto file = RowFollower::identity(path_);
    const auto generationRead = db.reader().generation();
    if (!generationRead) return std::unexpected(generationRead.error());
    const auto maxRead = db.reader().maxSeq();
    if (!maxRead) return std::unexpected(maxRead.error());
    const auto minRead = db.reader().minSeq();
    if (!minRead) return std::unexpected(minRead.error());
    const int64_t generation = *generationRead;
    const int64_t max = *maxRead;
    const int64_t min = *minRead;
    // A cleared store, or another file at the path, starts its rows again.
    if (file != counts.file || generation != counts.generation || max < counts.through) counts = Column{};
    // Set after the reset above, which blanks both.
    counts.file = file;
    counts.generation = generation;
    // Once given up, a column stays so until the file or the generation changes; it is not tried
    // again at each use.
    if (counts.tooMany) return false;
    if (max < 1 || min < 1) {
        counts.blocks.clear();
        counts.kept = 0;
        counts.from = counts.through = 0;
        return true;
    }
    // A `through` of 0 means that nothing is counted yet.
    if (counts.through == 0) {
        counts.from = min;
    } else if (min > counts.from) {
        // The oldest rows were trimmed: whole blocks go, the block the trim cut into is counted again.
        const int64_t cut = min / blockRows;
        // With min at 40000, cut is 2, the block of rows 32768 to 49151. Blocks 0 to 2 are erased,
        // and rows 40000 to 49151, or to `through` if that is less, are counted again. When all
        // counted rows were trimmed the range is empty and countRange() does nothing.
        for (auto it = counts.blocks.begin(); it != counts.blocks.end() && it->first <= cut;) {
            counts.kept -= it->second.size();
            it = counts.blocks.erase(it);
        }
        counts.from = min;
        const int64_t blockEnd = (cut + 1) * blockRows - 1;
        const auto cutBlock = countRange(db, column, counts, min, std::min(blockEnd, counts.through), false);
        if (!cutBlock || !*cutBlock) return cutBlock;
    }
    const bool whole = counts.through == 0;
    if (max > counts.through) {
        // Starts at min when the trim went past `through`: with 50000 counted and min at 60000,
        // the rows between are gone.
        const auto added = countRange(db, column, counts, std::max(counts.through + 1, min), max, whole);
        if (!added || !*added) return added;
    }
    // Moved only once the rows are in, so a later use does not count them twice.
    counts.through = max;
    return true;
}

// Adds the rows `from` to `through` to their blocks. True means they are counted, false that the
// column was given up; after an error part of the range may be in, and update() then clears the
// column.
StoreRead<bool> ValueCounts::countRange(EventStore& db, StoreColumn column, Column& counts, int64_t from,
                                        int64_t through, bool whole) {
    if (from > through) return true;
    // Frees the blocks but keeps the file and the generation. Without those the next update would
    // take the store for a new one, clear the mark and count everything again.
    const auto giveUp = [&] {
        Column none;
        none.file = counts.file;
        none.generation = counts.generation;
        none.tooMany = true;
        counts = std::move(none);
        return false;
    };
    // A run of rows with one value in one block is added at once.
    std::string value;
    // No row has this block, so the first row starts a run, and addRun() has nothing to add for
    // the empty one before it.
    int64_t blockIndex = -1;
    int64_t run = 0;
    const auto addRun = [&] {
        if (run == 0) return true;
        auto& block = counts.blocks[blockIndex];
        if (auto it = block.find(value); it != block.end()) {
            it->second += run;
        } else {
            block.emplace(value, run);
            // A value counts once per block it occurs in: one found in three blocks takes three of
            // the allowed entries. Exactly maxValues_ entries still pass.
            if (++counts.kept > maxValues_) return false;
        }
        run = 0;
        return true;
    };
    // The whole of a column is read in the order of its values where the store can: the rows of
    // one value then come together.
    const auto seen = db.reader().columnValues(column, from, through, whole && through - from >= blockRows,
                                               [&](int64_t seq, std::string_view read) {
                                                   const int64_t index = seq / blockRows;
                                                   // A run ends at a new value or a new block: "a" in
                                                   // rows 16382 to 16384 adds 2 to block 0 and 1 to
                                                   // block 1. In value order the blocks come up
                                                   // repeatedly, so addRun() looks its block up each
                                                   // time.
                                                   if (index != blockIndex || read != value) {
                                                       if (!addRun()) return false;
                                                       value.assign(read);
                                                       blockIndex = index;
                                                   }
                                                   ++run;
                                                   return true;
                                               });
    if (!seen) return std::unexpected(seen.error());
    // The last run is still open when the read ends and is added here. A read that the callback
    // stopped means the limit was passed.
    if (!*seen || !addRun()) return giveUp();
    return true;
}

std::vector<EventStore::ValueCount> ValueCounts::ranked(const Column& counts, std::string_view prefix,
                                                        int limit) const {
    // A value's count is the sum over its blocks: 5 in one and 3 in the next give 8.
    Counts total;
    for (const auto& [index, block] : counts.blocks)
        for (const auto& [value, count] : block)
            if (prefix.empty() || startsWith(value, prefix)) total[value] += count;
    std::vector<EventStore::ValueCount> out;
    out.reserve(total.size());
    for (auto& [value, count] : total) out.push_back({value, count});
    const auto order = [](const EventStore::ValueCount& a, const EventStore::ValueCount& b) {
        // Ties go by value, so the result does not depend on the hash map's order.
        return a.count != b.count ? a.count > b.count : a.value < b.value;
    };
    const auto shown = std::min(out.size(), static_cast<size_t>(limit));
    // Only the part that is returned gets sorted, which matters when a column has many values and
    // the limit is small.
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(shown), out.end(), order);
    out.resize(shown);
    return out;
}
