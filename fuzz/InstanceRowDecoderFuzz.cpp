// The pipe decoder in random slices: whatever the bytes, rows carry valid UTF-8. When the
// input is cut into whole frames (each piece's length put in front of it), slicing the stream
// differently never changes the rows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "DecoderFuzzing.hpp"
#include "instance/InstanceRowDecoder.hpp"
#include "instance/RowBatch.hpp"

namespace {

std::vector<LogRow> sliced(std::string_view input, unsigned step) {
    InstanceRowDecoder decoder;
    std::vector<LogRow> rows;
    size_t pos = 0, n = 0;
    while (pos < input.size()) {
        const size_t length = (++n * step) % 29;
        auto more = decoder.consume(input.substr(pos, length));
        rows.insert(rows.end(), more.begin(), more.end());
        pos += length;
    }
    return rows;
}

// Keeps the fuzzer within its memory limit (see RowBatchReadFuzz).
bool small(std::string_view payload) {
    const auto header = RowBatch::header(payload);
    return !header || header->size <= (1 << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned step = data[0] % 13 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    // Raw bytes, as a broken pipe might carry them.
    if (input.size() < 5 || small(input.substr(5))) {
        auto rows = sliced(input, step);
        DecoderFuzzing::checkRows(rows);
    }

    // Whole frames: pieces split at each 0xF7 byte, each the payload of a frame of kind 2
    // (or kind 3 when the piece starts with 'N').
    std::string framed;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\xF7', start);
        if (end == std::string_view::npos) end = input.size();
        const auto piece = input.substr(start, end - start);
        if (!small(piece)) return 0;
        const auto length = static_cast<uint32_t>(piece.size() + 1);
        for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(static_cast<char>(length >> shift));
        framed.push_back(!piece.empty() && piece[0] == 'N' ? 3 : 2);
        framed.append(piece);
        start = end + 1;
    }
    InstanceRowDecoder whole;
    auto expected = whole.consume(framed);
    DecoderFuzzing::checkRows(expected);
    auto rows = sliced(framed, step);
    DecoderFuzzing::checkRows(rows);
    if (rows != expected) std::abort();
    return 0;
}
