#pragma once
// The product's per-user caches directory.
#include <string>

namespace LumivaneCache {

/// "io.sarnwick.Lumivane/" under the user's caches directory ($XDG_CACHE_HOME, else ~/.cache),
/// ending in "/". Computed once; not created here.
const std::string& directory();

}  // namespace LumivaneCache
