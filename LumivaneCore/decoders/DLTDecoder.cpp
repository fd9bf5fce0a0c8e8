#include "decoders/DLTDecoder.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#include "Platform/HexText.hpp"
#include "Platform/Text.hpp"

namespace {

constexpr size_t storageHeaderSize = 16;
constexpr size_t standardHeaderSize = 4;
constexpr size_t extendedHeaderSize = 10;
constexpr size_t hexTextLimit = 64;
constexpr unsigned protocolVersion = 1;  // bits 5 to 7 of the header type
// Some writers leave the version bits 0; such a header counts when the message vouches for itself.
constexpr unsigned unmarkedVersion = 0;

// Standard header type bits.
constexpr uint8_t useExtendedHeader = 0x01;
constexpr uint8_t payloadBigEndian = 0x02;
constexpr uint8_t withEcuId = 0x04;
constexpr uint8_t withSessionId = 0x08;
constexpr uint8_t withTimestamp = 0x10;

// Verbose type info bits.
constexpr uint32_t typeLengthMask = 0x0F;
constexpr uint32_t typeBool = 1u << 4;
constexpr uint32_t typeSigned = 1u << 5;
constexpr uint32_t typeUnsigned = 1u << 6;
constexpr uint32_t typeFloat = 1u << 7;
constexpr uint32_t typeString = 1u << 9;
constexpr uint32_t typeRaw = 1u << 10;
constexpr uint32_t typeVariableInfo = 1u << 11;

uint8_t byteAt(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

uint64_t readUnsigned(std::string_view bytes, size_t offset, size_t size, bool bigEndian) {
    uint64_t value = 0;
    if (bigEndian) {
        for (size_t i = 0; i < size; ++i) value = (value << 8) | byteAt(bytes, offset + i);
    } else {
        for (size_t i = size; i-- > 0;) value = (value << 8) | byteAt(bytes, offset + i);
    }
    return value;
}

template <class Integer>
std::string decimal(Integer value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

template <class Float>
std::string shortestDecimal(Float value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

/// Seconds with exactly four decimals from a count of 0.1 ms.
std::string ecuSeconds(uint32_t tenthsOfMillis) {
    std::string text = decimal(tenthsOfMillis / 10000);
    const uint32_t fraction = tenthsOfMillis % 10000;
    const char digits[5] = {'.', static_cast<char>('0' + fraction / 1000), static_cast<char>('0' + fraction / 100 % 10),
                            static_cast<char>('0' + fraction / 10 % 10), static_cast<char>('0' + fraction % 10)};
    text.append(digits, sizeof digits);
    return text;
}

}  // namespace

DLTDecoder::DLTDecoder(WallClock now, DecoderInput input) : now_(std::move(now)), input_(input) {}

std::optional<std::string> DLTDecoder::idText(std::string_view fourBytes) {
    size_t size = fourBytes.size();
    while (size > 0 && (fourBytes[size - 1] == '\0' || fourBytes[size - 1] == ' ')) --size;
    if (size == 0) return std::nullopt;
    std::string text(fourBytes.substr(0, size));
    Text::repairUtf8InPlace(text);
    return text;
}

DLTDecoder::MessageKind DLTDecoder::messageKind(unsigned messageType, unsigned typeInfo) {
    switch (messageType) {
        case 0: {
            LumivaneLogLevel level = LumivaneLogLevel::Info;
            switch (typeInfo) {
                case 1: level = LumivaneLogLevel::Fatal; break;
                case 2: level = LumivaneLogLevel::Error; break;
                case 3: level = LumivaneLogLevel::Warning; break;
                case 4: level = LumivaneLogLevel::Info; break;
                case 5: level = LumivaneLogLevel::Debug; break;
                case 6: level = LumivaneLogLevel::Trace; break;
                default: break;
            }
            return {"Log", level};
        }
        case 1: return {"AppTrace", LumivaneLogLevel::Info};
        case 2: return {"NwTrace", LumivaneLogLevel::Info};
        case 3: return {"Control", LumivaneLogLevel::Info};
        default: return {std::nullopt, LumivaneLogLevel::Info};
    }
}

std::string DLTDecoder::hexText(std::string_view bytes) {
    std::string text = HexText::lowerDigits(bytes.substr(0, hexTextLimit), " ");
    if (bytes.size() > hexTextLimit) text.append(" \xE2\x80\xA6");  // " …"
    return text;
}

std::string DLTDecoder::nonVerboseText(std::string_view payload, bool bigEndian) {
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
std::optional<std::string> scalarArgumentText(uint32_t typeInfo, std::string_view bytes, bool bigEndian,
                                              size_t& used) {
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
            return shortestDecimal(std::bit_cast<double>(raw));
        }
        if (size == 4) {
            used = size;
            return shortestDecimal(std::bit_cast<float>(static_cast<uint32_t>(raw)));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> DLTDecoder::argumentText(uint32_t typeInfo, std::string_view bytes, bool bigEndian,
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

/// Walks a verbose payload's arguments, handing `onPart` the text of each, then the hex text of
/// an undecodable rest. True when the arguments fill the payload exactly, as a writer lays them
/// out: each decodes, as many as announced, and no byte is left over.
template <class OnPart>
bool walkArguments(std::string_view payload, unsigned count, bool bigEndian, OnPart&& onPart) {
    if (payload.size() < 4) return payload.empty();
    unsigned decoded = 0;
    size_t pos = 0;
    while (count == 0 || decoded < count) {
        const auto typeInfo = static_cast<uint32_t>(readUnsigned(payload, pos, 4, bigEndian));
        const std::string_view rest = payload.substr(pos + 4);
        size_t used = 0;
        auto text = DLTDecoder::argumentText(typeInfo, rest, bigEndian, used);
        if (!text) {
            if (!rest.empty()) onPart(DLTDecoder::hexText(rest));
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

std::string DLTDecoder::verboseArguments(std::string_view payload, unsigned count, bool bigEndian) {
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

namespace {

constexpr std::string_view storagePattern("DLT\x01", 4);
// The storage header of the format's version 2, whose headers are laid out otherwise.
constexpr std::string_view laterStoragePattern("DLT\x02", 4);

enum class Look { yes, no, unknown };

bool patternAt(std::string_view bytes, size_t at) {
    return bytes.size() >= at + 4 && bytes[at] == storagePattern[0] && bytes.compare(at, 4, storagePattern) == 0;
}

/// The bytes a message with this header type needs at least: its standard header with the
/// optional fields it announces, and its extended header.
size_t minimumLength(uint8_t headerType) {
    return standardHeaderSize + ((headerType & withEcuId) ? 4 : 0) + ((headerType & withSessionId) ? 4 : 0) +
           ((headerType & withTimestamp) ? 4 : 0) + ((headerType & useExtendedHeader) ? extendedHeaderSize : 0);
}

unsigned versionOf(uint8_t headerType) { return headerType >> 5; }

/// Extended-header offset of a message with this header type.
size_t extendedOffset(uint8_t headerType) {
    return standardHeaderSize + ((headerType & withEcuId) ? 4 : 0) + ((headerType & withSessionId) ? 4 : 0) +
           ((headerType & withTimestamp) ? 4 : 0);
}

/// Whether the bare message that is `message` (its header is strong) is verbose and its
/// arguments fill it as a writer lays them out. Noise hardly ever does; a non-verbose payload
/// cannot tell.
bool argumentsFit(std::string_view message) {
    const uint8_t headerType = byteAt(message, 0);
    const size_t extendedAt = extendedOffset(headerType);
    const uint8_t info = byteAt(message, extendedAt);
    if (!(info & 0x01)) return false;
    return walkArguments(message.substr(extendedAt + extendedHeaderSize), byteAt(message, extendedAt + 1),
                         headerType & payloadBigEndian, [](std::string&&) {});
}

/// Whether the message (from its standard header to its end, its length holding its headers)
/// vouches for a header of version 0: an extended header, and verbose arguments that fill a
/// payload that is not empty.
bool vouchesForItself(std::string_view message) {
    const uint8_t headerType = byteAt(message, 0);
    if (!(headerType & useExtendedHeader)) return false;
    return message.size() > extendedOffset(headerType) + extendedHeaderSize && argumentsFit(message);
}

/// Identifier bytes as daemons write them: printable ASCII, padded with NUL or spaces.
bool plausibleId(std::string_view four) {
    for (const char c : four)
        if (c != '\0' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

struct Bare {
    Look look = Look::unknown;
    /// With an extended header of a known message type and identifiers that read as text:
    /// the header itself is evidence enough, whatever follows it.
    bool strong = false;
};

/// Whether a standard header without storage header can start at `at`: protocol version 1
/// and a length that holds the headers it announces. `strict` (while looking for the next
/// message after bytes that were none) also wants a known message type in the extended header
/// and identifiers that read as text.
Bare bareHeaderAt(std::string_view bytes, size_t at, bool strict) {
    if (bytes.size() < at + standardHeaderSize) return {};
    const uint8_t headerType = byteAt(bytes, at);
    const bool unmarked = versionOf(headerType) == unmarkedVersion;
    if (versionOf(headerType) != protocolVersion && !unmarked) return {Look::no};
    if (unmarked && !(headerType & useExtendedHeader)) return {Look::no};
    const size_t length = readUnsigned(bytes, at + 2, 2, true);
    if (length < minimumLength(headerType)) return {Look::no};
    // Without its version a header is always read strictly, and the whole message must vouch.
    if (unmarked) strict = true;
    if (!strict) return {Look::yes};
    const bool extended = headerType & useExtendedHeader;
    const size_t ecuAt = at + standardHeaderSize;
    const size_t extendedAt = ecuAt + ((headerType & withEcuId) ? 4 : 0) + ((headerType & withSessionId) ? 4 : 0) +
                              ((headerType & withTimestamp) ? 4 : 0);
    const size_t idsEnd = extended ? extendedAt + extendedHeaderSize : (headerType & withEcuId) ? ecuAt + 4 : ecuAt;
    if (bytes.size() < idsEnd) return {};
    if (extended && ((byteAt(bytes, extendedAt) >> 1) & 0x07) > 3) return {Look::no};
    if ((headerType & withEcuId) && !plausibleId(bytes.substr(ecuAt, 4))) return {Look::no};
    if (extended && (!plausibleId(bytes.substr(extendedAt + 2, 4)) || !plausibleId(bytes.substr(extendedAt + 6, 4))))
        return {Look::no};
    if (unmarked) {
        if (bytes.size() < at + length) return {};
        if (!vouchesForItself(bytes.substr(at, length))) return {Look::no};
    }
    return {Look::yes, extended};
}

/// Whether the storage header at `at` (its pattern is there) is followed by a sound standard
/// header: protocol version 1 (another version lays out its headers otherwise), or version 0
/// with a message that vouches for itself, and a length that holds what it announces.
/// `unmarked` false: version 1 only, as the evidence that another message's length is wrong
/// wants (a header without its version vouches only once its whole message is here).
Look storedHeaderAt(std::string_view bytes, size_t at, bool unmarked = true) {
    const size_t start = at + storageHeaderSize;
    if (bytes.size() < start + standardHeaderSize) return Look::unknown;
    const uint8_t headerType = byteAt(bytes, start);
    const size_t length = readUnsigned(bytes, start + 2, 2, true);
    if (length < minimumLength(headerType)) return Look::no;
    if (versionOf(headerType) == protocolVersion) return Look::yes;
    if (versionOf(headerType) != unmarkedVersion || !unmarked) return Look::no;
    if (bytes.size() < start + length) return Look::unknown;
    return vouchesForItself(bytes.substr(start, length)) ? Look::yes : Look::no;
}

/// The length of the message at `at`, storage header included; its header is plausible.
size_t messageSize(std::string_view bytes, size_t at) {
    const size_t start = patternAt(bytes, at) ? at + storageHeaderSize : at;
    return start - at + readUnsigned(bytes, start + 2, 2, true);
}

/// Whether a message can start at `at`, as the message before it says it does.
Look nextAt(std::string_view bytes, size_t at, bool strict) {
    if (bytes.size() < at + 4) return Look::unknown;
    if (patternAt(bytes, at)) return storedHeaderAt(bytes, at);
    return bareHeaderAt(bytes, at, strict).look;
}

/// Whether this byte can begin nothing after skipped bytes: neither a storage header nor a
/// standard header of version 1. (With 4 bytes at hand, every such position is skipped by one
/// byte.)
bool cannotStart(uint8_t first) {
    return first != static_cast<uint8_t>(storagePattern[0]) && versionOf(first) != protocolVersion;
}

/// Whether a message that noise hardly ever imitates starts at `at`: a storage header with a
/// sound standard header, or a bare header whose extended header reads as one.
Look vouchingAt(std::string_view bytes, size_t at) {
    if (bytes.size() < at + 4) return Look::unknown;
    if (patternAt(bytes, at)) return storedHeaderAt(bytes, at);
    const Bare header = bareHeaderAt(bytes, at, true);
    if (header.look != Look::yes) return header.look;
    return header.strong ? Look::yes : Look::no;
}

/// Whether the bytes at `at` are the storage pattern; unknown while they are a beginning of it
/// and the rest has not arrived.
Look patternLook(std::string_view bytes, size_t at) {
    if (bytes.size() >= at + 4) return patternAt(bytes, at) ? Look::yes : Look::no;
    return storagePattern.starts_with(bytes.substr(at)) ? Look::unknown : Look::no;
}

/// Whether a chain of messages starts in [from, to): a storage header followed by a plausible
/// standard header, or a bare message with an extended header that reads as one, followed by
/// another plausible start; bytes that are no message hardly ever form either. (A bare header
/// without extended header is too weak to count: a few bytes of text can look like one.)
/// Unknown while bytes that could make one have not arrived.
///
/// `within`: only chains that lie wholly within the first `to` bytes (the message being
/// checked) count, so what follows the message cannot change the answer and a complete
/// message never waits for its successor. Else the chain's messages may reach past `to`.
/// `firstUnknown`, when given, is set to the first position whose answer waits for bytes to
/// come (the scan's end when none does): the positions before it hold no chain for good.
Look chainWithin(std::string_view bytes, size_t from, size_t to, bool within, size_t* firstUnknown = nullptr) {
    const bool complete = bytes.size() >= to;
    const std::string_view own = within ? bytes.substr(0, to) : bytes;
    const size_t scanEnd = std::min(to, bytes.size());
    // Within the message, what its bytes cannot tell is no chain once they are all here.
    const auto settled = [within, complete](Look look) {
        return look == Look::unknown && within && complete ? Look::no : look;
    };
    Look found = Look::no;
    if (firstUnknown) *firstUnknown = std::max(from, scanEnd);
    const auto unknownAt = [&](size_t at) {
        if (firstUnknown && found != Look::unknown) *firstUnknown = at;
        found = Look::unknown;
    };
    // Only a storage pattern or a version 1 header with an extended header can begin a chain.
    const auto couldBegin = [](uint8_t first) {
        return first == 'D' || (first & 0xE1) == ((protocolVersion << 5) | useExtendedHeader);
    };
    const auto* data = reinterpret_cast<const uint8_t*>(own.data());
    for (size_t at = from; at < scanEnd; ++at) {
        while (at < scanEnd && !couldBegin(data[at])) ++at;
        if (at == scanEnd) break;
        const uint8_t first = data[at];
        if (first == 'D') {
            const Look pattern = settled(patternLook(own, at));
            if (pattern == Look::unknown) unknownAt(at);
            if (pattern != Look::yes) continue;
            const Look header = settled(storedHeaderAt(own, at, false));
            if (header == Look::yes) return Look::yes;
            if (header == Look::unknown) unknownAt(at);
            continue;
        }
        if (versionOf(first) != protocolVersion || !(first & useExtendedHeader)) continue;
        const Bare header = bareHeaderAt(own, at, true);
        if (settled(header.look) == Look::unknown) unknownAt(at);
        if (header.look != Look::yes || !header.strong) continue;
        const size_t end = at + messageSize(own, at);
        if (within && end > to) continue;
        const Look next = settled(end <= own.size() ? nextAt(own, end, true) : Look::unknown);
        if (next == Look::yes) return Look::yes;
        if (next == Look::unknown) unknownAt(at);
    }
    return found;
}

/// The first storage header in [from, to) that is followed by a plausible standard header,
/// or that could still be (its bytes have not all arrived, and `atEnd` is false); npos when
/// there is none. `look` says which.
struct Inner {
    size_t at = std::string_view::npos;
    Look look = Look::no;
};
Inner storedHeaderWithin(std::string_view bytes, size_t from, size_t to, bool atEnd) {
    for (size_t at = bytes.find(storagePattern, from); at < to; at = bytes.find(storagePattern, at + 1)) {
        const Look header = storedHeaderAt(bytes, at, false);
        if (header == Look::yes || (header == Look::unknown && !atEnd)) return {at, header};
        // At the end a header cut short counts as one: the message before it was cut too.
        if (header == Look::unknown) return {at, Look::yes};
    }
    // A beginning of the pattern at the very end of the bytes.
    if (!atEnd)
        for (size_t at = std::max(from, bytes.size() >= 3 ? bytes.size() - 3 : 0); at < std::min(to, bytes.size()); ++at)
            if (patternLook(bytes, at) == Look::unknown) return {at, Look::unknown};
    return {};
}

}  // namespace

// Every verdict but `wait` holds whatever bytes come later: where bytes still to come could
// change it, the decoder waits (until the end of input, when it decides on what is there). So
// the same bytes give the same rows however reads cut them, damaged or not.
DLTDecoder::Frame DLTDecoder::frameAt(std::string_view available, bool atEnd) {
    const auto accept = [&](size_t start) {
        const size_t length = readUnsigned(available, start + 2, 2, true);
        return Frame{Frame::Verdict::accept, start + length, start, length};
    };
    const auto skip = [](size_t bytes) { return Frame{Frame::Verdict::skip, bytes, 0, 0}; };
    // The input ended inside the message that starts here: the rest is that message, and no
    // part of it is read as another.
    const auto cut = [&] { return Frame{Frame::Verdict::cut, available.size(), 0, 0}; };
    const Frame wait{};
    // Right after a message, a start the input ends in is the next message, cut.
    const bool following = after_ == After::message;
    const bool file = input_ == DecoderInput::file;
    // Too little to tell anything: wait, or at the end, let the byte go. Skipped bytes of a file
    // of stored messages that cannot begin a storage header go at once, as with more at hand.
    if (available.size() < 4) {
        if (!atEnd && file && stored_ && after_ == After::skipped) {
            const Frame rest = toNextStorageHeader(available, false, 0);
            return rest.consumed == 0 ? wait : rest;
        }
        if (!atEnd || available.empty()) return wait;
        return following ? cut() : skip(1);
    }
    if (file && available.starts_with(laterStoragePattern)) return Frame{Frame::Verdict::laterVersion, 4, 0, 0};

    if (patternAt(available, 0)) {
        const Look header = storedHeaderAt(available, 0);
        if (header == Look::unknown) return atEnd ? cut() : wait;
        if (header == Look::no) return skip(1);
        const size_t end = messageSize(available, 0);
        if (available.size() < end) {
            if (!atEnd) return wait;
            // The input ends inside the message: when another message begins in it, its
            // length was wrong; else the message was cut off, and nothing in it is a message.
            const Inner inner = storedHeaderWithin(available, 1, available.size(), true);
            return inner.look == Look::yes ? skip(inner.at) : cut();
        }
        // Followed by a storage header, or ending where the input ends: its length is right.
        if (patternAt(available, end) || (file && available.substr(end).starts_with(laterStoragePattern)) ||
            (atEnd && available.size() == end))
            return accept(storageHeaderSize);
        // Not followed by a storage header: a storage header inside the message says that its
        // length is wrong and the bytes after it belong to the messages that follow.
        const Inner inner = storedHeaderWithin(available, 1, end, atEnd);
        // Whether one follows is not known yet; it matters only when one starts inside.
        if (!atEnd && available.size() < end + 4) return inner.look == Look::no ? accept(storageHeaderSize) : wait;
        if (inner.look == Look::unknown) return wait;
        return inner.look == Look::yes ? skip(inner.at) : accept(storageHeaderSize);
    }

    const bool resyncing = after_ == After::skipped;
    // A file of stored messages: what follows skipped bytes is the next storage header, never a
    // bare message found inside a message that could not be read.
    if (file && stored_ && resyncing) return toNextStorageHeader(available, atEnd);
    // A header without its version is a few common bits that only its whole message can
    // vouch for: after skipped bytes, waiting for that on every such byte of noise would hold
    // up what follows. It counts after a message or at the start of the input.
    if (resyncing && versionOf(byteAt(available, 0)) == unmarkedVersion) return skip(1);
    const Bare header = bareHeaderAt(available, 0, resyncing);
    if (header.look == Look::unknown) return atEnd ? (following ? cut() : skip(1)) : wait;
    if (header.look == Look::no) return skip(1);
    const size_t end = messageSize(available, 0);
    if (available.size() < end) {
        // At the end, a message after a message was cut, unless messages start inside it: then
        // its length was wrong.
        if (atEnd)
            return following && chainWithin(available, 1, available.size(), false) != Look::yes ? cut() : skip(1);
        // Looking for the next message: a start that bytes already here contradict is none.
        // Whether a chain starts at a position depends on the bytes from there on only, so the
        // scan goes on where the last one left off, for this start and the next alike: the
        // bytes of noise are looked at once, however many reads a start waits through.
        if (resyncing) {
            size_t unknownFrom = 0;
            const size_t from = chainFreeTo_ > front_ + 1 ? static_cast<size_t>(chainFreeTo_ - front_) : 1;
            if (chainWithin(available, from, available.size(), false, &unknownFrom) == Look::yes) return skip(1);
            chainFreeTo_ = std::max(chainFreeTo_, front_ + unknownFrom);
        }
        return wait;
    }
    const Look next = nextAt(available, end, !following);
    if (following) {
        if (next == Look::yes) return accept(0);
        // Followed by no message: its length is wrong when a chain of messages lies inside it.
        // Only the message's own bytes tell, so the last message of a read is decided at once
        // unless such a chain is there.
        if (chainWithin(available, 1, end, true) == Look::no) return accept(0);
        if (next == Look::no) return skip(1);
        return atEnd ? accept(0) : wait;
    }
    if (!resyncing) {
        // The input's first message: the next one confirms it, or the input ends with it.
        if (next == Look::yes) return accept(0);
        if (next == Look::no) return skip(1);
        return atEnd ? accept(0) : wait;
    }
    // After bytes that were no message, a start counts when it is strong evidence by itself
    // (its extended header reads as one and its verbose arguments fill it), or when a message
    // that noise hardly makes starts where it says it ends; never when it would swallow a chain
    // of messages, which may reach past its end. A chain settles it whatever follows, as it
    // does before the message is complete.
    // The cheap tests come first: noise fails them at nearly every position, and the scan for a
    // chain inside (up to the start's whole length) is left for starts that pass them, so the
    // cost of skipping noise stays linear in its bytes.
    const bool fits = header.strong && argumentsFit(available.substr(0, end));
    const Look vouched = fits ? Look::yes : vouchingAt(available, end);
    if (vouched == Look::no) return skip(1);
    const Look inner = chainWithin(available, 1, end, false);
    if (inner == Look::yes) return skip(1);
    if (fits) return !atEnd && inner == Look::unknown ? wait : accept(0);
    if (!atEnd && (vouched == Look::unknown || inner == Look::unknown)) return wait;
    return vouched == Look::yes ? accept(0) : skip(1);
}

DLTDecoder::Frame DLTDecoder::toNextStorageHeader(std::string_view available, bool atEnd, size_t from) const {
    const auto skip = [](size_t bytes) { return Frame{Frame::Verdict::skip, bytes, 0, 0}; };
    constexpr std::string_view stem("DLT", 3);
    for (size_t at = available.find(stem, from); at != std::string_view::npos; at = available.find(stem, at + 1)) {
        if (at + 3 == available.size()) return atEnd ? skip(available.size()) : skip(at);  // its last byte is to come
        const char version = available[at + 3];
        if (version == storagePattern[3] || version == laterStoragePattern[3]) return skip(at);
    }
    if (atEnd) return skip(available.size());
    // The last bytes may begin a storage header whose rest is to come.
    size_t keep = 0;
    if (available.ends_with("DL")) keep = 2;
    else if (available.ends_with('D')) keep = 1;
    return skip(available.size() - keep);
}

void DLTDecoder::decodeFrame(std::string_view available, const Frame& frame, std::vector<LogRow>& rows) {
    const std::string_view message = available.substr(frame.start, frame.length);
    const uint8_t headerType = byteAt(message, 0);
    const bool bigEndian = headerType & payloadBigEndian;
    const size_t optionalSize = ((headerType & withEcuId) ? 4 : 0) + ((headerType & withSessionId) ? 4 : 0) +
                                ((headerType & withTimestamp) ? 4 : 0);
    // The header announces more fields than the message holds: nothing in it can be trusted.
    if (frame.length - standardHeaderSize < optionalSize) return;
    const bool extended = headerType & useExtendedHeader;
    if (extended && frame.length - standardHeaderSize - optionalSize < extendedHeaderSize) return;

    const bool stored = frame.start == storageHeaderSize;
    const auto storageEcu = [&] { return stored ? idText(available.substr(12, 4)) : std::nullopt; };
    LogRow& row = rows.emplace_back();
    size_t pos = standardHeaderSize;
    if (headerType & withEcuId) {
        row.s0 = idText(message.substr(pos, 4));
        if (!row.s0) row.s0 = storageEcu();
        pos += 4;
    } else {
        row.s0 = storageEcu();
    }
    if (headerType & withSessionId) {
        row.s5 = decimal(static_cast<uint32_t>(readUnsigned(message, pos, 4, true)));
        pos += 4;
    }
    if (headerType & withTimestamp) {
        row.s6 = ecuSeconds(static_cast<uint32_t>(readUnsigned(message, pos, 4, true)));
        pos += 4;
    }
    if (extended) {
        const uint8_t info = byteAt(message, pos);
        const uint8_t argumentCount = byteAt(message, pos + 1);
        row.s1 = idText(message.substr(pos + 2, 4));
        row.s2 = idText(message.substr(pos + 6, 4));
        auto kind = messageKind((info >> 1) & 0x07, (info >> 4) & 0x0F);
        row.level = kind.level;
        row.s3 = std::move(kind.type);
        const std::string_view payload = message.substr(pos + extendedHeaderSize);
        row.message = (info & 0x01) ? verboseArguments(payload, argumentCount, bigEndian)
                                    : nonVerboseText(payload, bigEndian);
    } else {
        row.level = LumivaneLogLevel::Info;
        row.message = hexText(message.substr(pos));
    }
    row.s4 = decimal(byteAt(message, 1));
    if (stored) {
        const auto seconds = static_cast<uint32_t>(readUnsigned(available, 4, 4, false));
        const auto micros = static_cast<int32_t>(readUnsigned(available, 8, 4, false));
        row.timestamp = static_cast<double>(seconds) + static_cast<double>(micros) / 1'000'000.0;
        if (input_ == DecoderInput::file) storedTime_ = row.timestamp;
    } else if (input_ == DecoderInput::file && storedTime_) {
        // A message a file holds without its own time was stored right after the one before it.
        row.timestamp = *storedTime_;
    } else {
        row.timestamp = now_();
        if (input_ == DecoderInput::file) ++undated_;
    }
}

size_t DLTDecoder::decodeAll(std::string_view bytes, std::vector<LogRow>& rows, bool atEnd) {
    // Frame first, so that the rows are made in place in a list of the right size.
    frames_.clear();
    size_t pos = 0;
    while (pos < bytes.size()) {
        // A storage header where a message begins, sound or not, makes the input a file of
        // stored messages, also when its first message cannot be read.
        if (input_ == DecoderInput::file && !stored_ && patternAt(bytes, pos)) stored_ = true;
        front_ = consumed_ + pos;
        const Frame frame = frameAt(bytes.substr(pos), atEnd);
        if (frame.verdict == Frame::Verdict::wait) break;
        if (frame.verdict == Frame::Verdict::accept) {
            frames_.push_back({pos, frame});
            after_ = After::message;
            if (frame.start == storageHeaderSize) stored_ = true;
            inLaterVersion_ = false;
        } else {
            if (frame.verdict == Frame::Verdict::laterVersion) inLaterVersion_ = stored_ = true;
            if (inLaterVersion_) {
                laterVersion_ += frame.consumed;
            } else {
                skipped_ += frame.consumed;
                if (frame.verdict == Frame::Verdict::cut) cut_ += frame.consumed;
            }
            after_ = After::skipped;
        }
        pos += frame.consumed;
        // Looking for a bare message: most bytes of noise cannot begin one (nor a storage
        // header), and are passed at once.
        if (after_ == After::skipped && !(input_ == DecoderInput::file && stored_)) {
            const size_t from = pos;
            while (pos + standardHeaderSize <= bytes.size() && cannotStart(byteAt(bytes, pos))) ++pos;
            skipped_ += pos - from;
        }
    }
    rows.reserve(rows.size() + frames_.size());
    for (const auto& [at, frame] : frames_) decodeFrame(bytes.substr(at), frame, rows);
    consumed_ += pos;
    return pos;
}

std::vector<LogRow> DLTDecoder::consume(std::string_view bytes) {
    std::vector<LogRow> rows;
    if (carry_.empty()) {
        // The usual case: decode straight from the slice and keep only its unfinished tail.
        const size_t used = decodeAll(bytes, rows, false);
        carry_.assign(bytes.substr(used));
    } else {
        carry_.append(bytes);
        const size_t used = decodeAll(carry_, rows, false);
        carry_.erase(0, used);
    }
    return rows;
}

std::vector<LogRow> DLTDecoder::finish() {
    std::vector<LogRow> rows;
    decodeAll(carry_, rows, true);
    carry_.clear();
    return rows;
}
