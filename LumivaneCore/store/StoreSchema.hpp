#pragma once
// The tables, indexes and full-text parts of a store's file, made when a store is created and
// looked up by the writer, the trimmer and the reader.
#include <cstdint>
#include <string>
#include <string_view>

#include "rows/SourceDescriptor.hpp"
#include "store/StoreConnection.hpp"

namespace StoreSchema {

/// Rows are kept in blocks of 2^timeBlockBits row numbers in `event_time_blocks`.
inline constexpr int timeBlockBits = 12;

/// The row of `fts_part_rows` numbered past the parts: while a file load's entries are made
/// beside the store, its `first` is the first row that is not in its part yet, and searches with
/// words leave the rows from there on out (a search for rows without a word would otherwise find
/// them). Gone when the load ends; a row left by a load that no longer runs (FullTextAside::
/// loadRuns) has the rows from its `first` on read by their text instead.
inline constexpr int64_t awaitedEntriesRow = 4;
/// The row of `fts_part_rows` whose `first` and `last` bound the rows a file load could not
/// write entries for (a full disk): searches with words read those rows' text instead. Gone when
/// the store is cleared.
inline constexpr int64_t unindexedEntriesRow = 5;

/// The statement that makes the full-text part `name` when it is missing.
std::string partSql(std::string_view name);

/// Makes what of the schema is missing (an existing schema is kept) and the field indexes of
/// `descriptor`'s columns; the first failure, which leaves the file without its tables.
StoreWrite make(StoreConnection& connection, const SourceDescriptor& descriptor);
/// Whether the file holds every table that make() makes (the one it makes last among them, with
/// or without the full-text index):
/// false for a file whose make failed part way (a full disk: the file made, its tables not).
StoreRead<bool> whole(const StoreConnection& connection);
/// Drops the field indexes of `descriptor`; a failure makes them again.
StoreWrite dropFieldIndexes(StoreConnection& connection, const SourceDescriptor& descriptor);
/// Makes the field indexes that are missing.
StoreWrite buildFieldIndexes(StoreConnection& connection, const SourceDescriptor& descriptor);
/// Whether the field index of `column` (i_<column>) is there: file loads drop them.
StoreRead<bool> hasFieldIndex(const StoreConnection& connection, const StoreColumn& column);
/// Notes in `event_time_blocks` the times of the rows numbered from `from` up to, not including, `to`.
StoreWrite fillTimeBlocks(StoreConnection& connection, int64_t from, int64_t to);

}  // namespace StoreSchema
