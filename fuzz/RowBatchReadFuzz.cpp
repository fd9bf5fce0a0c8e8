// Any payload either fails with one of the reader's texts or gives exactly `rows` rows of valid
// UTF-8, and a failed batch adds no row.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "DecoderFuzzing.hpp"
#include "instance/RowBatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto header = RowBatch::header(payload);
    // A batch may legitimately unpack to 16 MiB of 4-byte rows, millions of rows: more memory
    // than the fuzzer allows. Large claimed sizes are checked only up to the header.
    if (header && header->size > (1 << 20)) return 0;
    std::vector<LogRow> rows;
    const auto result = RowBatch::unpackBatch(payload, rows);
    if (!result) {
        if (!rows.empty() || result.error().kind != InstanceError::Kind::malformed) std::abort();
        return 0;
    }
    if (!header) std::abort();  // a batch that reads has a header that reads
    if (static_cast<int64_t>(rows.size()) != header->rows) std::abort();
    DecoderFuzzing::checkRows(rows);
    return 0;
}
