#pragma once
// The LZFSE block container, read: a stream's blocks one after another up to its end-of-stream
// block. Raw blocks are copied, LZVN payloads go to the LZVN decoder, and LZFSE blocks (`bvx1`
// and `bvx2` headers) are decoded here with the FSE tables.
#include <cstddef>
#include <cstdint>

#include "Lzfse/DecodeSteps.hpp"

namespace Lzfse {

/// Decodes the whole stream `src` into `dst`; answers the number of bytes produced.
Result decodeStream(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t capacity);

}  // namespace Lzfse
