// Any bytes, in any slicing, decode to the same rows, whose texts are valid UTF-8, while the
// carry stays within one message.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "decoders/DLTDecoder.hpp"
#include "Platform/Text.hpp"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkText(const LogRow& row) {
    check(Text::isValidUtf8(row.message));
    for (int i = 0; i < 8; ++i)
        if (const auto& value = row.slot(i)) check(Text::isValidUtf8(*value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t slice = 1 + data[0] % 97;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    // As a live stream and as a file, which dates and resynchronises otherwise.
    for (const DecoderInput input : {DecoderInput::live, DecoderInput::file}) {
        DLTDecoder whole([] { return 1.0; }, input);
        const auto expected = whole.consume(stream);
        for (const auto& row : expected) checkText(row);

        DLTDecoder sliced([] { return 1.0; }, input);
        std::vector<LogRow> rows;
        for (size_t pos = 0; pos < stream.size(); pos += slice) {
            auto more = sliced.consume(stream.substr(pos, slice));
            rows.insert(rows.end(), more.begin(), more.end());
            check(sliced.pendingBytes() <= 16 + 65'535);
        }
        check(rows == expected);
        check(sliced.pendingBytes() == whole.pendingBytes());
        check(sliced.losses() == whole.losses());
        // And the end of input decides the rest alike.
        const auto wholeLast = whole.finish();
        for (const auto& row : wholeLast) checkText(row);
        check(sliced.finish() == wholeLast);
        check(sliced.losses() == whole.losses());
    }
    return 0;
}
