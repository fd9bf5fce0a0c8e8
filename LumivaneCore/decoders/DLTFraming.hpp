#pragma once
// Where DLT messages begin in a byte stream: the checks the decoder's framing and resync make on
// the bytes at a position (a storage header, a bare standard header, a chain of messages inside
// a candidate), each answering yes, no, or unknown while the bytes that would decide have not
// arrived.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decoders/DLTWire.hpp"

namespace DLTFraming {

enum class Look { yes, no, unknown };

/// Whether the storage pattern ("DLT" 0x01) is at `at`. (Inline, as `cannotStart` below:
/// both are asked at nearly every byte of noise.)
inline bool patternAt(std::string_view bytes, size_t at) {
    return bytes.size() >= at + 4 && bytes[at] == DLTWire::storagePattern[0] &&
           bytes.compare(at, 4, DLTWire::storagePattern) == 0;
}

/// Whether the bare message that is `message` (its header is strong) is verbose and its
/// arguments fill it as a writer lays them out. Noise hardly ever does; a non-verbose payload
/// cannot tell.
bool argumentsFit(std::string_view message);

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
Bare bareHeaderAt(std::string_view bytes, size_t at, bool strict);

/// Whether the storage header at `at` (its pattern is there) is followed by a sound standard
/// header: protocol version 1 (another version lays out its headers otherwise), or version 0
/// with a message that vouches for itself, and a length that holds what it announces.
/// `unmarked` false: version 1 only, as the evidence that another message's length is wrong
/// wants (a header without its version vouches only once its whole message is here).
Look storedHeaderAt(std::string_view bytes, size_t at, bool unmarked = true);

/// The length of the message at `at`, storage header included; its header is plausible.
size_t messageSize(std::string_view bytes, size_t at);

/// Whether a message can start at `at`, as the message before it says it does.
Look nextAt(std::string_view bytes, size_t at, bool strict);

/// Whether this byte can begin nothing after skipped bytes: neither a storage header nor a
/// standard header of version 1. (With 4 bytes at hand, every such position is skipped by one
/// byte.)
inline bool cannotStart(uint8_t first) {
    return first != static_cast<uint8_t>(DLTWire::storagePattern[0]) &&
           DLTWire::versionOf(first) != DLTWire::protocolVersion;
}

/// Whether a message that noise hardly ever imitates starts at `at`: a storage header with a
/// sound standard header, or a bare header whose extended header reads as one.
Look vouchingAt(std::string_view bytes, size_t at);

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
Look chainWithin(std::string_view bytes, size_t from, size_t to, bool within, size_t* firstUnknown = nullptr);

/// The first storage header in [from, to) that is followed by a plausible standard header,
/// or that could still be (its bytes have not all arrived, and `atEnd` is false); npos when
/// there is none. `look` says which.
struct Inner {
    size_t at = std::string_view::npos;
    Look look = Look::no;
};
Inner storedHeaderWithin(std::string_view bytes, size_t from, size_t to, bool atEnd);

}  // namespace DLTFraming
