/*
 * Decodes a stream in one pass with two cursors, pos_ in the source and out_ in the output, which
 * the block methods of one Decoder share. run() picks a method by the block's four-byte magic;
 * that method checks the declared sizes against both buffers before it writes, then moves the
 * cursors past the block. The two LZFSE header layouts are first unpacked into one BlockFields, so
 * lzfseBlock() serves both: it builds the tables, decodes all literals into scratch memory, then
 * replays the triplets as literal and match copies.
 */
#include "Lzfse/StreamDecoder.hpp"

#include <memory>

#include "Lzfse/BitStreams.hpp"
#include "Lzfse/BlockFormat.hpp"
#include "Lzfse/FseTables.hpp"
#include "Lzfse/LzvnDecoder.hpp"

namespace Lzfse {
namespace {

// What both header layouts reduce to. The bit counts lie in -7 to 0, and freq holds the L, M, D
// and literal frequencies in that order, back to back.
struct BlockFields {
    uint32_t rawBytes = 0;
    uint32_t literals = 0;
    uint32_t literalPayload = 0;
    uint32_t triplets = 0;
    uint32_t lmdPayload = 0;
    int literalBits = 0;
    int lmdBits = 0;
    uint32_t literalState[4] = {};
    uint32_t lState = 0, mState = 0, dState = 0;
    size_t headerSize = 0;
    uint16_t freq[kFrequencyCount] = {};
};

// Scratch memory for one LZFSE block; the next one overwrites it, so nothing here may be relied on
// across blocks.
struct DecoderTables {
    LiteralEntry literal[kLiteralStates];
    ValueEntry l[kLStates];
    ValueEntry m[kMStates];
    ValueEntry d[kDStates];
    uint8_t literals[kMaxLiterals + 16];  // room for copies in whole 16-byte steps
};

class Decoder {
public:
    Decoder(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t capacity)
        : src_(src), srcSize_(srcSize), dst_(dst), capacity_(capacity) {}

    Result run() {
        for (;;) {
            // An end-of-stream block needs only its magic, so four bytes suffice here; the block
            // methods check for their own longer headers. Bytes after the end block are ignored.
            if (left() < 4) return truncated("the stream ends without its end-of-stream block");
            const uint8_t* block = src_ + pos_;
            switch (load32(block)) {
            case kMagicEnd: return out_;
            case kMagicRaw:
                if (auto r = rawBlock(block); !r) return r;
                break;
            case kMagicLzvn:
                if (auto r = lzvnBlock(block); !r) return r;
                break;
            case kMagicV1:
                if (auto r = v1Block(block); !r) return r;
                break;
            case kMagicV2:
                if (auto r = v2Block(block); !r) return r;
                break;
            default: return malformed("unknown block type");
            }
        }
    }

private:
    // Cannot wrap: each block method checks the block's full size against left() before it moves
    // pos_.
    size_t left() const { return srcSize_ - pos_; }
    size_t room() const { return capacity_ - out_; }

    Result rawBlock(const uint8_t* block) {
        if (left() < kRawHeaderSize) return truncated("a raw block header is cut short");
        const uint32_t n = load32(block + 4);
        if (n > left() - kRawHeaderSize) return truncated("a raw block is cut short");
        if (n > room()) return tooSmall();
        // memcpy must not get a null pointer even for zero bytes, and dst_ may be null when there
        // is no room.
        if (n) std::memcpy(dst_ + out_, block + kRawHeaderSize, n);
        out_ += n;
        pos_ += kRawHeaderSize + n;
        return out_;
    }

    Result lzvnBlock(const uint8_t* block) {
        if (left() < kLzvnHeaderSize) return truncated("an LZVN block header is cut short");
        const uint32_t rawBytes = load32(block + 4);
        const uint32_t payloadBytes = load32(block + 8);
        if (payloadBytes > left() - kLzvnHeaderSize) return truncated("an LZVN block is cut short");
        if (rawBytes == 0) return malformed("an LZVN block declares no output");
        if (rawBytes > room()) return tooSmall();
        const auto r = decodeLzvn(block + kLzvnHeaderSize, payloadBytes, dst_, out_, rawBytes);
        if (!r) return r;
        // decodeLzvn answers the new end of the output, not a byte count, so it replaces out_
        // instead of being added.
        out_ = *r;
        pos_ += kLzvnHeaderSize + payloadBytes;
        return out_;
    }

