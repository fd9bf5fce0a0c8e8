#include "decoders/DLTPayload.hpp"

#include <bit>
#include <charconv>
#include <utility>

#include "Platform/HexText.hpp"
#include "Platform/Text.hpp"
#include "decoders/DLTWire.hpp"

using namespace DLTWire;

namespace {

constexpr size_t hexTextLimit = 64;

// Verbose type info bits.
constexpr uint32_t typeLengthMask = 0x0F;
constexpr uint32_t typeBool = 1u << 4;
constexpr uint32_t typeSigned = 1u << 5;
constexpr uint32_t typeUnsigned = 1u << 6;
constexpr uint32_t typeFloat = 1u << 7;
constexpr uint32_t typeString = 1u << 9;
constexpr uint32_t typeRaw = 1u << 10;
constexpr uint32_t typeVariableInfo = 1u << 11;

}  // namespace

std::string DLTPayload::hexText(std::string_view bytes) {
    std::string text = HexText::lowerDigits(bytes.substr(0, hexTextLimit), " ");
    if (bytes.size() > hexTextLimit) text.append(" \xE2\x80\xA6");  // " …"
    return text;
}

std::string DLTPayload::nonVerboseText(std::string_view payload, bool bigEndian) {
    if (payload.size() < 4) return "[non-verbose]";
    const auto id = static_cast<uint32_t>(readUnsigned(payload, 0, 4, bigEndian));
    char hex[8];
    const auto hexEnd = std::to_chars(hex, hex + sizeof hex, id, 16).ptr;
    std::string text = "[non-verbose id=0x";
    text.append(hex, hexEnd);
    text.push_back(' ');
    text.append(decimal(payload.size() - 4));
    text.append(" bytes]");
    return text;
}

