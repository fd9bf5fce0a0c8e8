/*
 * Writes a small input as a single LZVN block and the end marker. parse hands runs and matches to
 * the writer, which picks the opcode form for each and emits leftover literals and match bytes as
 * instructions of their own. The payload goes out first, behind room left for the header, which is
 * filled in once the payload's size is known. If the payload outgrows its room the result is 0.
 */
#include "Lzfse/LzvnEncoder.hpp"

#include <algorithm>

#include "Lzfse/BitStreams.hpp"
#include "Lzfse/BlockFormat.hpp"
#include "Lzfse/MatchFinder.hpp"

namespace Lzfse {
namespace {

// The longest opcode form carries the distance in two bytes.
constexpr uint32_t kLzvnMaxDistance = 0xFFFF;

class LzvnWriter {
public:
    LzvnWriter(const uint8_t* src, Output& out) : src_(src), out_(out) {}

    bool full() const { return out_.overflow; }

    void match(size_t anchor, size_t literalCount, size_t length, size_t distance) {
        const uint8_t* lit = src_ + anchor;
        // Up to three literals ride along in the match instruction.
        size_t l = literals(lit, literalCount, 3);
        size_t m = length;
        // The opcode's match field could hold 10 for any literal count, but with 1, 2 or 3
        // literals the larger values would run into 0x70, 0xA0 and 0xD0, which mean something
        // else. The limits 10, 8, 6 and 4 avoid that. The match must be at least 3 long, as x - 3
        // is stored.
        const size_t x = std::min<size_t>(m, 10 - 2 * l);
        m -= x;
        const auto lbits = static_cast<unsigned>(l << 6), mbits = static_cast<unsigned>((x - 3) << 3);
        if (distance == previous_ && l == 0) {
            out_.put(static_cast<uint8_t>(0xF0 + x));
        } else if (distance == previous_) {
            out_.put(static_cast<uint8_t>(lbits | mbits | 6));
        } else if (distance < 1536) {
            // The distance's high part is at most 5 below 1536, which leaves 6 and 7 in the low
            // three bits to mark a repeated and a two-byte distance.
            out_.put(static_cast<uint8_t>(lbits | mbits | (distance >> 8)));
            out_.put(static_cast<uint8_t>(distance));
        } else if (distance >= 16384 || m == 0 || x + m > 34) {
            out_.put(static_cast<uint8_t>(lbits | mbits | 7));
            out_.put(static_cast<uint8_t>(distance));
            out_.put(static_cast<uint8_t>(distance >> 8));
        } else {
            // Medium distance carries the whole match.
            const size_t total = x + m - 3;
            m = 0;
            // One literal, a match of 20 and distance 2000 give total = 17 and w = 8001, written
            // as AC 41 1F. The five bits of total are why this form stops at a match of 34.
            const auto w = static_cast<unsigned>((distance << 2) | (total & 3));
            out_.put(static_cast<uint8_t>(0xA0 | (l << 3) | (total >> 2)));
            out_.put(static_cast<uint8_t>(w));
            out_.put(static_cast<uint8_t>(w >> 8));
        }
        out_.put(lit, l);
        // The rest repeats the distance just sent, so it must follow that instruction and its
        // literals. A rest of 300 becomes 271 (F0 FF) and 29 (F0 0D).
        while (m > 15) {
            const size_t y = std::min<size_t>(m, 271);
            out_.put(0xF0);
            out_.put(static_cast<uint8_t>(y - 16));
            m -= y;
        }
        if (m > 0) out_.put(static_cast<uint8_t>(0xF0 + m));
        previous_ = distance;
    }

    void finish(size_t anchor, size_t literalCount) {
        const uint8_t* lit = src_ + anchor;
        literals(lit, literalCount, 0);
        static constexpr uint8_t endOfStream[8] = {0x06, 0, 0, 0, 0, 0, 0, 0};
        out_.put(endOfStream, 8);
    }

private:
    /// Writes literal instructions until at most `keep` literals are left; returns how many are,
    /// with `lit` moved past those written.
    size_t literals(const uint8_t*& lit, size_t l, size_t keep) {
        // With keep = 3, a run of 273 goes out as 271 literals (E0 FF), and the other 2 are left
        // for the match instruction.
        while (l > 15) {
            const size_t x = std::min<size_t>(l, 271);
            out_.put(0xE0);
            out_.put(static_cast<uint8_t>(x - 16));
            out_.put(lit, x);
            lit += x;
            l -= x;
        }
        if (l > keep) {
            out_.put(static_cast<uint8_t>(0xE0 + l));
            out_.put(lit, l);
            lit += l;
            l = 0;
        }
        return l;
    }

    const uint8_t* src_;
    Output& out_;
    // Starts at 0, which no match uses, so the first match always sends its distance; the decoder
    // also starts a block without one.
    size_t previous_ = 0;
};

}  // namespace

size_t encodeLzvn(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity, EncoderWorkspace& ws) {
    if (capacity < kLzvnHeaderSize + 4) return 0;
    // The payload must come out smaller than the input to be worth having.
    const size_t payloadRoom = std::min(capacity - kLzvnHeaderSize - 4, size - 1);
    Output out{dst + kLzvnHeaderSize, dst + kLzvnHeaderSize + payloadRoom};
    LzvnWriter writer(src, out);
    parse(src, size, ws.buckets, kLzvnMaxDistance, 3, writer);
    // Checked before anything is stored in the header. The marker after the payload needs no
    // check, since payloadRoom already left four bytes for it.
    if (out.overflow) return 0;
    const size_t payload = static_cast<size_t>(out.pos - (dst + kLzvnHeaderSize));
    store32(dst, kMagicLzvn);
    store32(dst + 4, static_cast<uint32_t>(size));
    store32(dst + 8, static_cast<uint32_t>(payload));
    store32(out.pos, kMagicEnd);
    return kLzvnHeaderSize + payload + 4;
}

}  // namespace Lzfse