    Result v1Block(const uint8_t* block) {
        if (left() < kV1HeaderSize) return truncated("an LZFSE block header is cut short");
        BlockFields f;
        f.rawBytes = load32(block + 4);
        f.literals = load32(block + 12);
        f.triplets = load32(block + 16);
        f.literalPayload = load32(block + 20);
        f.lmdPayload = load32(block + 24);
        const auto literalBits = static_cast<int32_t>(load32(block + 28));
        const auto lmdBits = static_cast<int32_t>(load32(block + 40));
        // This layout stores the counts as full signed words, so the range has to be checked; the
        // three-bit fields in v2Block() cannot leave it.
        if (literalBits < -7 || literalBits > 0 || lmdBits < -7 || lmdBits > 0)
            return malformed("an LZFSE block has an impossible bit count");
        f.literalBits = literalBits;
        f.lmdBits = lmdBits;
        for (int i = 0; i < 4; ++i) f.literalState[i] = load16(block + 32 + 2 * i);
        f.lState = load16(block + 44);
        f.mState = load16(block + 46);
        f.dState = load16(block + 48);
        for (int i = 0; i < kFrequencyCount; ++i) f.freq[i] = load16(block + 50 + 2 * i);
        f.headerSize = kV1HeaderSize;
        return lzfseBlock(block, f);
    }

    Result v2Block(const uint8_t* block) {
        if (left() < kV2FixedHeaderSize) return truncated("an LZFSE block header is cut short");
        BlockFields f;
        f.rawBytes = load32(block + 4);
        const uint64_t p0 = load64(block + 8), p1 = load64(block + 16), p2 = load64(block + 24);
        f.literals = static_cast<uint32_t>(p0 & 0xFFFFF);
        f.literalPayload = static_cast<uint32_t>((p0 >> 20) & 0xFFFFF);
        f.triplets = static_cast<uint32_t>((p0 >> 40) & 0xFFFFF);
        // Three bits hold the count plus 7: a stored 5 means -2, a stored 7 means 0.
        f.literalBits = static_cast<int>((p0 >> 60) & 7) - 7;
        for (int i = 0; i < 4; ++i) f.literalState[i] = static_cast<uint32_t>((p1 >> (10 * i)) & 0x3FF);
        f.lmdPayload = static_cast<uint32_t>((p1 >> 40) & 0xFFFFF);
        f.lmdBits = static_cast<int>((p1 >> 60) & 7) - 7;
        f.headerSize = static_cast<uint32_t>(p2);
        f.lState = static_cast<uint32_t>((p2 >> 32) & 0x3FF);
        f.mState = static_cast<uint32_t>((p2 >> 42) & 0x3FF);
        f.dState = static_cast<uint32_t>((p2 >> 52) & 0x3FF);
        // The payload starts headerSize bytes into the block, so a smaller value would make it
        // overlap the fixed header.
        if (f.headerSize < kV2FixedHeaderSize) return malformed("an LZFSE block header has an impossible size");
        if (f.headerSize > left()) return truncated("an LZFSE block header is cut short");
        // A header without tables leaves every frequency at zero; only an empty block can use it.
        if (f.headerSize > kV2FixedHeaderSize &&
            !readFrequencies(block + kV2FixedHeaderSize, f.headerSize - kV2FixedHeaderSize, f.freq))
            return malformed("an LZFSE block has damaged frequency tables");
        return lzfseBlock(block, f);
    }

    Result lzfseBlock(const uint8_t* block, const BlockFields& f);