namespace {

/// A number or bool argument once its variable info (if any) is passed: the value's bytes
/// start at `bytes`.
std::optional<std::string> scalarArgumentText(uint32_t typeInfo, std::string_view bytes, bool bigEndian, size_t& used) {
    if (typeInfo & typeBool) {
        if (bytes.empty()) return std::nullopt;
        used = 1;
        return std::string(bytes[0] != 0 ? "true" : "false");
    }
    const uint32_t typeLength = typeInfo & typeLengthMask;
    if (typeLength < 1 || typeLength > 4) return std::nullopt;
    const size_t size = size_t{1} << (typeLength - 1);  // 1, 2, 4 or 8 bytes
    if (bytes.size() < size) return std::nullopt;
    const uint64_t raw = readUnsigned(bytes, 0, size, bigEndian);
    if (typeInfo & typeUnsigned) {
        used = size;
        return decimal(raw);
    }
    if (typeInfo & typeSigned) {
        used = size;
        switch (size) {
        case 1: return decimal(static_cast<int8_t>(raw));
        case 2: return decimal(static_cast<int16_t>(raw));
        case 4: return decimal(static_cast<int32_t>(raw));
        default: return decimal(static_cast<int64_t>(raw));
        }
    }
    if (typeInfo & typeFloat) {
        if (size == 8) {
            used = size;
            return decimal(std::bit_cast<double>(raw));
        }
        if (size == 4) {
            used = size;
            return decimal(std::bit_cast<float>(static_cast<uint32_t>(raw)));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> DLTPayload::argumentText(uint32_t typeInfo, std::string_view bytes, bool bigEndian,
                                                    size_t& used) {
    // With variable info the argument carries a name (numbers also a unit) before its bytes.
    // Neither goes into the text: dlt-convert and dlt-receive print neither.
    const bool named = typeInfo & typeVariableInfo;
    if (typeInfo & (typeString | typeRaw)) {
        // The length comes first, then the name's length and the name.
        const size_t lengthsSize = named ? 4 : 2;
        if (bytes.size() < lengthsSize) return std::nullopt;
        const size_t length = readUnsigned(bytes, 0, 2, bigEndian);
        const size_t start = lengthsSize + (named ? readUnsigned(bytes, 2, 2, bigEndian) : 0);
        if (bytes.size() < start || bytes.size() - start < length) return std::nullopt;
        used = start + length;
        std::string_view data = bytes.substr(start, length);
        if (typeInfo & typeString) {
            while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
            std::string text(data);
            Text::repairUtf8InPlace(text);
            return text;
        }
        return hexText(data);
    }
    if (!named) return scalarArgumentText(typeInfo, bytes, bigEndian, used);
    // Both lengths come first, then the name and the unit; a bool has a name only (so the DLT
    // library writes and reads it).
    const bool withUnit = !(typeInfo & typeBool);
    const size_t lengthsSize = withUnit ? 4 : 2;
    if (bytes.size() < lengthsSize) return std::nullopt;
    const size_t valueAt = lengthsSize + readUnsigned(bytes, 0, 2, bigEndian) +
                           (withUnit ? readUnsigned(bytes, 2, 2, bigEndian) : 0);
    if (bytes.size() < valueAt) return std::nullopt;
    auto text = scalarArgumentText(typeInfo, bytes.substr(valueAt), bigEndian, used);
    if (text) used += valueAt;
    return text;
}

namespace {

/// The name of a number or bool argument's type, as DLT names them; none for a type that is not
/// supported.
std::optional<std::string> scalarTypeName(uint32_t typeInfo) {
    if (typeInfo & typeBool) return "bool";
    const uint32_t typeLength = typeInfo & typeLengthMask;
    if (typeLength < 1 || typeLength > 4) return std::nullopt;
    const std::string bits = decimal(uint64_t{8} << (typeLength - 1));
    if (typeInfo & typeUnsigned) return "uint" + bits;
    if (typeInfo & typeSigned) return "sint" + bits;
    if ((typeInfo & typeFloat) && typeLength >= 3) return "float" + bits;
    return std::nullopt;
}

/// "[uint64 cut short: 4 of 8 bytes: 01 02 03 04]"; `part` names what is cut when it is not the
/// value.
std::string cutText(const std::string& type, std::string_view part, size_t there, size_t needed,
                    const std::string& shown) {
    std::string text = "[" + type + " cut short";
    if (!part.empty()) text.append(" in its ").append(part);
    text += ": " + decimal(there) + " of " + decimal(needed) + " bytes";
    if (!shown.empty()) text += ": " + shown;
    return text + "]";
}

}  // namespace

std::optional<std::string> DLTPayload::cutArgumentText(uint32_t typeInfo, std::string_view bytes, bool bigEndian) {
    // Laid out as argumentText reads it: the lengths first, then a name (and a number's unit),
    // then the value.
    const bool named = typeInfo & typeVariableInfo;
    if (typeInfo & (typeString | typeRaw)) {
        const std::string type = typeInfo & typeString ? "string" : "raw";
        const size_t lengthsSize = named ? 4 : 2;
        if (bytes.size() < lengthsSize)
            return cutText(type, named ? "lengths" : "length", bytes.size(), lengthsSize, "");
        const size_t length = readUnsigned(bytes, 0, 2, bigEndian);
        const size_t nameLength = named ? readUnsigned(bytes, 2, 2, bigEndian) : 0;
        if (bytes.size() - lengthsSize < nameLength)
            return cutText(type, "name", bytes.size() - lengthsSize, nameLength, "");
        const std::string_view data = bytes.substr(lengthsSize + nameLength);
        if (data.size() >= length) return std::nullopt;
        std::string shown;
        if (typeInfo & typeString) {
            shown = std::string(data);
            Text::repairUtf8InPlace(shown);
        } else {
            shown = hexText(data);
        }
        return cutText(type, "", data.size(), length, shown);
    }
    const auto type = scalarTypeName(typeInfo);
    if (!type) return std::nullopt;
    const size_t size = typeInfo & typeBool ? 1 : size_t{1} << ((typeInfo & typeLengthMask) - 1);
    size_t valueAt = 0;
    if (named) {
        // A bool has a name only.
        const bool withUnit = !(typeInfo & typeBool);
        const size_t lengthsSize = withUnit ? 4 : 2;
        if (bytes.size() < lengthsSize)
            return cutText(*type, withUnit ? "lengths" : "length", bytes.size(), lengthsSize, "");
        const size_t nameLength = readUnsigned(bytes, 0, 2, bigEndian);
        const size_t unitLength = withUnit ? readUnsigned(bytes, 2, 2, bigEndian) : 0;
        if (bytes.size() - lengthsSize < nameLength)
            return cutText(*type, "name", bytes.size() - lengthsSize, nameLength, "");
        if (bytes.size() - lengthsSize - nameLength < unitLength)
            return cutText(*type, "unit", bytes.size() - lengthsSize - nameLength, unitLength, "");
        valueAt = lengthsSize + nameLength + unitLength;
    }
    const std::string_view value = bytes.substr(valueAt);
    if (value.size() >= size) return std::nullopt;
    return cutText(*type, "", value.size(), size, hexText(value));
}

namespace {

/// Walks a verbose payload's arguments, handing `onPart` the text of each, then that of an
/// argument the payload's end cuts short, or the hex text of an undecodable rest. True when the
/// arguments fill the payload exactly, as a writer lays them out: each decodes, as many as
/// announced, and no byte is left over.
template <class OnPart>
bool walkArguments(std::string_view payload, unsigned count, bool bigEndian, OnPart&& onPart) {
    if (payload.size() < 4) return payload.empty();
    unsigned decoded = 0;
    size_t pos = 0;
    while (count == 0 || decoded < count) {
        const auto typeInfo = static_cast<uint32_t>(readUnsigned(payload, pos, 4, bigEndian));
        const std::string_view rest = payload.substr(pos + 4);
        size_t used = 0;
        auto text = DLTPayload::argumentText(typeInfo, rest, bigEndian, used);
        if (!text) {
            // Cut short by the end of its message, it is said to be, rather than shown as bytes
            // like a raw argument.
            if (auto cut = DLTPayload::cutArgumentText(typeInfo, rest, bigEndian)) onPart(std::move(*cut));
            else if (!rest.empty()) onPart(DLTPayload::hexText(rest));
            return false;
        }
        onPart(std::move(*text));
        ++decoded;
        pos += 4 + used;
        if (payload.size() - pos < 4) break;
    }
    return pos == payload.size() && (count == 0 || decoded == count);
}

}  // namespace

std::string DLTPayload::verboseArguments(std::string_view payload, unsigned count, bool bigEndian) {
    std::string message;
    bool first = true;
    walkArguments(payload, count, bigEndian, [&](std::string&& text) {
        if (first) {
            message = std::move(text);
            first = false;
        } else {
            message.push_back(' ');
            message.append(text);
        }
    });
    return message;
}

bool DLTPayload::argumentsFill(std::string_view payload, unsigned count, bool bigEndian) {
    return walkArguments(payload, count, bigEndian, [](std::string&&) {});
}
