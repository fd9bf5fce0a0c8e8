/*
 * Builds the cache directory's path on the first call and keeps it.
 */
#include "capture/LumivaneCache.hpp"

#include "Platform/Directories.hpp"

namespace LumivaneCache {

const std::string& directory() {
    static const std::string value = Directories::cacheHome() + "/io.sarnwick.Lumivane/";
    return value;
}

}  // namespace LumivaneCache
