// Arbitrary bytes, sliced in ways the input itself chooses, through the decoder.
#include <cstddef>
#include <cstdint>

#include "decoders/ConsoleDecoder.hpp"
#include "DecoderFuzzing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecoderFuzzing::feed<ConsoleDecoder>(data, size);
    return 0;
}
