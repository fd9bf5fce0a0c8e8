#pragma once
// The LZVN decoder: the instructions of a `bvxn` block's payload, literals and matches.
#include <cstddef>
#include <cstdint>

#include "Lzfse/DecodeSteps.hpp"

namespace Lzfse {

/// Decodes the LZVN payload `p` of `size` bytes into `dst` from position `out`. The payload must
/// produce exactly `rawBytes` bytes, which the caller has room for, and end with its end-of-stream
/// instruction. Answers the output position after the block.
Result decodeLzvn(const uint8_t* p, size_t size, uint8_t* dst, size_t out, size_t rawBytes);

}  // namespace Lzfse
