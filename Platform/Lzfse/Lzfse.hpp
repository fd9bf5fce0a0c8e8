#pragma once
// LZFSE block compression, byte-compatible with the format that Apple's compression library
// writes and reads (`bvx-`, `bvxn`, `bvx1`, `bvx2` blocks ending in `bvx$`). No Debian package
// carries the algorithm, so the codec is our own.
//
// The two buffer functions follow the platform's compression buffer calls, with one deliberate
// difference: where the platform decoder silently stops at a full destination and reports the
// capacity, ours reports failure, so that a short or damaged stream can never pass for a whole
// one. `decodeChecked` says why a stream was refused.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace Lzfse {

/// Why a compressed stream was refused.
struct DecodeError {
    enum class Kind {
        truncatedInput,  ///< a block or the end-of-stream marker is missing: the input stops early
        malformed,       ///< bytes that no encoder writes: bad magic, field, table or reference
        outputTooSmall,  ///< the stream is longer than the destination's capacity
    };
    Kind kind;
    std::string text;
    bool operator==(const DecodeError&) const = default;
};

/// Bytes of work area that `encode` can be given, so that repeated calls allocate nothing.
size_t encodeScratchSize();

/// Compresses `src` into `dst`. Returns the number of bytes written, or 0 when the compressed
/// form does not fit in `capacity` (always so for capacity < 12, an empty input included).
/// Small inputs are stored as raw or LZVN blocks, larger ones as LZFSE blocks; whichever is
/// written, the result decodes back to `src` exactly. `scratch` is an area of at least
/// encodeScratchSize() bytes, or null to let the call allocate its own.
size_t encode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t capacity, void* scratch = nullptr);

/// Decompresses one stream into `dst` and returns the number of bytes produced. Returns 0 for
/// any stream it cannot decode whole into `capacity` bytes: damaged, cut short, or longer than
/// the capacity (the contents of `dst` are then unspecified). A valid stream of nothing also
/// gives 0; use decodeChecked where the two must be told apart.
size_t decode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t capacity);

/// As `decode`, with failure kept apart from an empty result. Bytes after the end-of-stream
/// marker are ignored.
std::expected<size_t, DecodeError> decodeChecked(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t capacity);

}  // namespace Lzfse
