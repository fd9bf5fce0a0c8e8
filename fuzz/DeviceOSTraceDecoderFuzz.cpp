// Arbitrary bytes, sliced in ways the input itself chooses, through the decoder.
#include <cstddef>
#include <cstdint>

#include "decoders/DeviceOSTraceDecoder.hpp"
#include "DecoderFuzzing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecoderFuzzing::feed<DeviceOSTraceDecoder>(data, size);
    return 0;
}
