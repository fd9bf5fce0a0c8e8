#pragma once
// The codec's bit streams: the encoder writes forward into an Output, the decoder reads from the
// end of a payload back to its start.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Lzfse/BlockFormat.hpp"

namespace Lzfse {

class BackwardBits {
public:
    /// False when the bit count is impossible or the padding above the last bit is not zero.
    bool start(const uint8_t* begin, size_t size, int bits) {
        begin_ = begin;
        next_ = begin + size;
        acc_ = 0;
        count_ = 0;
        failed_ = false;
        if (bits < -7 || bits > 0) return false;
        if (size == 0) return bits == 0;
        const unsigned last = *--next_;
        const int valid = 8 + bits;
        if (valid < 8 && (last >> valid) != 0) return false;
        acc_ = last;
        count_ = valid;
        refill();
        return true;
    }

    /// The next `n` bits (n <= 32) down from the current position, the first bit read being the
    /// most significant. Reading below the start of the stream marks the stream failed and gives 0.
    [[gnu::always_inline]] uint32_t read(unsigned n) {
        if (n == 0) return 0;
        if (count_ < static_cast<int>(n)) {
            refill();
            if (count_ < static_cast<int>(n)) {
                failed_ = true;
                count_ = 0;
                return 0;
            }
        }
        count_ -= static_cast<int>(n);
        return static_cast<uint32_t>((acc_ >> count_) & ((uint64_t{1} << n) - 1));
    }

    bool failed() const { return failed_; }

private:
    /// Loads whole bytes, moving back, until more than 56 bits are held or the stream's start is reached.
    [[gnu::always_inline]] void refill() {
        if (next_ - begin_ >= 8) {
            const uint64_t word = load64(next_ - 8);
            if (count_ == 0) {
                acc_ = word;
                count_ = 64;
                next_ -= 8;
            } else {
                const int bytes = (64 - count_) >> 3;
                if (bytes == 0) return;
                acc_ = (acc_ << (8 * bytes)) | (word >> (64 - 8 * bytes));
                count_ += 8 * bytes;
                next_ -= bytes;
            }
            return;
        }
        while (count_ <= 56 && next_ > begin_) {
            acc_ = (acc_ << 8) | *--next_;
            count_ += 8;
        }
    }

    const uint8_t* begin_ = nullptr;
    const uint8_t* next_ = nullptr;
    uint64_t acc_ = 0;
    int count_ = 0;
    bool failed_ = false;
};

/// Output area shared by the encoder's writers; running out of room is remembered, not fatal,
/// so the caller checks once at the end.
struct Output {
    uint8_t* pos;
    uint8_t* end;
    bool overflow = false;

    size_t room() const { return static_cast<size_t>(end - pos); }
    bool reserve(size_t n) {
        if (overflow || room() < n) {
            overflow = true;
            return false;
        }
        return true;
    }
    void put(uint8_t b) {
        if (reserve(1)) *pos++ = b;
    }
    void put(const uint8_t* p, size_t n) {
        if (n && reserve(n)) {
            std::memcpy(pos, p, n);
            pos += n;
        }
    }
};

class ForwardBits {
public:
    explicit ForwardBits(Output& out) : out_(out) {}

    /// Appends the low `n` bits of `v` (which has no higher bits set), n <= 32.
    void push(uint32_t v, int n) {
        acc_ |= uint64_t{v} << count_;
        count_ += n;
        if (count_ >= 32) {
            if (out_.reserve(4)) {
                store32(out_.pos, static_cast<uint32_t>(acc_));
                out_.pos += 4;
            }
            acc_ >>= 32;
            count_ -= 32;
        }
    }

    /// Writes the last partial byte, zero-padded; returns minus the number of padding bits.
    int finish() {
        const int bytes = (count_ + 7) / 8;
        for (int i = 0; i < bytes; ++i) out_.put(static_cast<uint8_t>(acc_ >> (8 * i)));
        const int bits = count_ - 8 * bytes;
        acc_ = 0;
        count_ = 0;
        return bits;
    }

private:
    Output& out_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

}  // namespace Lzfse
