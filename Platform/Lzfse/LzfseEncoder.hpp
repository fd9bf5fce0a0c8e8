#pragma once
// The LZFSE back end of the encoder: `bvx2` blocks, their literals and (L, M, D) triplets coded
// with FSE tables fitted to each block.
#include <cstddef>
#include <cstdint>

#include "Lzfse/EncoderWorkspace.hpp"

namespace Lzfse {

/// `bvx2` blocks and the end marker, when they fit in `capacity`; 0 when they do not.
size_t encodeLzfse(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity, EncoderWorkspace& ws);

}  // namespace Lzfse
