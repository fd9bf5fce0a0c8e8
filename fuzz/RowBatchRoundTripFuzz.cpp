// Rows made from the input, written as a batch and read back, come back exactly: the stored
// time (any 64-bit value), the level as the reader maps it, every text (repaired where the
// input was not UTF-8), and the context when it is a JSON object of texts.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "instance/RowBatch.hpp"
#include "Platform/Text.hpp"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    int64_t number() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return static_cast<int64_t>(v);
    }
    std::string text() {
        const size_t n = std::min<size_t>(byte() % 40, size - std::min(pos, size));
        std::string s(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return s;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    std::vector<std::array<std::optional<std::string>, 10>> texts;
    std::vector<RowBatch::Columns> rows;
    while (in.pos < size && rows.size() < 200) {
        RowBatch::Columns row;
        row.micros = in.number();
        row.storedLevel = static_cast<int>(in.number());
        const unsigned present = in.byte() | in.byte() << 8;
        std::array<std::optional<std::string>, 10> t;
        for (int i = 0; i < 10; ++i)
            if (present & (1u << i)) t[static_cast<size_t>(i)] = in.text();
        texts.push_back(std::move(t));
        rows.push_back(row);
    }
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t i = 0; i < 10; ++i)
            if (texts[r][i]) rows[r].texts[i] = *texts[r][i];

    // One batch for every input, as a follower reuses its batch: its work area is large.
    static RowBatch batch;
    batch.reset();
    for (const auto& row : rows) batch.encodeRow(row);
    const auto frame = batch.finishBatch(in.byte(), 5);
    std::vector<LogRow> back;
    if (!RowBatch::unpackBatch(std::string_view(frame).substr(5), back) || back.size() != rows.size()) std::abort();
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        const auto& got = back[r];
        if (got.timestamp != static_cast<double>(row.micros) / 1'000'000) std::abort();
        const int clamped = std::clamp(row.storedLevel, 0, 255);
        if (LogLevel::rawValue(got.level) != (clamped <= 5 ? clamped : 2)) std::abort();
        if (got.message != Text::repairUtf8(texts[r][RowBatch::messageText].value_or(""))) std::abort();
        for (int s = 0; s < 8; ++s) {
            const auto& want = texts[r][static_cast<size_t>(s)];
            if (want.has_value() != got.slot(s).has_value()) std::abort();
            if (want && *got.slot(s) != Text::repairUtf8(*want)) std::abort();
        }
        const auto& ctx = texts[r][RowBatch::contextText];
        if (got.ctx != (ctx ? RowContexts::parse(Text::repairUtf8(*ctx)) : std::nullopt)) std::abort();
    }
    return 0;
}
