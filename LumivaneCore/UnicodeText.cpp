/*
 * Trims and cuts UTF-8 text by ICU's character data, working in byte offsets throughout so that
 * both functions can slice the input directly.
 */
#include "UnicodeText.hpp"

#include <memory>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace UnicodeText {

std::string_view trimWhitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // Ill-formed bytes decode to a negative value and end the trim, so they stay in the
        // result.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    // Text that is all white space leaves `start` at `length`, so this loop is skipped and the
    // view is empty.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string prefixGraphemes(std::string_view text, size_t count) {
    if (count == 0) return {};
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> textGuard(utext, &utext_close);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iteratorGuard(it, &ubrk_close);
    // One check covers both opens, since ICU calls do nothing once `status` holds a failure; the
    // uncut text is the fallback.
    if (U_FAILURE(status)) return std::string(text);
    ubrk_setUText(it, utext, &status);
    if (U_FAILURE(status)) return std::string(text);
    // Over UTF-8 text the break positions are byte offsets.
    int32_t boundary = ubrk_first(it);
    // For "e", U+0301, "x" and a count of 1, the first break is at byte 3, which keeps the accent
    // with its letter.
    for (size_t i = 0; i < count; ++i) {
        const int32_t next = ubrk_next(it);
        if (next == UBRK_DONE) return std::string(text);
        boundary = next;
    }
    return std::string(text.substr(0, static_cast<size_t>(boundary)));
}

}  // namespace UnicodeText
