#pragma once
// What an answer says about how its query was read, where that reading may not be what the agent
// meant: a level name the language does not know, a field the source does not have, a word that
// holds nothing to search. The reading itself never changes; the note says it, and what to write.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rows/SourceDescriptor.hpp"

class StoreReader;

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

/// For a query that matched nothing: each field or context filter (not under a NOT) whose value
/// no row holds as written, while rows hold it in another letter case: "tag:camx matched nothing;
/// the store holds tag CamX (1,112 rows): field values keep their letter case." Read through the
/// search's own `reader` (StoreReader::spellings: index seeks for an indexed field, one pass for
/// another, one pass over the rows with a context); none when there is nothing to say or a read
/// fails. A value without an ASCII letter has no other spelling and is not looked up; file: and
/// function:, whose path and argument-list forms already ignore case, are left alone.
std::optional<std::string> otherCase(std::string_view query, const SourceDescriptor& descriptor,
                                     const StoreReader& reader);

/// 1234567 as "1,234,567".
std::string grouped(int64_t number);

/// The names of the descriptor's searchable fields joined with ", ", as the answers list them.
std::string fieldNames(const SourceDescriptor& descriptor);

/// The number of single-character edits (insert, delete, replace) between two ASCII texts.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace QueryNotes
