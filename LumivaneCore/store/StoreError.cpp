/*
 * Translates between SQLite result codes and failure kinds through one table, searched by code in
 * one direction and by kind in the other, and words a failure as text.
 */
#include "store/StoreError.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

namespace {

/// SQLite's primary result codes of each kind; a kind made by `of` takes its first code.
constexpr std::array<std::pair<int, StoreError::Kind>, 7> kinds{{
    {SQLITE_BUSY, StoreError::Kind::busy},
    {SQLITE_LOCKED, StoreError::Kind::busy},
    {SQLITE_CANTOPEN, StoreError::Kind::cannotOpen},
    {SQLITE_NOTADB, StoreError::Kind::notAStore},
    {SQLITE_CORRUPT, StoreError::Kind::corrupt},
    {SQLITE_FULL, StoreError::Kind::full},
    {SQLITE_NOMEM, StoreError::Kind::outOfMemory},
}};

}  // namespace

StoreError StoreError::of(Kind kind, std::string reading, std::string text) {
    const auto* found = std::find_if(kinds.begin(), kinds.end(),
                                     [kind](const auto& entry) { return entry.second == kind; });
    // `other` has no row, so it gets SQLITE_ERROR, which has none either: `kindOf` then gives back
    // the kind passed in here.
    return StoreError{found == kinds.end() ? SQLITE_ERROR : found->first, std::move(reading), std::move(text)};
}

StoreError::Kind StoreError::kindOf(int code) {
    // An extended code keeps its primary code in its low byte.
    const auto* found = std::find_if(kinds.begin(), kinds.end(),
                                     [primary = code & 0xff](const auto& entry) { return entry.first == primary; });
    // For example, SQLITE_BUSY_SNAPSHOT (517) masks to 5, SQLITE_BUSY, and so gives `busy`.
    return found == kinds.end() ? Kind::other : found->second;
}

// Swaps the clause's first letter for a capital T, so the clause must go on beginning with "the".
std::string StoreError::message() const { return "T" + clause().substr(1) + "."; }

std::string StoreError::clause() const {
    return fmt::format("the log store could not be read ({}): {} (SQLite result {})", reading, text, code);
}
