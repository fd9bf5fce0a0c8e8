#pragma once
// Text enters the system as bytes; everything inside is valid UTF-8.
#include <string>
#include <string_view>

namespace Text {

/// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

/// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement per
/// maximal ill-formed subpart (the Unicode recommended practice).
std::string repairUtf8(std::string_view bytes);

/// Repairs in place, cheaply when the text is already valid.
void repairUtf8InPlace(std::string& text);

/// ASCII-only lowercase; for identifiers and keywords, not for user text.
std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

/// Leading and trailing ASCII whitespace (space, tab, CR, LF, VT, FF) removed.
std::string_view trimAsciiWhitespace(std::string_view text);

}  // namespace Text
