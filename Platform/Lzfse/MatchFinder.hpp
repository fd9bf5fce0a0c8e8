#pragma once
// The encoder's front end: finds earlier matches through a hash table of recent positions and
// splits the input into literal runs and matches for either back end (LZVN or LZFSE blocks).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Lzfse/BlockFormat.hpp"
#include "Lzfse/EncoderWorkspace.hpp"

namespace Lzfse {

constexpr size_t kTailWithoutMatches = 8;  // the last bytes of an input never start a match
constexpr uint32_t kGoodMatch = 40;        // long enough to take without looking one byte further

struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
};

inline size_t commonLength(const uint8_t* a, const uint8_t* b, const uint8_t* bEnd) {
    const uint8_t* const start = b;
    while (bEnd - b >= 8) {
        const uint64_t x = load64(a) ^ load64(b);
        if (x) {
            return static_cast<size_t>(b - start) +
                   static_cast<size_t>(
                       (std::endian::native == std::endian::little ? std::countr_zero(x) : std::countl_zero(x)) / 8);
        }
        a += 8;
        b += 8;
    }
    while (b < bEnd && *a == *b) ++a, ++b;
    return static_cast<size_t>(b - start);
}

class MatchFinder {
public:
    MatchFinder(const uint8_t* src, size_t size, HashBucket* buckets, uint32_t maxDistance, uint32_t minMatch)
        : src_(src),
          size_(size),
          buckets_(buckets),
          maxDistance_(maxDistance),
          minMatch_(minMatch),
          mask_(minMatch >= 4 ? 0xFFFFFFFFu : 0xFFFFFFu) {
        // A table in proportion to the input: small inputs should not pay to clear a large one.
        hashBits_ = std::clamp(static_cast<int>(std::bit_width(size)) - 2, 8, kMaxHashBits);
        std::memset(buckets_, 0, sizeof(HashBucket) << hashBits_);
    }

    /// The longest earlier match for position `i`, which is then remembered too.
    Match find(size_t i) {
        const uint32_t v = load32(src_ + i) & mask_;
        HashBucket& b = buckets_[hash(v)];
        Match best;
        for (int w = 0; w < kWays; ++w) {
            if (b.position[w] == 0) break;
            if (b.value[w] != v) continue;
            const size_t candidate = b.position[w] - 1;
            const size_t distance = i - candidate;
            if (distance == 0 || distance > maxDistance_) continue;
            const size_t length = minMatch_ +
                                  commonLength(src_ + candidate + minMatch_, src_ + i + minMatch_, src_ + size_);
            if (length > best.length) {
                best.length = static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX));
                best.distance = static_cast<uint32_t>(distance);
            }
        }
        remember(b, i, v);
        next_ = i + 1;
        return best;
    }

    /// Remembers the positions from the last one looked at up to `end`, without searching. Inside
    /// a long match only its first and last positions are worth the time.
    void skipTo(size_t end) {
        size_t i = next_;
        if (end > i + 2 * kSkimmed) {
            for (const size_t stop = i + kSkimmed; i < stop; ++i) remember(i);
            i = end - kSkimmed;
        }
        for (; i < end; ++i) remember(i);
        next_ = std::max(next_, end);
    }

private:
    static constexpr size_t kSkimmed = 16;

    uint32_t hash(uint32_t v) const { return (v * 2654435761u) >> (32 - hashBits_); }

    void remember(size_t i) {
        const uint32_t v = load32(src_ + i) & mask_;
        remember(buckets_[hash(v)], i, v);
    }

    static void remember(HashBucket& b, size_t i, uint32_t v) {
        static_assert(kWays == 4);
        b.position[3] = b.position[2];
        b.position[2] = b.position[1];
        b.position[1] = b.position[0];
        b.position[0] = static_cast<uint32_t>(i + 1);
        b.value[3] = b.value[2];
        b.value[2] = b.value[1];
        b.value[1] = b.value[0];
        b.value[0] = v;
    }

    const uint8_t* src_;
    size_t size_;
    HashBucket* buckets_;
    uint32_t maxDistance_;
    uint32_t minMatch_;
    uint32_t mask_;
    int hashBits_;
    size_t next_ = 0;
};

/// Splits the input into literal runs and matches, greedy with a one-byte look-ahead, and hands
/// each (literal start, literal count, match length, distance) to the sink; then the tail.
template <class Sink>
void parse(const uint8_t* src, size_t size, HashBucket* buckets, uint32_t maxDistance, uint32_t minMatch, Sink& sink) {
    MatchFinder finder(src, size, buckets, maxDistance, minMatch);
    const size_t limit = size - kTailWithoutMatches;
    size_t anchor = 0;
    size_t i = 0;
    while (i < limit && !sink.full()) {
        Match match = finder.find(i);
        if (match.length < minMatch) {
            // Move faster through data that does not repeat.
            i += 1 + ((i - anchor) >> 8);
            continue;
        }
        while (match.length < kGoodMatch && i + 1 < limit) {
            const Match next = finder.find(i + 1);
            if (next.length <= match.length) break;
            match = next;
            ++i;
        }
        size_t start = i;
        size_t from = i - match.distance;
        while (start > anchor && from > 0 && src[start - 1] == src[from - 1]) {
            --start;
            --from;
            ++match.length;
        }
        sink.match(anchor, start - anchor, match.length, match.distance);
        anchor = start + match.length;
        finder.skipTo(std::min(anchor, limit));
        i = anchor;
    }
    sink.finish(anchor, size - anchor);
}

}  // namespace Lzfse
