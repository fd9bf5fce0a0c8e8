#pragma once
// The LZVN back end of the encoder: one `bvxn` block for a small input.
#include <cstddef>
#include <cstdint>

#include "Lzfse/EncoderWorkspace.hpp"

namespace Lzfse {

/// One `bvxn` block and the end marker, when the LZVN form is smaller than the input; 0 when it
/// is not, or does not fit in `capacity`.
size_t encodeLzvn(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity, EncoderWorkspace& ws);

}  // namespace Lzfse
