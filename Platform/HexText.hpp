#pragma once
// Bytes as lower-case hexadecimal digits: digests, key material and undecoded payloads are all
// shown this way.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace HexText {

/// Each byte as two lower-case hexadecimal digits, in order, with `separator` between two pairs.
std::string lowerDigits(std::span<const uint8_t> bytes, std::string_view separator = {});

/// lowerDigits of the bytes a text holds.
std::string lowerDigits(std::string_view bytes, std::string_view separator = {});

}  // namespace HexText
