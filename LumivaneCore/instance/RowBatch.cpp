/*
 * Packs log rows into one compact, optionally compressed frame and turns such a payload back into
 * rows. On the writing side each row goes through encodeColumns into a growing byte buffer, and
 * finishBatch puts a header before that buffer and frames it. On the reading side the header is
 * parsed and bounded first, then the section is unpacked and decoded field by field in the order
 * it was written. Timestamps are chained, each stored as the difference from the row before, so
 * rows can only be decoded from the start, and reset must come between batches.
 */
#include "instance/RowBatch.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "instance/InstanceWire.hpp"
#include "Lzfse/Lzfse.hpp"
#include "Platform/Text.hpp"
#include "Platform/UnixTime.hpp"

namespace {

// Deltas are taken and summed modulo 2^64, so a clock step of any size, or a damaged batch,
// cannot overflow; rows written by us still read back exactly.
uint64_t zigzag(uint64_t delta) {
    // The signed shift yields all ones for a negative delta and zero otherwise, so small steps
    // either way stay short: 1 becomes 2, -1 becomes 1, -2 becomes 3.
    const auto d = static_cast<int64_t>(delta);
    return (delta << 1) ^ static_cast<uint64_t>(d >> 63);
}
uint64_t unzigzag(uint64_t u) { return (u >> 1) ^ (0 - (u & 1)); }

const InstanceError endsEarly = InstanceError::malformed("row batch ends early");

// A forward-only cursor over bytes it does not own: the viewed buffer must outlive the reader and
// what rest() returns. pos_ never passes the end, which the subtraction in text() relies on.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    std::expected<uint64_t, InstanceError> varint() {
        uint64_t value = 0;
        for (int k = 0; k < 10; ++k) {
            if (pos_ >= bytes_.size()) return std::unexpected(endsEarly);
            const auto byte = static_cast<uint8_t>(bytes_[pos_++]);
            // Nine bytes of seven bits fill bits 0 to 62, so the tenth supplies only bit 63 and
            // may not announce another byte.
            if (k == 9) {
                if (byte & 0x80) return std::unexpected(InstanceError::malformed("number too long"));
                return value | (uint64_t{byte} & 1) << 63;
            }
            // Low groups come first: the bytes AC 02 give 44 + (2 << 7) = 300.
            value |= uint64_t{byte & 0x7Fu} << (7 * k);
            if (!(byte & 0x80)) return value;
        }
        return value;  // not reached
    }

    std::expected<uint8_t, InstanceError> byte() {
        if (pos_ >= bytes_.size()) return std::unexpected(endsEarly);
        return static_cast<uint8_t>(bytes_[pos_++]);
    }

    std::expected<std::string, InstanceError> text() {
        const auto n = varint();
        if (!n) return std::unexpected(n.error());
        // Compares with what is left instead of adding n to pos_, because a damaged length near
        // 2^64 would wrap the sum and pass.
        if (*n > bytes_.size() - pos_) return std::unexpected(endsEarly);
        const auto raw = bytes_.substr(pos_, static_cast<size_t>(*n));
        // Advances by the raw length, whatever the repair does to the text, so the next field is
        // still found.
        pos_ += static_cast<size_t>(*n);
        return Text::repairUtf8(raw);
    }

    std::string_view rest() const { return bytes_.substr(pos_); }

private:
    std::string_view bytes_;
    size_t pos_ = 0;
};

