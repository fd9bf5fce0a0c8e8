#pragma once
// The one reader of integers written as text. Callers differ in which signs they take (a pid
// takes none, a line number takes both) and in how wide the value may be, so both are explicit:
// the sign rule in `Rules`, the range as the result type.
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace IntegerText {

enum class Signs {
    none,         // digits only
    minus,        // an optional leading '-'
    plusOrMinus,  // an optional leading '+' or '-' (never both)
};

struct Rules {
    Signs signs = Signs::none;
    int base = 10;  // 10, or 16 for bare hexadecimal digits in either case (no "0x")
};

/// A sign as `rules` allow, then one or more digits of the base, and nothing else: no white
/// space, no second sign. Leading zeros are fine. "-0" is zero wherever a minus is allowed.
struct Magnitude {
    bool negative = false;
    uint64_t value = 0;
};
std::optional<Magnitude> magnitude(std::string_view text, Rules rules);

/// The whole text as a `T`; nothing when it breaks the rules or the value does not fit in `T`.
template <std::integral T>
std::optional<T> parse(std::string_view text, Rules rules = {}) {
    const auto read = magnitude(text, rules);
    if (!read) return std::nullopt;
    if (!read->negative || read->value == 0) {
        if (read->value > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(read->value);
    }
    if constexpr (std::is_signed_v<T>) {
        // The lowest value has no positive twin, so the limit is max + 1.
        const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1;
        if (read->value > limit) return std::nullopt;
        return static_cast<T>(-static_cast<T>(read->value - 1) - 1);
    } else {
        return std::nullopt;
    }
}

}  // namespace IntegerText
