#pragma once
// The searches a store answers from sorted lists of row numbers alone, without a visit to each
// row: full-text words, the rows without some words, and words or field values required together.
#include <cstdint>
#include <optional>

#include "store/LogQuery.hpp"
#include "store/StoreReader.hpp"

namespace ListedMatches {

/// countAndNewest (or, without `counted`, only the newest `limit`) for a search of `root`
/// answered from the lists; none for every other search, which the query's clause answers.
StoreRead<std::optional<StoreReader::Matches>> find(const StoreConnection& connection, const QueryNode& root,
                                                    int64_t limit, bool counted);

}  // namespace ListedMatches
