#include "decoders/DLTDecoder.hpp"

#include <algorithm>
#include <utility>

#include "Platform/Text.hpp"
#include "Platform/UnixTime.hpp"
#include "decoders/DLTFraming.hpp"
#include "decoders/DLTPayload.hpp"
#include "decoders/DLTWire.hpp"

using namespace DLTFraming;
using namespace DLTWire;

namespace {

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
    const size_t optionalSize = extendedOffset(headerType) - standardHeaderSize;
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
        row.message = (info & 0x01) ? DLTPayload::verboseArguments(payload, argumentCount, bigEndian)
                                    : DLTPayload::nonVerboseText(payload, bigEndian);
    } else {
        row.level = LumivaneLogLevel::Info;
        row.message = DLTPayload::hexText(message.substr(pos));
    }
    row.s4 = decimal(byteAt(message, 1));
    if (stored) {
        const auto seconds = static_cast<uint32_t>(readUnsigned(available, 4, 4, false));
        const auto micros = static_cast<int32_t>(readUnsigned(available, 8, 4, false));
        row.timestamp = UnixTime::seconds(UnixMicros{std::chrono::seconds{seconds} + Microseconds{micros}});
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
