/*
 * Cuts the last component out of a path as a view into the caller's text, which must outlive it.
 */
#include "Platform/Paths.hpp"

namespace Paths {

std::string_view baseName(std::string_view path, TrailingSlash trailing) {
    if (trailing == TrailingSlash::ignored)
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace Paths
