/*
 * Writes bytes as hexadecimal text; the overload for texts views its characters as unsigned bytes
 * and calls the other.
 */
#include "Platform/HexText.hpp"

namespace HexText {

std::string lowerDigits(std::span<const uint8_t> bytes, std::string_view separator) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * (2 + separator.size()));
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text.append(separator);
        // The high half comes first: 0x3A gives '3', then 'a'.
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string lowerDigits(std::string_view bytes, std::string_view separator) {
    return lowerDigits(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), separator);
}

}  // namespace HexText
