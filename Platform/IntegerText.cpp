/*
 * Reads the sign first, then folds the digits from left to right into an unsigned 64-bit
 * magnitude; narrowing to a result type is left to the template caller.
 */
#include "Platform/IntegerText.hpp"

namespace IntegerText {

std::optional<Magnitude> magnitude(std::string_view text, Rules rules) {
    Magnitude out;
    if (!text.empty() && rules.signs != Signs::none) {
        if (text.front() == '-') {
            out.negative = true;
            text.remove_prefix(1);
        } else if (text.front() == '+' && rules.signs == Signs::plusOrMinus) {
            text.remove_prefix(1);
        }
    }
    if (text.empty()) return std::nullopt;
    const uint64_t base = rules.base == 16 ? 16 : 10;
    for (const char c : text) {
        uint64_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<uint64_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<uint64_t>(c - 'A' + 10);
        else return std::nullopt;
        // Tested before multiplying, because unsigned overflow wraps silently: after
        // 1844674407370955161 in base 10, a digit 5 still fits and a 6 is refused.
        if (out.value > (std::numeric_limits<uint64_t>::max() - digit) / base) return std::nullopt;
        out.value = out.value * base + digit;
    }
    return out;
}

}  // namespace IntegerText
