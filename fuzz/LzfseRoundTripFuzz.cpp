// Whatever the input, our encoder's output decodes back to it exactly, with room for the input
// plus the raw-block overhead, and under the batch rule (room for no more than the input).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lzfse/Lzfse.hpp"

namespace {

void roundTrip(const uint8_t* data, size_t size, void* scratch) {
    for (const size_t capacity : {size + 12, size}) {
        std::vector<uint8_t> packed(capacity);
        const size_t n = Lzfse::encode(data, size, packed.data(), packed.size(), scratch);
        if (n == 0) {
            if (capacity == size + 12) std::abort();  // a raw block always fits
            continue;
        }
        if (n > capacity) std::abort();
        std::vector<uint8_t> back(size);
        const auto decoded = Lzfse::decodeChecked(packed.data(), n, back.data(), back.size());
        if (!decoded || *decoded != size || (size && std::memcmp(back.data(), data, size) != 0)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> scratch(Lzfse::encodeScratchSize());
    roundTrip(data, size, scratch.data());
    // Small inputs repeated past the LZVN threshold reach the LZFSE block writer, with matches at
    // the input's own period and literal runs from its first copy.
    if (size > 0 && size < 4096) {
        std::vector<uint8_t> tiled;
        const size_t target = 4096 + size_t{data[0]} * 97;
        while (tiled.size() < target) tiled.insert(tiled.end(), data, data + std::min(size, target - tiled.size()));
        roundTrip(tiled.data(), tiled.size(), nullptr);
    }
    return 0;
}
