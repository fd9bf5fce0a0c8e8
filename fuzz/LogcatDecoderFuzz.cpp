// Any bytes, in any slicing, decode to the same rows with valid UTF-8 texts; the sniffer takes
// any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "decoders/LogcatDecoder.hpp"
#include "Platform/Text.hpp"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // From 1 to 97, so the loop below moves forward on every pass; a first byte of 100 gives
    // slices of 4.
    const size_t slice = 1 + data[0] % 97;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    (void)LogcatDecoder::looksLikeThreadtime(stream);

    // The same constant is handed to both decoders, so a time taken from it cannot make their rows
    // differ.
    LogcatDecoder whole([] { return 1'781'524'800.0; });
    const auto expected = whole.consume(stream);
    for (const auto& row : expected) {
        check(Text::isValidUtf8(row.message));
        for (int i = 0; i < 3; ++i)
            if (const auto& value = row.slot(i)) check(Text::isValidUtf8(*value));
    }

    LogcatDecoder sliced([] { return 1'781'524'800.0; });
    std::vector<LogRow> rows;
    // substr shortens the last piece: 10 bytes in slices of 4 arrive as 4, 4 and 2.
    for (size_t pos = 0; pos < stream.size(); pos += slice) {
        auto more = sliced.consume(stream.substr(pos, slice));
        rows.insert(rows.end(), more.begin(), more.end());
    }
    check(rows == expected);
    return 0;
}
