/*
 * Chooses how an input is stored and offers the buffer-level calls. encode sends very short or
 * very large inputs straight to encodeRaw, medium ones to the LZVN back end and the rest to the
 * LZFSE one; a back end that answers 0 leads to the raw form, which overwrites dst from its start.
 * Decoding goes to decodeStream, and decode folds its errors into 0.
 */
#include "Lzfse/Lzfse.hpp"

#include <algorithm>
#include <memory>
#include <new>

#include "Lzfse/BitStreams.hpp"
#include "Lzfse/BlockFormat.hpp"
#include "Lzfse/EncoderWorkspace.hpp"
#include "Lzfse/LzfseEncoder.hpp"
#include "Lzfse/LzvnEncoder.hpp"
#include "Lzfse/StreamDecoder.hpp"

namespace Lzfse {
namespace {

constexpr size_t kLzvnThreshold = 4096;  // below it LZVN does better than the entropy coder
// Must not fall below kTailWithoutMatches: parse subtracts that from the size without a sign, and
// a shorter input would wrap.
constexpr size_t kRawThreshold = 8;

size_t encodeRaw(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity) {
    Output out{dst, dst + capacity};
    size_t done = 0;
    // The body runs once even for an empty input, which becomes a raw block of length 0 and the
    // end marker, 12 bytes in all. The length field has 32 bits, hence the split into blocks.
    do {
        const size_t n = std::min<size_t>(size - done, UINT32_MAX);
        if (!out.reserve(kRawHeaderSize + n)) return 0;
        store32(out.pos, kMagicRaw);
        store32(out.pos + 4, static_cast<uint32_t>(n));
        out.pos += kRawHeaderSize;
        out.put(src + done, n);
        done += n;
    } while (done < size);
    if (!out.reserve(4)) return 0;
    store32(out.pos, kMagicEnd);
    return static_cast<size_t>(out.pos + 4 - dst);
}

}  // namespace

// The extra alignment lets the caller's area start at any address, as std::align skips at most
// alignment - 1 bytes.
size_t encodeScratchSize() { return sizeof(EncoderWorkspace) + alignof(EncoderWorkspace); }

size_t encode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t capacity, void* scratch) {
    const size_t rawSize = srcSize <= SIZE_MAX - 64 ? srcSize + kRawHeaderSize + 4 : SIZE_MAX;
    // Short inputs, and inputs too large for 32-bit match positions, are stored as they are.
    if (srcSize < kRawThreshold || srcSize >= (size_t{1} << 31)) return encodeRaw(src, srcSize, dst, capacity);

    std::unique_ptr<EncoderWorkspace> owned;
    EncoderWorkspace* ws = nullptr;
    if (scratch) {
        void* p = scratch;
        size_t space = encodeScratchSize();
        // Without an initializer the arrays keep whatever they held, which avoids clearing the
        // whole area; MatchFinder clears just the buckets it uses. The caller keeps ownership of
        // the memory.
        ws = new (std::align(alignof(EncoderWorkspace), sizeof(EncoderWorkspace), p, space)) EncoderWorkspace;
    } else {
        owned.reset(new EncoderWorkspace);
        ws = owned.get();
    }

    size_t written;
    if (srcSize < kLzvnThreshold) {
        written = encodeLzvn(src, srcSize, dst, capacity, *ws);
    } else {
        // Never larger than storing the input raw: incompressible data stops early and goes raw.
        written = encodeLzfse(src, srcSize, dst, std::min(capacity, rawSize), *ws);
    }
    if (written) return written;
    return encodeRaw(src, srcSize, dst, capacity);
}

std::expected<size_t, DecodeError> decodeChecked(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t capacity) {
    return decodeStream(src, srcSize, dst, capacity);
}

size_t decode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t capacity) {
    return decodeChecked(src, srcSize, dst, capacity).value_or(0);
}

}  // namespace Lzfse
