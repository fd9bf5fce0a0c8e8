#pragma once
// The four full-text parts of a store as trimming turns them over: the newest takes the new
// rows; once it spans enough rows a new part starts, and the oldest part is emptied once all
// its rows are trimmed, which frees its entries at once.
#include <cstdint>

#include "store/StoreConnection.hpp"

namespace FullTextParts {

/// The rows after which the newest part is closed: a third of those that fit under `target`
/// at `perRow` bytes each.
int64_t rowsPerPart(int64_t target, int64_t perRow);

/// Empties the oldest part once every row it indexes is below `oldest`, or else starts a new
/// part once the newest spans `rowsPerPart` rows and the oldest slot is free. True when a part
/// was emptied, which frees bytes. A turn that fails is logged and leaves the parts as they
/// were: trimming goes on without it, and the next trim tries again.
StoreRead<bool> rotate(StoreConnection& connection, int64_t oldest, int64_t rowsPerPart);

}  // namespace FullTextParts
