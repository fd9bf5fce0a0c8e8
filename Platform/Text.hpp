#pragma once
// Text enters the system as bytes; everything inside is valid UTF-8.
#include <concepts>
#include <string>
#include <string_view>
#include <vector>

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

/// The user-perceived characters (extended grapheme clusters) of UTF-8 text, as views into it.
/// Ill-formed bytes each count as a character of their own.
std::vector<std::string_view> graphemes(std::string_view text);

/// True when a character (one grapheme) begins with a Unicode White_Space code point; a
/// space followed by combining marks is still whitespace, "\r\n" is one whitespace character.
bool isWhitespaceCharacter(std::string_view character);

/// The text split at whitespace characters, empty pieces dropped.
std::vector<std::string_view> splitAtWhitespace(std::string_view text);

/// Leading and trailing whitespace characters (Unicode, line breaks included) removed.
std::string_view trimWhitespace(std::string_view text);

/// Leading and trailing code points for which `trimmed` is true removed; an ill-formed byte
/// ends the trim at its side.
std::string_view trimCodePoints(std::string_view text, bool (*trimmed)(char32_t));

/// The lines of UTF-8 `text`, split at every line break (LF, CR, CR LF, VT, FF, U+0085, U+2028,
/// U+2029); empty lines are dropped.
std::vector<std::string_view> splitLines(std::string_view text);

/// UTF-8 `text` without tabs and Unicode space separators (category Zs) at either end.
std::string_view trimSpaces(std::string_view text);

/// `text` with backslashes and control characters written as escapes, so that a text from
/// outside (another process's name, a peer's reason) shows on one line and cannot steer a
/// terminal: "\\", "\n", "\r", "\t", "\0", and "\u{1B}" for the other C0 controls, DEL, the
/// C1 controls and the line and paragraph separators U+2028 and U+2029. `quote`, when given, is
/// escaped too ("\"" for '"'), for a text put between quotes. Bytes that are no UTF-8 pass as
/// they are (text inside is repaired where it enters).
std::string escapeControls(std::string_view text, char quote = '\0');

/// The longest start of UTF-8 `text` of at most `maxBytes` bytes that ends at a character
/// boundary: a multi-byte character is never cut in half.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

/// UTF-8 `text` in lines of at most `columns` characters (code points), broken at spaces, which
/// the breaks replace; a word longer than a line stands on a line of its own. The lines are
/// joined with line feeds, without one at the end.
std::string wrap(std::string_view text, size_t columns);

/// The noun a count takes in a sentence: `singular` for one, else `plural`, which is the
/// singular with an "s" unless given ("entry", "entries").
std::string noun(bool one, std::string_view singular, std::string_view plural = {});

/// A count in decimal and its noun: "1 message", "200000 bytes", "0 lines".
template <std::integral Count>
std::string counted(Count count, std::string_view singular, std::string_view plural = {}) {
    return std::to_string(count) + ' ' + noun(count == 1, singular, plural);
}

}  // namespace Text
