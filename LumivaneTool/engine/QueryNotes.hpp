#pragma once
// What an answer says about how its query was read, where that reading may not be what the agent
// meant: a level name the language does not know, a field the source does not have, a word that
// holds nothing to search. The reading itself never changes; the note says it, and what to write.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rows/SourceDescriptor.hpp"

namespace QueryNotes {

/// How search_logs reads a query, in the words its description, the server's instructions and
/// the README use.
extern const char* const rules;

/// The levels, and how a level filter reads.
extern const char* const levelNames;

/// The note on `query` as the source with `descriptor` reads it, given how many rows it matched;
/// none when it reads as it looks. A level word that names no level is always told, with the
/// level to write (for logcat's letters and words, and near slips); a field the source does not
/// have and a word without a letter or digit only when nothing matched.
std::optional<std::string> about(std::string_view query, const SourceDescriptor& descriptor, int64_t matched);

/// The names of the descriptor's searchable fields joined with ", ", as the answers list them.
std::string fieldNames(const SourceDescriptor& descriptor);

/// The number of single-character edits (insert, delete, replace) between two ASCII texts.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace QueryNotes
