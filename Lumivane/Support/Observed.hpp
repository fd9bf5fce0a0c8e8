#pragma once
// Observed properties tell their observers only of real changes: a written value equal to the
// stored one is kept silently. The models call this and emit their change signal when it says so.
#include <utility>

namespace Observed {

/// Stores `value` in `field`; true when it differed (the caller then notifies).
template <class T, class U>
bool assign(T& field, U&& value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    return true;
}

}  // namespace Observed