    const uint8_t* src_;
    size_t srcSize_;
    // Start of the current block; moves only after the whole block has decoded.
    size_t pos_ = 0;
    uint8_t* dst_;
    size_t capacity_;
    size_t out_ = 0;
    std::unique_ptr<DecoderTables> tables_;
};

Result Decoder::lzfseBlock(const uint8_t* block, const BlockFields& f) {
    // The literal loop stores four at a time into a fixed array, so the count must be a multiple
    // of four and within its size.
    if (f.literals > kMaxLiterals || f.literals % 4 != 0 || f.triplets > kMaxTriplets)
        return malformed("an LZFSE block has impossible counts");
    // The start states index the tables without a further check, so one out of range must stop
    // here.
    if (f.lState >= kLStates || f.mState >= kMStates || f.dState >= kDStates)
        return malformed("an LZFSE block has an impossible start state");
    for (uint32_t s : f.literalState)
        if (s >= kLiteralStates) return malformed("an LZFSE block has an impossible start state");
    const size_t total = f.headerSize + size_t{f.literalPayload} + size_t{f.lmdPayload};
    if (total > left()) return truncated("an LZFSE block is cut short");
    if (f.rawBytes > room()) return tooSmall();

    if (!tables_) tables_.reset(new DecoderTables);  // no need to clear: every entry used is built first
    DecoderTables& t = *tables_;
    const uint16_t* freq = f.freq;
    if (!buildValueTable(kLStates, freq, kLExtraBits, kLBase, t.l) ||
        !buildValueTable(kMStates, freq + kLSymbols, kMExtraBits, kMBase, t.m) ||
        !buildValueTable(kDStates, freq + kLSymbols + kMSymbols, kDExtraBits, kDBase, t.d) ||
        !buildLiteralTable(freq + kLSymbols + kMSymbols + kDSymbols, t.literal))
        return malformed("an LZFSE block has a frequency table that sums too high");

    const uint8_t* literalPayload = block + f.headerSize;
    BackwardBits in;
    if (!in.start(literalPayload, f.literalPayload, f.literalBits))
        return malformed("an LZFSE block has a damaged literal stream");
    uint32_t state[4] = {f.literalState[0], f.literalState[1], f.literalState[2], f.literalState[3]};
    // Four states take turns on one bit stream: state 0 yields literals 0, 4, 8, state 1 yields 1,
    // 5, 9. Each read consumes bits, so the turn order cannot change.
    for (uint32_t i = 0; i < f.literals; i += 4) {
        for (int q = 0; q < 4; ++q) {
            const LiteralEntry& e = t.literal[state[q]];
            t.literals[i + q] = e.symbol;
            state[q] = e.delta + in.read(e.bits);
        }
    }
    if (in.failed()) return malformed("an LZFSE block has a damaged literal stream");

    if (!in.start(literalPayload + f.literalPayload, f.lmdPayload, f.lmdBits))
        return malformed("an LZFSE block has a damaged match stream");
    uint32_t l = f.lState, m = f.mState, d = f.dState;
    const uint8_t* literal = t.literals;
    const uint8_t* const literalEnd = t.literals + f.literals;
    const size_t blockEnd = out_ + f.rawBytes;
    size_t distance = 0;  // the previous distance: none at the start of a block
    for (uint32_t n = 0; n < f.triplets; ++n) {
        // All three read from the same bits, so the order L, M, D is part of the format.
        const size_t literals = decodeValue(t.l, l, in);
        const size_t match = decodeValue(t.m, m, in);
        size_t decoded = decodeValue(t.d, d, in);
        // Checked for each triplet, because these values steer the copies into dst_.
        if (in.failed()) return malformed("an LZFSE block has a damaged match stream");
        // Zero means the previous distance again: 8, 0, 0, 5 decodes as 8, 8, 8, 5.
        if (decoded == 0) {
            if (distance == 0) return malformed("an LZFSE block repeats a distance it never set");
            decoded = distance;
        } else {
            distance = decoded;
        }
        if (literals > static_cast<size_t>(literalEnd - literal))
            return malformed("an LZFSE block uses more literals than it holds");
        if (literals + match > blockEnd - out_) return malformed("an LZFSE block produces more bytes than it declares");
        // The distance counts back from the end of the literals and may reach into earlier blocks:
        // with out_ at 10 and 5 literals, 15 reaches the first byte and 16 is refused.
        if (distance > out_ + literals) return malformed("an LZFSE match reaches before the start of the output");
        // Whole 16-byte steps may write past this triplet's bytes, but never past the block's,
        // so nothing beyond the decoded data is touched.
        const size_t slack = blockEnd - out_ - literals - match;
        // With 20 literals, two steps write 32 bytes; the 12 surplus ones are overwritten by what
        // the block produces next. The surplus is at most 15, which a slack of 16 covers.
        if (slack >= 16) {
            for (size_t i = 0; i < literals; i += 16) std::memcpy(dst_ + out_ + i, literal + i, 16);
        } else if (literals) {
            std::memcpy(dst_ + out_, literal, literals);
        }
        literal += literals;
        out_ += literals;
        if (match) {
            copyMatch(dst_ + out_, distance, match, slack);
            out_ += match;
        }
    }
    // Too many bytes were refused triplet by triplet, so only a shortfall is left to catch.
    if (out_ != blockEnd) return malformed("an LZFSE block produces fewer bytes than it declares");
    pos_ += total;
    return out_;
}

}  // namespace

Result decodeStream(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t capacity) {
    return Decoder(src, srcSize, dst, capacity).run();
}

}  // namespace Lzfse
