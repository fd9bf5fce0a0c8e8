/*
 * Codes an input as entropy-coded blocks followed by an end marker. parse feeds literal runs and
 * matches to the writer, which cuts them into triplets and gathers these with their literals in
 * the workspace until the next one would not fit or the input ends. flushBlock then counts
 * symbols, fits tables to them and writes tables, literals and triplets in that order. Both
 * payloads are coded back to front because the decoder reads them from their ends. The fixed
 * header is filled in last, since it holds the payload sizes and the final coder states.
 */
#include "Lzfse/LzfseEncoder.hpp"

#include <algorithm>

#include "Lzfse/BitStreams.hpp"
#include "Lzfse/BlockFormat.hpp"
#include "Lzfse/FseTables.hpp"
#include "Lzfse/MatchFinder.hpp"

namespace Lzfse {
namespace {

class LzfseWriter {
public:
    LzfseWriter(const uint8_t* src, Output& out, EncoderWorkspace& ws) : src_(src), out_(out), ws_(ws) {}

    bool full() const { return out_.overflow; }

    // Splits what one triplet cannot hold. A run of kMaxL + 5 literals with a match of kMaxM + 10
    // becomes the (L, M) pairs (kMaxL, 0), (5, kMaxM) and (0, 10). Literals must be used up first,
    // because a triplet's literals come before its match.
    void match(size_t anchor, size_t literalCount, size_t length, size_t distance) {
        const uint8_t* lit = src_ + anchor;
        size_t l = literalCount;
        while (l > kMaxL) {
            add(lit, kMaxL, 0, 0);
            lit += kMaxL;
            l -= kMaxL;
        }
        size_t m = length;
        size_t x = std::min<size_t>(m, kMaxM);
        add(lit, l, x, static_cast<uint32_t>(distance));
        for (m -= x; m > 0; m -= x) {
            x = std::min<size_t>(m, kMaxM);
            // The rest of the match repeats the distance explicitly, so it stays correct even if a
            // block ends between the pieces. The null pointer is never read, as the literal count
            // is 0.
            add(nullptr, 0, x, static_cast<uint32_t>(distance));
        }
    }

    void finish(size_t anchor, size_t literalCount) {
        const uint8_t* lit = src_ + anchor;
        for (size_t l = literalCount; l > 0;) {
            const size_t x = std::min<size_t>(l, kMaxL);
            add(lit, x, 0, 0);
            lit += x;
            l -= x;
        }
        flushBlock();
    }

private:
    /// Appends one triplet; a distance of 0 marks literals without a match, which take the
    /// block's last distance (cheapest to code) or 1.
    void add(const uint8_t* lit, size_t l, size_t m, uint32_t distance) {
        if (triplets_ + 1 > kMaxTriplets || literalCount_ + l > kMaxLiterals) flushBlock();
        if (distance == 0) distance = lastDistance_ ? lastDistance_ : 1;
        uint8_t* to = ws_.literals + literalCount_;
        if (l > 16) std::memcpy(to, lit, l);
        else
            for (size_t i = 0; i < l; ++i) to[i] = lit[i];  // most runs are a few bytes: no call
        literalCount_ += static_cast<uint32_t>(l);
        ws_.l[triplets_] = static_cast<uint16_t>(l);
        ws_.m[triplets_] = static_cast<uint16_t>(m);
        ws_.d[triplets_] = distance;
        ++triplets_;
        lastDistance_ = distance;
        // Counts the bytes the block decodes to, which the header declares; padding literals are
        // left out.
        rawBytes_ += l + m;
    }

    void flushBlock();

