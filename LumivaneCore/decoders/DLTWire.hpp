#pragma once
// The byte layout of a DLT message that the decoder's framing and payload reading share: header
// sizes, the standard header's type bits, the storage header's patterns, and numbers read from
// the bytes and written as text the way the DLT tools print them.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace DLTWire {

inline constexpr size_t storageHeaderSize = 16;
inline constexpr size_t standardHeaderSize = 4;
inline constexpr size_t extendedHeaderSize = 10;
inline constexpr unsigned protocolVersion = 1;  // bits 5 to 7 of the header type
// Some writers leave the version bits 0; such a header counts when the message vouches for itself.
inline constexpr unsigned unmarkedVersion = 0;

// Standard header type bits.
inline constexpr uint8_t useExtendedHeader = 0x01;
inline constexpr uint8_t payloadBigEndian = 0x02;
inline constexpr uint8_t withEcuId = 0x04;
inline constexpr uint8_t withSessionId = 0x08;
inline constexpr uint8_t withTimestamp = 0x10;

inline constexpr std::string_view storagePattern("DLT\x01", 4);
// The storage header of the format's version 2, whose headers are laid out otherwise.
inline constexpr std::string_view laterStoragePattern("DLT\x02", 4);

inline uint8_t byteAt(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

inline unsigned versionOf(uint8_t headerType) { return headerType >> 5; }

/// Extended-header offset of a message with this header type: its standard header and the
/// optional fields it announces.
inline size_t extendedOffset(uint8_t headerType) {
    return standardHeaderSize + ((headerType & withEcuId) ? 4 : 0) + ((headerType & withSessionId) ? 4 : 0) +
           ((headerType & withTimestamp) ? 4 : 0);
}

inline uint64_t readUnsigned(std::string_view bytes, size_t offset, size_t size, bool bigEndian) {
    uint64_t value = 0;
    if (bigEndian) {
        for (size_t i = 0; i < size; ++i) value = (value << 8) | byteAt(bytes, offset + i);
    } else {
        for (size_t i = size; i-- > 0;) value = (value << 8) | byteAt(bytes, offset + i);
    }
    return value;
}

/// A number in decimal, or a float in its shortest exact form.
template <class Number>
std::string decimal(Number value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

}  // namespace DLTWire
