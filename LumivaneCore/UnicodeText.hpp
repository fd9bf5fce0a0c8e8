#pragma once
// Text rules that need Unicode's own tables (ICU): white space beyond ASCII and user-perceived
// characters (grapheme clusters).
#include <string>
#include <string_view>

namespace UnicodeText {

/// `text` without leading and trailing Unicode White_Space (space, tab, CR, LF, NEL, NBSP,
/// U+2028, U+3000 and the rest). `text` must be valid UTF-8.
std::string_view trimWhitespace(std::string_view text);

/// The first `count` grapheme clusters of `text` (all of it when it has fewer), so that no
/// character with combining marks or emoji sequence is cut in half. `text` must be valid UTF-8.
std::string prefixGraphemes(std::string_view text, size_t count);

}  // namespace UnicodeText
