// Any bytes given to the LZFSE decoder either decode or are refused; never a read or write out
// of bounds. A stream that decodes needs exactly its own size of room, and not one byte less.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lzfse/Lzfse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(1 << 18);
    const auto checked = Lzfse::decodeChecked(data, size, out.data(), out.size());
    std::vector<uint8_t> again(out.size());
    if (Lzfse::decode(data, size, again.data(), again.size()) != checked.value_or(0)) std::abort();
    if (!checked) {
        if (checked.error().text.empty()) std::abort();
        return 0;
    }
    const size_t n = *checked;
    // Exact room, in a buffer of exactly that size so that any overrun is caught.
    std::vector<uint8_t> exact(n);
    const auto fit = Lzfse::decodeChecked(data, size, exact.data(), exact.size());
    if (!fit || *fit != n || (n && std::memcmp(exact.data(), out.data(), n) != 0)) std::abort();
    if (n > 0) {
        std::vector<uint8_t> shortBuffer(n - 1);
        const auto cut = Lzfse::decodeChecked(data, size, shortBuffer.data(), shortBuffer.size());
        if (cut || cut.error().kind != Lzfse::DecodeError::Kind::outputTooSmall) std::abort();
    }
    return 0;
}
