#include "instance/InstanceRowDecoder.hpp"

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "instance/InstanceWire.hpp"
#include "instance/RowBatch.hpp"

std::vector<LogRow> InstanceRowDecoder::consume(std::string_view bytes) {
    // Consumed frames are cut from the front only now and then, so a slice of many small
    // frames does not move the rest of the carry once per frame.
    if (offset_ > 0 && offset_ * 2 >= carry_.size()) {
        carry_.erase(0, offset_);
        offset_ = 0;
    }
    carry_.append(bytes);
    std::vector<LogRow> rows;
    const std::string_view all(carry_);
    while (all.size() - offset_ >= 4) {
        const auto length = InstanceWire::frameLength(all.substr(offset_, 4));
        if (!length) {
            AppLog::instance().error(
                fmt::format("row stream: the bytes are not frames; dropped {} bytes", all.size() - offset_));
            carry_.clear();
            offset_ = 0;
            return rows;
        }
        if (all.size() - offset_ - 4 < *length) break;
        const auto body = all.substr(offset_ + 4, *length);
        if (static_cast<uint8_t>(body[0]) == InstanceWire::batchKind) {
            if (!RowBatch::unpackBatch(body.substr(1), rows))
                AppLog::instance().error("row stream: dropped a batch that cannot be read");
        }
        offset_ += 4 + *length;
    }
    if (offset_ == carry_.size()) {
        carry_.clear();
        offset_ = 0;
    }
    return rows;
}
