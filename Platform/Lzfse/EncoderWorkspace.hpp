#pragma once
// The encoder's work area: the match finder's hash table and the LZFSE block being assembled.
// One area serves a whole call, so repeated calls given the same area allocate nothing.
#include <cstddef>
#include <cstdint>

#include "Lzfse/BlockFormat.hpp"

namespace Lzfse {

constexpr int kMaxHashBits = 14;
constexpr int kWays = 4;

struct HashBucket {
    uint32_t position[kWays];  // position + 1; 0 is empty
    uint32_t value[kWays];     // the four bytes at that position
};

struct EncoderWorkspace {
    HashBucket buckets[size_t{1} << kMaxHashBits];
    // The LZFSE block being assembled.
    uint8_t literals[kMaxLiterals + 4];
    uint16_t l[kMaxTriplets];
    uint16_t m[kMaxTriplets];
    uint32_t d[kMaxTriplets];
    uint8_t dSymbol[kMaxTriplets];
};

}  // namespace Lzfse