    const uint8_t* src_;
    Output& out_;
    EncoderWorkspace& ws_;
    uint32_t triplets_ = 0;
    uint32_t literalCount_ = 0;
    uint32_t lastDistance_ = 0;
    size_t rawBytes_ = 0;
};

void LzfseWriter::flushBlock() {
    if (triplets_ == 0 || out_.overflow) {
        triplets_ = literalCount_ = lastDistance_ = 0;
        rawBytes_ = 0;
        return;
    }
    // Literals are coded in groups of four, so the count is rounded up: 5 becomes 8. The workspace
    // has four spare bytes for this. The zeros are counted below like real literals, which gives
    // them a frequency and so a code.
    const uint32_t literals = (literalCount_ + 3) & ~3u;
    std::fill(ws_.literals + literalCount_, ws_.literals + literals, uint8_t{0});

    // One array holds the L, M, D and literal counts in the order the header stores their
    // frequencies, so the offsets here, in freq and in the table builders must change together.
    uint32_t counts[kFrequencyCount] = {};
    uint32_t* lCount = counts;
    uint32_t* mCount = counts + kLSymbols;
    uint32_t* dCount = mCount + kMSymbols;
    uint32_t* literalCount = dCount + kDSymbols;
    uint32_t previous = 0;
    for (uint32_t t = 0; t < triplets_; ++t) {
        // A distance equal to the one before is sent as 0, "the same again".
        const uint32_t d = ws_.d[t];
        // Distances 70, 70, 9, 70 become 70, 0, 9, 70. Since add never stores 0 and previous
        // starts at 0, the first triplet of a block always carries its real distance, and no block
        // depends on the one before. The array is rewritten in place, so this pass can run just
        // once per block.
        if (d == previous) {
            ws_.d[t] = 0;
        } else {
            previous = d;
        }
        ++lCount[kLSymbolOf[ws_.l[t]]];
        ++mCount[kMSymbolOf[ws_.m[t]]];
        ws_.dSymbol[t] = dSymbolOf(ws_.d[t]);
        ++dCount[ws_.dSymbol[t]];
    }
    for (uint32_t i = 0; i < literals; ++i) ++literalCount[ws_.literals[i]];

    uint16_t freq[kFrequencyCount];
    normalize(lCount, kLSymbols, kLStates, freq);
    normalize(mCount, kMSymbols, kMStates, freq + kLSymbols);
    normalize(dCount, kDSymbols, kDStates, freq + kLSymbols + kMSymbols);
    normalize(literalCount, kLiteralSymbols, kLiteralStates, freq + kLSymbols + kMSymbols + kDSymbols);

    // Header: fixed part, then the frequency tables.
    uint8_t* const block = out_.pos;
    if (!out_.reserve(kV2FixedHeaderSize)) return;
    out_.pos += kV2FixedHeaderSize;
    {
        ForwardBits tables(out_);
        for (uint16_t f : freq) {
            const FrequencyCode code = frequencyCode(f);
            tables.push(code.bits, code.length);
        }
        // The tables end on a whole byte, and readFrequencies insists that the last code ends in
        // the last byte.
        tables.finish();
    }
    if (out_.overflow) return;
    const size_t headerSize = static_cast<size_t>(out_.pos - block);

    EncoderEntry lEncoder[kLSymbols], mEncoder[kMSymbols], dEncoder[kDSymbols], literalEncoder[kLiteralSymbols];
    buildEncoderTable(kLStates, kLSymbols, freq, lEncoder);
    buildEncoderTable(kMStates, kMSymbols, freq + kLSymbols, mEncoder);
    buildEncoderTable(kDStates, kDSymbols, freq + kLSymbols + kMSymbols, dEncoder);
    buildEncoderTable(kLiteralStates, kLiteralSymbols, freq + kLSymbols + kMSymbols + kDSymbols, literalEncoder);

    // Literals, last group first, so that the decoder meets the first literal first.
    uint8_t* const literalStart = out_.pos;
    // Four independent coders share one bit stream, coder q taking each literal whose index is q
    // modulo 4. They start at state 0; the states they end in go into the header, and the decoder
    // starts from those.
    uint32_t literalState[4] = {0, 0, 0, 0};
    int literalBits;
    {
        ForwardBits bits(out_);
        for (uint32_t i = literals; i > 0; i -= 4) {
            // Counting q down keeps the whole order reversed: eight literals are pushed as 7, 6, 5
            // and so on to 0.
            for (int q = 3; q >= 0; --q) encodeSymbol(literalState[q], literalEncoder[ws_.literals[i - 4 + q]], bits);
        }
        literalBits = bits.finish();
    }
    const size_t literalPayload = static_cast<size_t>(out_.pos - literalStart);

    // Triplets, last first. The stream opens with 8 zero bytes that decoders may load but never use.
    uint8_t* const lmdStart = out_.pos;
    static constexpr uint8_t zeros[8] = {};
    out_.put(zeros, 8);
    uint32_t lState = 0, mState = 0, dState = 0;
    int lmdBits;
    {
        ForwardBits bits(out_);
        for (uint32_t t = triplets_; t-- > 0;) {
            const uint32_t d = ws_.d[t];
            const uint8_t ds = ws_.dSymbol[t];
            // Pushed D, M, L to be read back as L, M, D. Each value's extra bits go in before its
            // state bits, so that decodeValue can read both as one field with the extra bits
            // lowest: extra bits 11 under state bits 101 give 10111, which splits into 23 >> 2 = 5
            // and 23 & 3 = 3.
            bits.push(d - kDBase[ds], kDExtraBits[ds]);
            encodeSymbol(dState, dEncoder[ds], bits);
            const uint32_t m = ws_.m[t];
            const uint8_t ms = kMSymbolOf[m];
            bits.push(m - kMBase[ms], kMExtraBits[ms]);
            encodeSymbol(mState, mEncoder[ms], bits);
            const uint32_t l = ws_.l[t];
            const uint8_t ls = kLSymbolOf[l];
            bits.push(l - kLBase[ls], kLExtraBits[ls]);
            encodeSymbol(lState, lEncoder[ls], bits);
        }
        lmdBits = bits.finish();
    }
    if (out_.overflow) return;
    const size_t lmdPayload = static_cast<size_t>(out_.pos - lmdStart);

    store32(block, kMagicV2);
    store32(block + 4, static_cast<uint32_t>(rawBytes_));
    // The literal count, literal payload size and triplet count get 20 bits each. The final bit
    // count lies between -7 and 0 in this format, so adding 7 makes it fit three bits.
    store64(block + 8, uint64_t{literals} | (uint64_t{literalPayload} << 20) | (uint64_t{triplets_} << 40) |
                           (uint64_t(literalBits + 7) << 60));
    // Each literal state takes 10 bits, followed by the size of the triplet payload, which
    // includes its 8 leading zero bytes.
    store64(block + 16, uint64_t{literalState[0]} | (uint64_t{literalState[1]} << 10) |
                            (uint64_t{literalState[2]} << 20) | (uint64_t{literalState[3]} << 30) |
                            (uint64_t{lmdPayload} << 40) | (uint64_t(lmdBits + 7) << 60));
    store64(block + 24,
            uint64_t{headerSize} | (uint64_t{lState} << 32) | (uint64_t{mState} << 42) | (uint64_t{dState} << 52));

    triplets_ = literalCount_ = lastDistance_ = 0;
    rawBytes_ = 0;
}

}  // namespace

size_t encodeLzfse(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity, EncoderWorkspace& ws) {
    if (capacity < 4) return 0;
    // Four bytes are held back from the writer, so the end marker can be stored below without
    // another check.
    Output out{dst, dst + capacity - 4};
    LzfseWriter writer(src, out, ws);
    parse(src, size, ws.buckets, kMaxD, 4, writer);
    if (out.overflow) return 0;
    store32(out.pos, kMagicEnd);
    return static_cast<size_t>(out.pos + 4 - dst);
}

}  // namespace Lzfse
