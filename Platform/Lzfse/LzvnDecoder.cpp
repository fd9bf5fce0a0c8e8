/*
 * Runs the instructions of one LZVN block. Each turn of the loop decodes an opcode into a literal
 * count, a match length and perhaps a new distance, checks them against the bytes left in the
 * payload and in the declared output, then copies the literals and after them the match. The last
 * distance carries over between instructions, and only the end-of-stream instruction leads to
 * success.
 */
#include "Lzfse/LzvnDecoder.hpp"

#include "Lzfse/BlockFormat.hpp"

namespace Lzfse {

Result decodeLzvn(const uint8_t* p, size_t size, uint8_t* dst, size_t out, size_t rawBytes) {
    const uint8_t* const end = p + size;
    const size_t blockEnd = out + rawBytes;
    size_t distance = 0;  // the previous distance: none at the start of a block
    for (;;) {
        if (p == end) return malformed("an LZVN block has no end-of-stream instruction");
        const unsigned op = *p;
        const size_t avail = static_cast<size_t>(end - p);
        size_t length = 1, literals = 0, match = 0;
        bool newDistance = false;
        size_t d = 0;
        if (op == 0x06) {
            // The instruction is the opcode and seven more bytes, and must be the last thing in
            // the payload.
            if (avail != 8) return malformed("an LZVN block does not end with its end-of-stream instruction");
            if (out != blockEnd) return malformed("an LZVN block produces fewer bytes than it declares");
            return out;
        } else if (op == 0x0E || op == 0x16) {
            // These two opcodes do nothing and take one byte.
            ++p;
            continue;
        } else if ((op < 0x40 && (op & 7) == 6) || (op >= 0x70 && op < 0x80) || (op >= 0xD0 && op < 0xE0)) {
            return malformed("an LZVN block has an undefined instruction");
        } else if (op >= 0xE0) {
            // Literals only (0xE_) or a match at the previous distance (0xF_); a zero count means
            // the count is in the next byte.
            size_t count = op & 0xF;
            if (count == 0) {
                if (avail < 2) return malformed("an LZVN instruction runs past its block");
                // Counts 1 to 15 fit the opcode; the extra byte covers 16 to 271, so E0 04 means
                // 20 literals.
                count = p[1] + 16u;
                length = 2;
            }
            (op >= 0xF0 ? match : literals) = count;
        } else if (op >= 0xA0 && op < 0xC0) {
            if (avail < 3) return malformed("an LZVN instruction runs past its block");
            const unsigned w = load16(p + 1);
            literals = (op >> 3) & 3;
            // Bytes AC 41 1F give w = 8001: one literal, a match of (16 | 1) + 3 = 20 and a
            // distance of 8001 >> 2 = 2000.
            match = (((op & 7) << 2) | (w & 3)) + 3;
            d = w >> 2;
            newDistance = true;
            length = 3;
        } else {
            literals = op >> 6;
            match = ((op >> 3) & 7) + 3;
            switch (op & 7) {
            case 7:
                if (avail < 3) return malformed("an LZVN instruction runs past its block");
                d = load16(p + 1);
                newDistance = true;
                length = 3;
                break;
            case 6: break;  // the previous distance
            default:
                if (avail < 2) return malformed("an LZVN instruction runs past its block");
                // The low three opcode bits are 0 to 5 here, so this form reaches distances up to
                // 1535. Bytes 9B E8 mean two literals, a match of 6 and distance 1000.
                d = ((op & 7u) << 8) | p[1];
                newDistance = true;
                length = 2;
                break;
            }
        }
        // A flag is used instead of testing d, so that an explicit distance of 0 replaces the old
        // one and is refused below.
        if (newDistance) distance = d;
        // The checks above ensure avail >= length, so the subtraction cannot wrap; out never
        // passes blockEnd, which does the same for the next check.
        if (avail - length < literals) return malformed("an LZVN instruction runs past its block");
        if (literals + match > blockEnd - out) return malformed("an LZVN block produces more bytes than it declares");
        if (literals) {
            std::memcpy(dst + out, p + length, literals);
            out += literals;
        }
        p += length + literals;
        if (match) {
            // Tested after the literals are copied, because the match may refer to them. out
            // counts from the start of dst, so a match can also reach into the output of earlier
            // blocks. Distance 0 also catches a repeat before any distance was set.
            if (distance == 0 || distance > out)
                return malformed("an LZVN match reaches before the start of the output");
            copyMatch(dst + out, distance, match, blockEnd - out - match);
            out += match;
        }
    }
}

}  // namespace Lzfse
