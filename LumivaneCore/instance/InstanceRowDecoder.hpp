#pragma once
// Reads the pipe a row stream fills: whole kind-2 frames, byte for byte as the instance sent
// them, back into rows. A batch that cannot be read costs that batch; bytes that are not frames
// cost everything carried, and decoding starts again with the next bytes.
#include <string>

#include "decoders/RowDecoder.hpp"

class InstanceRowDecoder final : public RowDecoder {
public:
    std::vector<LogRow> consume(std::string_view bytes) override;

    /// Bytes of an unfinished frame kept for the next call.
    size_t carried() const { return carry_.size() - offset_; }

private:
    std::string carry_;
    size_t offset_ = 0;  // where the unread part of carry_ begins
};