// Values above the signed maximum become that maximum instead of turning negative, so the later
// size and count checks compare sensible numbers.
int64_t clampToSigned(uint64_t value) {
    return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

std::expected<RowBatch::Header, InstanceError> readBatchHeader(ByteReader& reader) {
    RowBatch::Header header;
    const auto id = reader.varint();
    if (!id) return std::unexpected(id.error());
    const auto lastRow = reader.varint();
    if (!lastRow) return std::unexpected(lastRow.error());
    const auto rows = reader.varint();
    if (!rows) return std::unexpected(rows.error());
    const auto size = reader.varint();
    if (!size) return std::unexpected(size.error());
    const auto codec = reader.byte();
    if (!codec) return std::unexpected(codec.error());
    header.id = *id;
    header.lastRow = clampToSigned(*lastRow);
    header.rows = clampToSigned(*rows);
    // A row takes at least four bytes: time delta, level, flags and message length. A section of
    // 40 bytes may therefore claim at most 11 rows. Both limits must hold before unpackBatch
    // allocates the section and decodeRows reserves the rows, since the numbers come from the
    // wire.
    if (*size > RowBatch::maxSize || header.rows > clampToSigned(*size) / 4 + 1)
        return std::unexpected(
            InstanceError::malformed(fmt::format("row batch of {} rows in {} bytes", header.rows, *size)));
    header.size = static_cast<int64_t>(*size);
    header.codec = *codec;
    return header;
}

std::expected<void, InstanceError> decodeRows(std::string_view section, int64_t count, std::vector<LogRow>& rows) {
    rows.reserve(rows.size() + static_cast<size_t>(count));
    ByteReader reader(section);
    // Starts at 0 as the writer does after reset(), so the first delta is the whole timestamp.
    uint64_t ts = 0;
    for (int64_t i = 0; i < count; ++i) {
        LogRow row;
        const auto delta = reader.varint();
        if (!delta) return std::unexpected(delta.error());
        ts += unzigzag(*delta);
        row.timestamp = UnixTime::seconds(UnixTime::fromMicros(static_cast<int64_t>(ts)));
        const auto level = reader.byte();
        if (!level) return std::unexpected(level.error());
        // A level number that fromRaw does not know is shown as Info rather than failing the
        // batch.
        row.level = LogLevel::fromRaw(*level).value_or(LumivaneLogLevel::Info);
        const auto flags = reader.varint();
        if (!flags) return std::unexpected(flags.error());
        auto message = reader.text();
        if (!message) return std::unexpected(message.error());
        row.message = std::move(*message);
        if (*flags & 0x100) {
            const auto ctx = reader.text();
            if (!ctx) return std::unexpected(ctx.error());
            row.ctx = RowContexts::parse(*ctx);
        }
        // Slot texts follow message and context in ascending order, only for set bits: flags 0x105
        // mean a context, then slots 0 and 2.
        for (int slot = 0; slot < 8; ++slot) {
            if (!(*flags & (1u << slot))) continue;
            auto text = reader.text();
            if (!text) return std::unexpected(text.error());
            row.slot(slot) = std::move(*text);
        }
        rows.push_back(std::move(row));
    }
    return {};
}

}  // namespace

RowBatch::RowBatch() : scratch_(Lzfse::encodeScratchSize()) {}

void RowBatch::appendVarint(uint64_t value) {
    while (value >= 0x80) {
        bytes_.push_back(static_cast<char>(value | 0x80));
        value >>= 7;
    }
    bytes_.push_back(static_cast<char>(value));
}

void RowBatch::appendText(std::string_view text) {
    appendVarint(text.size());
    bytes_.append(text);
}

void RowBatch::encodeColumns(int64_t ts, int level, const std::array<std::optional<std::string_view>, 10>& texts) {
    // Timestamps 1000, 1005 and 1003 give deltas 1000, 5 and -2, stored as 2000, 10 and 3.
    appendVarint(zigzag(static_cast<uint64_t>(ts) - static_cast<uint64_t>(lastTimestamp_)));
    lastTimestamp_ = ts;
    // The level has exactly one byte in the record, so numbers outside 0 to 255 are clamped
    // instead of wrapping.
    bytes_.push_back(static_cast<char>(std::clamp(level, 0, 255)));
    uint64_t flags = 0;
    for (int i = 0; i < 8; ++i)
        if (texts[static_cast<size_t>(i)]) flags |= 1u << i;
    if (texts[contextText]) flags |= 0x100;
    appendVarint(flags);
    // The message has no presence bit: a NULL one is written as length 0 and reads back as empty
    // text, whereas slots and context keep NULL apart from empty.
    if (texts[messageText]) appendText(*texts[messageText]);
    else bytes_.push_back('\0');
    if (texts[contextText]) appendText(*texts[contextText]);
    for (size_t i = 0; i < 8; ++i)
        if (texts[i]) appendText(*texts[i]);
    ++count_;
}

