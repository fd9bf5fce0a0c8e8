#include "decoders/DLTFraming.hpp"

#include <algorithm>

#include "decoders/DLTPayload.hpp"
#include "decoders/DLTWire.hpp"

namespace DLTFraming {

using namespace DLTWire;

namespace {

/// The bytes a message with this header type needs at least: its standard header with the
/// optional fields it announces, and its extended header.
size_t minimumLength(uint8_t headerType) {
    return extendedOffset(headerType) + ((headerType & useExtendedHeader) ? extendedHeaderSize : 0);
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

/// Whether the bytes at `at` are the storage pattern; unknown while they are a beginning of it
/// and the rest has not arrived.
Look patternLook(std::string_view bytes, size_t at) {
    if (bytes.size() >= at + 4) return patternAt(bytes, at) ? Look::yes : Look::no;
    return storagePattern.starts_with(bytes.substr(at)) ? Look::unknown : Look::no;
}

}  // namespace

bool argumentsFit(std::string_view message) {
    const uint8_t headerType = byteAt(message, 0);
    const size_t extendedAt = extendedOffset(headerType);
    const uint8_t info = byteAt(message, extendedAt);
    if (!(info & 0x01)) return false;
    return DLTPayload::argumentsFill(message.substr(extendedAt + extendedHeaderSize), byteAt(message, extendedAt + 1),
                                     headerType & payloadBigEndian);
}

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
    const size_t extendedAt = at + extendedOffset(headerType);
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

Look storedHeaderAt(std::string_view bytes, size_t at, bool unmarked) {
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

size_t messageSize(std::string_view bytes, size_t at) {
    const size_t start = patternAt(bytes, at) ? at + storageHeaderSize : at;
    return start - at + readUnsigned(bytes, start + 2, 2, true);
}

Look nextAt(std::string_view bytes, size_t at, bool strict) {
    if (bytes.size() < at + 4) return Look::unknown;
    if (patternAt(bytes, at)) return storedHeaderAt(bytes, at);
    return bareHeaderAt(bytes, at, strict).look;
}

Look vouchingAt(std::string_view bytes, size_t at) {
    if (bytes.size() < at + 4) return Look::unknown;
    if (patternAt(bytes, at)) return storedHeaderAt(bytes, at);
    const Bare header = bareHeaderAt(bytes, at, true);
    if (header.look != Look::yes) return header.look;
    return header.strong ? Look::yes : Look::no;
}

Look chainWithin(std::string_view bytes, size_t from, size_t to, bool within, size_t* firstUnknown) {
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

Inner storedHeaderWithin(std::string_view bytes, size_t from, size_t to, bool atEnd) {
    for (size_t at = bytes.find(storagePattern, from); at < to; at = bytes.find(storagePattern, at + 1)) {
        const Look header = storedHeaderAt(bytes, at, false);
        if (header == Look::yes || (header == Look::unknown && !atEnd)) return {at, header};
        // At the end a header cut short counts as one: the message before it was cut too.
        if (header == Look::unknown) return {at, Look::yes};
    }
    // A beginning of the pattern at the very end of the bytes.
    if (!atEnd)
        for (size_t at = std::max(from, bytes.size() >= 3 ? bytes.size() - 3 : 0); at < std::min(to, bytes.size());
             ++at)
            if (patternLook(bytes, at) == Look::unknown) return {at, Look::unknown};
    return {};
}

}  // namespace DLTFraming
