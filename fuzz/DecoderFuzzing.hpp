#pragma once
// What every decoder fuzz target checks: slicing the input differently never changes the rows,
// and every text a row carries is valid UTF-8. A violation aborts, which libFuzzer reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "decoders/RowDecoder.hpp"
#include "Platform/Text.hpp"

namespace DecoderFuzzing {

inline void checkText(std::string_view text) {
    if (!Text::isValidUtf8(text)) std::abort();
}

inline void checkRows(std::vector<LogRow>& rows) {
    for (auto& row : rows) {
        checkText(row.message);
        for (int i = 0; i < 8; ++i)
            if (row.slot(i)) checkText(*row.slot(i));
        if (row.ctx)
            for (const auto& [key, value] : *row.ctx) {
                checkText(key);
                checkText(value);
            }
        row.timestamp = 0;  // rows stamped at decoding differ between the two runs
    }
}

/// The first byte of the input picks the slice lengths; the rest is the stream.
template <class Decoder>
void feed(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const unsigned step = data[0] % 17 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    Decoder whole;
    auto expected = whole.consume(input);
    checkRows(expected);

    Decoder sliced;
    std::vector<LogRow> rows;
    size_t pos = 0, n = 0;
    while (pos < input.size()) {
        const size_t length = (++n * step) % 23;  // includes empty slices
        auto more = sliced.consume(input.substr(pos, length));
        rows.insert(rows.end(), more.begin(), more.end());
        pos += length;
    }
    checkRows(rows);
    if (rows != expected) std::abort();
}

}  // namespace DecoderFuzzing
