#pragma once
// Path texts taken apart without touching the file system.
#include <string_view>

namespace Paths {

enum class TrailingSlash {
    kept,     // "/usr/lib/" names "", as a process image path split at "/" does
    ignored,  // "/x/a.logarchive/" names "a.logarchive", as a file the user points at
};

/// The text after the last "/", the whole text when there is none.
std::string_view baseName(std::string_view path, TrailingSlash trailing = TrailingSlash::kept);

}  // namespace Paths
