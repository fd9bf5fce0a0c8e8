/*
 * Checks, repairs, splits, trims, escapes and wraps UTF-8 held as plain bytes. isValidUtf8 and
 * repairUtf8 share one scanner: asciiRunEnd skips plain text and sequenceAt judges what follows.
 * Word splitting and whitespace trimming build on graphemes, which borrows an ICU iterator kept
 * for each thread, while trimSpaces works on code points through trimCodePoints. Returned views
 * refer to the caller's bytes, so those must outlive the result.
 */
#include "Platform/Text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace Text {
namespace {

// Three bytes long, so a repaired text can outgrow its input: a lone 0xFF becomes three bytes.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

/// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the
/// maximal ill-formed subpart to replace.
size_t sequenceAt(std::string_view s, size_t i, size_t& bad) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    size_t need = 0;
    // The range allowed for the second byte; later ones take 0x80 to 0xBF. It is narrowed after E0
    // and F0 to refuse overlong forms, after ED to refuse surrogates, and after F4 to refuse
    // values past U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
    else if (b0 == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
    else if (b0 == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
    else if (b0 == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so the byte is replaced
        // alone.
        bad = 1;
        return 0;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) {
            // The text ends inside the sequence: the k bytes seen are all that is left and share
            // one replacement.
            bad = k;
            return 0;
        }
        const uint8_t b = byte(i + k);
        const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            // The offending byte is left out of the count because it may start a sequence itself.
            // E2 82 41 gives bad = 2 and 41 is then read as "A"; ED A0 80 fails at k = 1 and ends
            // up as three replacements.
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

/// The end of the run of ASCII bytes from `i`, looked at eight bytes at a time.
size_t asciiRunEnd(std::string_view s, size_t i) {
    constexpr uint64_t highBits = 0x8080808080808080ULL;
    while (i + 8 <= s.size()) {
        uint64_t word = 0;
        // memcpy reads from any alignment, and byte order does not matter because the mask is the
        // same for each byte.
        std::memcpy(&word, s.data() + i, sizeof word);
        // One of these eight bytes is not ASCII; the loop below finds exactly where the run stops.
        if (word & highBits) break;
        i += 8;
    }
    while (i < s.size() && static_cast<uint8_t>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        i = asciiRunEnd(bytes, i);
        // sequenceAt reads the byte at i unchecked, so the end has to be ruled out first.
        if (i == bytes.size()) break;
        size_t bad = 0;
        const size_t n = sequenceAt(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // The well-formed bytes from `kept` up to `i` are copied in one piece when an ill-formed
    // subpart or the end comes: most text is ASCII, and most lines need no repair at all.
    size_t kept = 0, i = 0;
    while (i < bytes.size()) {
        i = asciiRunEnd(bytes, i);
        if (i == bytes.size()) break;
        size_t bad = 0;
        if (const size_t n = sequenceAt(bytes, i, bad)) {
            i += n;
            continue;
        }
        // For "a", 0xFF, "b" this is reached with kept = 0 and i = 1: "a" and a replacement go
        // out, i and kept become 2, and the append after the loop adds "b".
        out.append(bytes.substr(kept, i - kept));
        out.append(replacement);
        // bad is at least 1, so the loop advances, and never more than the bytes left, so kept
        // stays a valid offset for the last substr.
        i += bad;
        kept = i;
    }
    out.append(bytes.substr(kept));
    return out;
}

void repairUtf8InPlace(std::string& text) {
    // Valid text keeps its buffer and costs one scan without allocation; only damaged text is
    // scanned again and rebuilt.
    if (!isValidUtf8(text)) text = repairUtf8(text);
}

// The bytes of multi-byte characters lie outside A to Z, so they pass unchanged and the length
// stays the same.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trimAsciiWhitespace(std::string_view text) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(ws);
    // Blank input gives a default view that does not point into the text, so its data pointer must
    // not be used for offsets. trimWhitespace differs here.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

namespace {

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

struct BreakIteratorClose {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

/// One character break iterator per thread: opening one loads ICU's rules, which is slow.
UBreakIterator* characterIterator() {
    // The iterator holds its current text and position, so a thread can use it for one walk at a
    // time. A failed open is kept as null for the life of the thread, and graphemes then falls
    // back on each call that needs ICU.
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorClose> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        return std::unique_ptr<UBreakIterator, BreakIteratorClose>(U_SUCCESS(status) ? it : nullptr);
    }();
    return iterator.get();
}

/// Fallback when ICU cannot give an iterator: one code point per character.
std::vector<std::string_view> codePoints(std::string_view text) {
    std::vector<std::string_view> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // Moves i forward over ill-formed bytes too, so the loop always ends.
        U8_NEXT(bytes, i, length, c);
        (void)c;
        out.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

// Length of the line break starting at `at`, or 0.
size_t lineBreakLength(std::string_view text, size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    const std::string_view rest = text.substr(at);
    // The UTF-8 form of U+0085; the next line tests U+2028 and U+2029.
    if (rest.starts_with("\xC2\x85")) return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

bool isSpaceSeparatorOrTab(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

}  // namespace

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    // Within ASCII, CR LF is the only cluster longer than one character, so ICU can be skipped.
    if (isAscii(text)) {
        out.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            const size_t n = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            out.push_back(text.substr(i, n));
            // Steps over the LF already taken with its CR; the loop header adds the remaining one.
            i += n - 1;
        }
        return out;
    }
    UBreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = it ? utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status) : nullptr;
    if (utext && U_SUCCESS(status)) ubrk_setUText(it, utext, &status);
    // Covers a missing iterator, a text that did not open and one that could not be attached.
    if (!utext || U_FAILURE(status)) {
        if (utext) utext_close(utext);
        return codePoints(text);
    }
    // Boundaries over a UTF-8 UText are byte offsets, so they can go straight into substr.
    int32_t start = ubrk_first(it);
    for (int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it))
        out.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    // Detach the iterator from the text before the text goes away.
    static const UChar nothing[1] = {0};
    // ICU calls do nothing when handed a status that already holds a failure, so it is reset to
    // make sure the detach runs.
    status = U_ZERO_ERROR;
    ubrk_setText(it, nothing, 0, &status);
    utext_close(utext);
    return out;
}

bool isWhitespaceCharacter(std::string_view character) {
    if (character.empty()) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(bytes, i, static_cast<int32_t>(character.size()), c);
    // c is negative for ill-formed bytes, which therefore count as no whitespace.
    return c >= 0 && u_isUWhiteSpace(c);
}

std::vector<std::string_view> splitAtWhitespace(std::string_view text) {
    std::vector<std::string_view> words;
    // The current word is [start, end), empty while end equals start. In "a  b" the first space
    // pushes [0, 1) and sets both to 2, the second finds nothing to push and sets both to 3, and
    // "b" is pushed after the loop.
    size_t start = 0, end = 0;
    for (const auto character : graphemes(text)) {
        const auto offset = static_cast<size_t>(character.data() - text.data());
        if (isWhitespaceCharacter(character)) {
            if (end > start) words.push_back(text.substr(start, end - start));
            start = end = offset + character.size();
        } else {
            end = offset + character.size();
        }
    }
    if (end > start) words.push_back(text.substr(start, end - start));
    return words;
}

std::string_view trimWhitespace(std::string_view text) {
    const auto characters = graphemes(text);
    size_t first = 0, last = characters.size();
    while (first < last && isWhitespaceCharacter(characters[first])) ++first;
    while (last > first && isWhitespaceCharacter(characters[last - 1])) --last;
    // Nothing is left, but the empty view still points at the start of the text.
    if (first == last) return text.substr(0, 0);
    const auto begin = static_cast<size_t>(characters[first].data() - text.data());
    const auto end = static_cast<size_t>(characters[last - 1].data() + characters[last - 1].size() - text.data());
    return text.substr(begin, end - begin);
}

std::string_view trimCodePoints(std::string_view text, bool (*trimmed)(char32_t)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t begin = 0;
    auto end = static_cast<int32_t>(text.size());
    while (begin < end) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, end, c);
        if (c < 0 || !trimmed(static_cast<char32_t>(c))) break;
        begin = next;
    }
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // begin is the lower limit, so the walk back cannot enter what the first loop trimmed.
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !trimmed(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        if (const size_t n = lineBreakLength(text, i)) {
            // Two breaks in a row leave i equal to start, which is how empty lines are dropped.
            if (i > start) lines.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            // Single-byte steps are enough: a continuation byte never equals the first byte of a
            // line break.
            ++i;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string_view trimSpaces(std::string_view text) { return trimCodePoints(text, isSpaceSeparatorOrTab); }

std::string escapeControls(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Gives 0 past the end, which fits none of the ranges tested below, so a sequence cut off
        // there is copied as it is.
        const auto next = [&](size_t ahead) {
            return i + ahead < text.size() ? static_cast<unsigned char>(text[i + ahead]) : 0;
        };
        // A quote of NUL means none was given; without that test a NUL in the text would match
        // here and miss its own branch.
        if (quote != '\0' && text[i] == quote) {
            out += '\\';
            out += text[i];
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == 0) {
            out += "\\0";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:X}}}", c);
        } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            // A C1 control (U+0080 to U+009F): some terminals act on them as on ESC sequences.
            out += fmt::format("\\u{{{:X}}}", next(1));
            ++i;
        } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            out += fmt::format("\\u{{20{:X}}}", next(2) - 0x80);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte to be dropped, and it exists because the text is longer than
    // maxBytes. With C3 A9 and a limit of 1 it is a continuation byte, so end falls to 0 and the
    // result is empty.
    size_t end = maxBytes;
    // Back up over continuation bytes to the start of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string wrap(std::string_view text, size_t columns) {
    // Counts the bytes that are not continuation bytes, which is one for each code point; wide and
    // combining characters count as one too.
    const auto width = [](std::string_view piece) {
        return static_cast<size_t>(std::count_if(
            piece.begin(), piece.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    std::string out;
    size_t lineWidth = 0;
    for (size_t start = 0; start <= text.size();) {
        const size_t space = std::min(text.find(' ', start), text.size());
        const std::string_view word = text.substr(start, space - start);
        const size_t wordWidth = width(word);
        if (start == 0) {
            out += word;
            // With "aa bb cc" and 5 columns, "bb" fits since 2 + 1 + 2 = 5, while "cc" would need
            // 8 and starts a new line with width 2.
            lineWidth = wordWidth;
        } else if (lineWidth + 1 + wordWidth <= columns) {
            out += ' ';
            out += word;
            lineWidth += 1 + wordWidth;
        } else {
            out += '\n';
            out += word;
            lineWidth = wordWidth;
        }
        // Passes the space; after the last word this exceeds the size and ends the loop.
        start = space + 1;
    }
    return out;
}

std::string noun(bool one, std::string_view singular, std::string_view plural) {
    if (one) return std::string(singular);
    if (!plural.empty()) return std::string(plural);
    return std::string(singular) + 's';
}

}  // namespace Text
