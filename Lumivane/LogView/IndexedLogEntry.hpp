#pragma once
// One row as the table sees it: `index` is the row's store sequence number (not its table
// position). Equal, hashed and identified by `index` alone.
#include <cstdint>
#include <functional>

#include "rows/LogRow.hpp"

struct IndexedLogEntry {
    int64_t index = 0;
    LogRow row;

    friend bool operator==(const IndexedLogEntry& a, const IndexedLogEntry& b) { return a.index == b.index; }
};

template <>
struct std::hash<IndexedLogEntry> {
    size_t operator()(const IndexedLogEntry& entry) const noexcept { return std::hash<int64_t>{}(entry.index); }
};
