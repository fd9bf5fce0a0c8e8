#pragma once
// What the codec's decoders share: the answer of a decoding step, the refusals it can give, and
// the copy of a match.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>

#include "Lzfse/Lzfse.hpp"

namespace Lzfse {

/// A decoding step's answer: the output position it reached, or why the stream was refused.
using Result = std::expected<size_t, DecodeError>;

inline std::unexpected<DecodeError> fail(DecodeError::Kind kind, const char* text) {
    return std::unexpected(DecodeError{kind, text});
}
inline std::unexpected<DecodeError> malformed(const char* text) { return fail(DecodeError::Kind::malformed, text); }
inline std::unexpected<DecodeError> truncated(const char* text) {
    return fail(DecodeError::Kind::truncatedInput, text);
}
inline std::unexpected<DecodeError> tooSmall() {
    return fail(DecodeError::Kind::outputTooSmall, "the decompressed data is larger than the output buffer");
}

/// Copies a match of `length` bytes from `distance` back; overlapping copies repeat the pattern.
/// With `slack` bytes of room after the match that will be written later anyway, copies in
/// whole 16-byte steps.
[[gnu::always_inline]] inline void copyMatch(uint8_t* out, size_t distance, size_t length, size_t slack) {
    const uint8_t* from = out - distance;
    if (distance >= 16 && slack >= 16) {
        for (size_t i = 0; i < length; i += 16) std::memcpy(out + i, from + i, 16);
    } else if (distance >= length) {
        std::memcpy(out, from, length);
    } else if (distance == 1) {
        std::memset(out, *from, length);
    } else if (distance >= 8) {
        size_t i = 0;
        for (; i + 8 <= length; i += 8) std::memcpy(out + i, from + i, 8);
        for (; i < length; ++i) out[i] = from[i];
    } else {
        for (size_t i = 0; i < length; ++i) out[i] = from[i];
    }
}

}  // namespace Lzfse