std::string RowBatch::finishBatch(uint64_t id, int64_t lastRow) {
    const size_t raw = bytes_.size();
    if (packed_.size() < raw) packed_.resize(raw);
    // The output room is only raw bytes, so a packed form never exceeds the plain one; a result of
    // 0 selects the uncompressed branch below.
    const size_t packed = Lzfse::encode(reinterpret_cast<const uint8_t*>(bytes_.data()), raw, packed_.data(), raw,
                                        scratch_.data());
    // The frame is built in place: its 4 length bytes are filled in once the payload is known.
    std::string frame(5, '\0');
    frame.reserve(5 + 4 * 10 + 1 + (packed ? packed : raw));
    frame[4] = static_cast<char>(InstanceWire::batchKind);
    // The header numbers go into the frame in the order readBatchHeader takes them. appendVarint
    // cannot serve here, as it writes into the rows section itself.
    for (uint64_t value : {id, static_cast<uint64_t>(lastRow), static_cast<uint64_t>(count_), uint64_t{raw}}) {
        while (value >= 0x80) {
            frame.push_back(static_cast<char>(value | 0x80));
            value >>= 7;
        }
        frame.push_back(static_cast<char>(value));
    }
    if (packed) {
        frame.push_back('\1');
        frame.append(reinterpret_cast<const char*>(packed_.data()), packed);
    } else {
        frame.push_back('\0');
        frame.append(bytes_);
    }
    // The length counts the kind byte and payload but not its own four bytes, highest byte first:
    // a frame of 300 bytes starts with 00 00 01 28.
    const auto length = static_cast<uint32_t>(frame.size() - 4);
    frame[0] = static_cast<char>(length >> 24);
    frame[1] = static_cast<char>(length >> 16);
    frame[2] = static_cast<char>(length >> 8);
    frame[3] = static_cast<char>(length);
    return frame;
}

void RowBatch::reset() {
    bytes_.clear();
    count_ = 0;
    // Must return to 0 with the buffer: a delta against the previous batch's last row would shift
    // every timestamp the reader restores.
    lastTimestamp_ = 0;
}

std::expected<RowBatch::Header, InstanceError> RowBatch::header(std::string_view payload) {
    ByteReader reader(payload);
    return readBatchHeader(reader);
}

std::expected<void, InstanceError> RowBatch::unpackBatch(std::string_view payload, std::vector<LogRow>& rows) {
    ByteReader reader(payload);
    const auto header = readBatchHeader(reader);
    if (!header) return std::unexpected(header.error());
    const auto body = reader.rest();
    const size_t before = rows.size();
    std::expected<void, InstanceError> decoded;
    if (header->codec == 1) {
        std::string section(static_cast<size_t>(header->size), '\0');
        const auto n = Lzfse::decodeChecked(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                            reinterpret_cast<uint8_t*>(section.data()), section.size());
        // The unpacked length must equal the header's exactly; a shorter result would leave zero
        // bytes at the end that decode as rows.
        if (!n || *n != section.size()) return std::unexpected(InstanceError::malformed("row batch does not unpack"));
        decoded = decodeRows(section, header->rows, rows);
    } else if (header->codec == 0) {
        if (body.size() != static_cast<size_t>(header->size))
            return std::unexpected(InstanceError::malformed("row batch size"));
        decoded = decodeRows(body, header->rows, rows);
    } else {
        return std::unexpected(InstanceError::malformed(fmt::format("unknown row codec {}", header->codec)));
    }
    // Drops the rows decoded before the error; the earlier returns happen before anything is
    // appended.
    if (!decoded) rows.resize(before);
    return decoded;
}
