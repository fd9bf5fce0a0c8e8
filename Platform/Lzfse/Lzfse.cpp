#include "Lzfse/Lzfse.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace Lzfse {
namespace {

// ---------------------------------------------------------------------------------------------
// Format constants

constexpr uint32_t kMagicEnd = 0x24787662;   // "bvx$"
constexpr uint32_t kMagicRaw = 0x2d787662;   // "bvx-"
constexpr uint32_t kMagicV1 = 0x31787662;    // "bvx1"
constexpr uint32_t kMagicV2 = 0x32787662;    // "bvx2"
constexpr uint32_t kMagicLzvn = 0x6e787662;  // "bvxn"

constexpr size_t kV1HeaderSize = 772;
constexpr size_t kV2FixedHeaderSize = 32;
constexpr size_t kLzvnHeaderSize = 12;
constexpr size_t kRawHeaderSize = 8;

constexpr uint32_t kMaxLiterals = 40000;  // per LZFSE block, after padding to a multiple of 4
constexpr uint32_t kMaxTriplets = 10000;  // per LZFSE block

constexpr int kLSymbols = 20, kMSymbols = 20, kDSymbols = 64, kLiteralSymbols = 256;
constexpr int kLStates = 64, kMStates = 64, kDStates = 256, kLiteralStates = 1024;
constexpr int kFrequencyCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;

constexpr uint32_t kMaxL = 315, kMaxM = 2359, kMaxD = 262139;

constexpr std::array<uint8_t, kLSymbols> kLExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<uint8_t, kMSymbols> kMExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};

// Each symbol covers [base, base + 2^extra); the ranges follow each other without gaps.
template <size_t N>
constexpr std::array<uint32_t, N> basesFor(const std::array<uint8_t, N>& extra) {
    std::array<uint32_t, N> base{};
    for (size_t s = 1; s < N; ++s) base[s] = base[s - 1] + (uint32_t{1} << extra[s - 1]);
    return base;
}

constexpr std::array<uint8_t, kDSymbols> kDExtraBits = [] {
    std::array<uint8_t, kDSymbols> e{};
    for (int s = 0; s < kDSymbols; ++s) e[s] = static_cast<uint8_t>(s / 4);
    return e;
}();

constexpr auto kLBase = basesFor(kLExtraBits);
constexpr auto kMBase = basesFor(kMExtraBits);
constexpr auto kDBase = basesFor(kDExtraBits);
static_assert(kLBase[19] + (1u << kLExtraBits[19]) - 1 == kMaxL);
static_assert(kMBase[19] + (1u << kMExtraBits[19]) - 1 == kMaxM);
static_assert(kDBase[63] + (1u << kDExtraBits[63]) - 1 == kMaxD);

template <size_t Values, size_t N>
constexpr std::array<uint8_t, Values> symbolTable(const std::array<uint32_t, N>& base) {
    std::array<uint8_t, Values> table{};
    size_t s = 0;
    for (size_t v = 0; v < Values; ++v) {
        while (s + 1 < N && base[s + 1] <= v) ++s;
        table[v] = static_cast<uint8_t>(s);
    }
    return table;
}
constexpr auto kLSymbolOf = symbolTable<kMaxL + 1>(kLBase);
constexpr auto kMSymbolOf = symbolTable<kMaxM + 1>(kMBase);

// Distance symbols come in groups of four that share an extra-bit count e; group e starts at
// 4 * (2^e - 1).
constexpr uint8_t dSymbolOf(uint32_t d) {
    const int e = std::bit_width((d >> 2) + 1) - 1;
    return static_cast<uint8_t>(4 * e + ((d - 4 * ((uint32_t{1} << e) - 1)) >> e));
}
static_assert([] {
    for (int s = 0; s < kDSymbols; ++s) {
        const uint32_t last = kDBase[s] + (uint32_t{1} << kDExtraBits[s]) - 1;
        if (dSymbolOf(kDBase[s]) != s || dSymbolOf(last) != s) return false;
    }
    return true;
}());

// ---------------------------------------------------------------------------------------------
// Little-endian access

inline uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
inline void store32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
inline void store64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

inline int floorLog2(uint32_t x) { return 31 - std::countl_zero(x); }

// ---------------------------------------------------------------------------------------------
// Frequency tables in a `bvx2` header: a fixed prefix code per value, least significant bit first.

// Indexed by the next five bits of the header: code length and value (-1: value in the payload).
constexpr std::array<uint8_t, 32> kFrequencyCodeLength{2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                                       2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
constexpr std::array<int8_t, 32> kFrequencyCodeValue{0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                                     0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};

struct FrequencyCode {
    uint32_t bits;
    int length;
};

FrequencyCode frequencyCode(uint32_t value) {
    static constexpr uint8_t smallBits[8] = {0, 2, 1, 5, 3, 11, 19, 27};
    static constexpr uint8_t smallLength[8] = {2, 2, 3, 3, 5, 5, 5, 5};
    if (value < 8) return {smallBits[value], smallLength[value]};
    if (value < 24) return {7 + ((value - 8) << 4), 8};
    return {15 + ((value - 24) << 4), 14};
}

/// Reads the 360 frequencies from the header bytes after the fixed part. The code must end in
/// the last byte: a code that runs past it, or a whole byte left over, is damage.
bool readFrequencies(const uint8_t* p, size_t size, uint16_t* out) {
    uint64_t acc = 0;
    int count = 0;
    size_t pos = 0;
    uint64_t used = 0;
    for (int i = 0; i < kFrequencyCount; ++i) {
        while (count <= 56 && pos < size) {
            acc |= uint64_t{p[pos++]} << count;
            count += 8;
        }
        const unsigned index = acc & 31;
        const int length = kFrequencyCodeLength[index];
        if (length > count) return false;
        int value = kFrequencyCodeValue[index];
        if (length == 8) value = 8 + static_cast<int>((acc >> 4) & 0xF);
        if (length == 14) value = 24 + static_cast<int>((acc >> 4) & 0x3FF);
        out[i] = static_cast<uint16_t>(value);
        acc >>= length;
        count -= length;
        used += static_cast<uint64_t>(length);
    }
    return size == (used + 7) / 8;
}

// ---------------------------------------------------------------------------------------------
// Bit streams: the encoder writes forward, the decoder reads from the end back to the start.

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

// ---------------------------------------------------------------------------------------------
// FSE tables. States go to the symbols in symbol order; each symbol's share of states reads
// k or k - 1 bits to move on.

constexpr uint8_t kUnassigned = 0xFF;  // bit count no read can satisfy: reaching it fails the stream

struct LiteralEntry {
    uint8_t bits;
    uint8_t symbol;
    uint16_t delta;
};

struct ValueEntry {
    uint8_t totalBits;  // state bits + extra bits, read as one field
    uint8_t extraBits;
    uint16_t delta;
    uint32_t base;
};

/// Calls emit(state, symbol, bits, delta) for every assigned state. False when the frequencies
/// add up to more than the number of states.
template <class Emit>
bool forEachState(int states, int symbols, const uint16_t* freq, Emit emit) {
    int total = 0;
    for (int s = 0; s < symbols; ++s) total += freq[s];
    if (total > states) return false;
    const int logStates = floorLog2(static_cast<uint32_t>(states));
    int state = 0;
    for (int s = 0; s < symbols; ++s) {
        const int f = freq[s];
        if (f == 0) continue;
        const int k = logStates - floorLog2(static_cast<uint32_t>(f));
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j, ++state) {
            if (j < j0)
                emit(state, s, k, ((f + j) << k) - states);
            else
                emit(state, s, k - 1, (j - j0) << (k - 1));
        }
    }
    return true;
}

bool buildLiteralTable(const uint16_t* freq, LiteralEntry* table) {
    std::fill_n(table, kLiteralStates, LiteralEntry{kUnassigned, 0, 0});
    return forEachState(kLiteralStates, kLiteralSymbols, freq, [&](int state, int s, int bits, int delta) {
        table[state] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(s), static_cast<uint16_t>(delta)};
    });
}

template <size_t N>
bool buildValueTable(int states, const uint16_t* freq, const std::array<uint8_t, N>& extra,
                     const std::array<uint32_t, N>& base, ValueEntry* table) {
    std::fill_n(table, states, ValueEntry{kUnassigned, 0, 0, 0});
    return forEachState(states, static_cast<int>(N), freq, [&](int state, int s, int bits, int delta) {
        table[state] = {static_cast<uint8_t>(bits + extra[s]), extra[s], static_cast<uint16_t>(delta), base[s]};
    });
}

[[gnu::always_inline]] inline uint32_t decodeValue(const ValueEntry* table, uint32_t& state, BackwardBits& in) {
    const ValueEntry& e = table[state];
    const uint32_t field = in.read(e.totalBits);
    state = e.delta + (field >> e.extraBits);
    return e.base + (field & ((uint32_t{1} << e.extraBits) - 1));
}

struct EncoderEntry {
    int32_t threshold;  // states at or above it push k bits, the others k - 1
    int32_t k;
    int32_t delta0;
    int32_t delta1;
};

void buildEncoderTable(int states, int symbols, const uint16_t* freq, EncoderEntry* table) {
    const int logStates = floorLog2(static_cast<uint32_t>(states));
    int offset = 0;
    for (int s = 0; s < symbols; ++s) {
        const int f = freq[s];
        if (f == 0) {
            table[s] = {};
            continue;
        }
        const int k = logStates - floorLog2(static_cast<uint32_t>(f));
        table[s] = {(f << k) - states, k, offset - f + (states >> k), k > 0 ? offset - f + ((2 * states) >> k) : 0};
        offset += f;
    }
}

inline void encodeSymbol(uint32_t& state, const EncoderEntry& e, ForwardBits& out) {
    const int x = static_cast<int>(state);
    if (x >= e.threshold) {
        out.push(static_cast<uint32_t>(x) & ((uint32_t{1} << e.k) - 1), e.k);
        state = static_cast<uint32_t>(e.delta0 + (x >> e.k));
    } else {
        const int n = e.k - 1;
        out.push(static_cast<uint32_t>(x) & ((uint32_t{1} << n) - 1), n);
        state = static_cast<uint32_t>(e.delta1 + (x >> n));
    }
}

/// Scales symbol counts to frequencies that sum to exactly `states`, every used symbol keeping
/// at least one state.
void normalize(const uint32_t* counts, int symbols, int states, uint16_t* freq) {
    uint64_t total = 0;
    for (int s = 0; s < symbols; ++s) total += counts[s];
    if (total == 0) {
        std::fill_n(freq, symbols, uint16_t{0});
        freq[0] = static_cast<uint16_t>(states);
        return;
    }
    const int shift = 30 - floorLog2(static_cast<uint32_t>(states));
    const uint64_t step = (uint64_t{1} << 31) / total;
    int remaining = states;
    int largest = 0, largestSymbol = 0;
    for (int s = 0; s < symbols; ++s) {
        int f = static_cast<int>((((counts[s] * step) >> shift) + 1) >> 1);
        if (f == 0 && counts[s] > 0) f = 1;
        if (f > largest) {
            largest = f;
            largestSymbol = s;
        }
        freq[s] = static_cast<uint16_t>(f);
        remaining -= f;
    }
    if (-remaining < (largest >> 2)) {
        freq[largestSymbol] = static_cast<uint16_t>(freq[largestSymbol] + remaining);
        return;
    }
    int overrun = -remaining;
    for (int pass = 3; pass >= 0 && overrun > 0; --pass) {
        for (int s = 0; s < symbols && overrun > 0; ++s) {
            if (freq[s] <= 1) continue;
            const int take = std::min((freq[s] - 1) >> pass, overrun);
            freq[s] = static_cast<uint16_t>(freq[s] - take);
            overrun -= take;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Decoder

using Result = std::expected<size_t, DecodeError>;

std::unexpected<DecodeError> fail(DecodeError::Kind kind, const char* text) {
    return std::unexpected(DecodeError{kind, text});
}
std::unexpected<DecodeError> malformed(const char* text) { return fail(DecodeError::Kind::malformed, text); }
std::unexpected<DecodeError> truncated(const char* text) { return fail(DecodeError::Kind::truncatedInput, text); }
std::unexpected<DecodeError> tooSmall() {
    return fail(DecodeError::Kind::outputTooSmall, "the decompressed data is larger than the output buffer");
}

/// Copies a match of `length` bytes from `distance` back; overlapping copies repeat the pattern.
/// With `slack` bytes of room after the match that will be written later anyway, copies in
/// whole 16-byte steps.
inline void copyMatch(uint8_t* out, size_t distance, size_t length, size_t slack) {
    const uint8_t* from = out - distance;
    if (distance >= 16 && slack >= 16) {
        for (size_t i = 0; i < length; i += 16) std::memcpy(out + i, from + i, 16);
    } else if (distance >= length) {
        std::memcpy(out, from, length);
    } else if (distance == 1) {
        std::memset(out, *from, length);
    } else if (distance >= 8) {
        size_t i = 0;
        for (; i + 8 <= length; i += 8) std::memcpy(out + i, from + i, 8);
        for (; i < length; ++i) out[i] = from[i];
    } else {
        for (size_t i = 0; i < length; ++i) out[i] = from[i];
    }
}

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
            if (left() < 4) return truncated("the stream ends without its end-of-stream block");
            const uint8_t* block = src_ + pos_;
            switch (load32(block)) {
                case kMagicEnd:
                    return out_;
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
                default:
                    return malformed("unknown block type");
            }
        }
    }

private:
    size_t left() const { return srcSize_ - pos_; }
    size_t room() const { return capacity_ - out_; }

    Result rawBlock(const uint8_t* block) {
        if (left() < kRawHeaderSize) return truncated("a raw block header is cut short");
        const uint32_t n = load32(block + 4);
        if (n > left() - kRawHeaderSize) return truncated("a raw block is cut short");
        if (n > room()) return tooSmall();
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
        if (auto r = lzvnPayload(block + kLzvnHeaderSize, payloadBytes, rawBytes); !r) return r;
        pos_ += kLzvnHeaderSize + payloadBytes;
        return out_;
    }

    Result lzvnPayload(const uint8_t* p, size_t size, size_t rawBytes);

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
        f.literalBits = static_cast<int>((p0 >> 60) & 7) - 7;
        for (int i = 0; i < 4; ++i) f.literalState[i] = static_cast<uint32_t>((p1 >> (10 * i)) & 0x3FF);
        f.lmdPayload = static_cast<uint32_t>((p1 >> 40) & 0xFFFFF);
        f.lmdBits = static_cast<int>((p1 >> 60) & 7) - 7;
        f.headerSize = static_cast<uint32_t>(p2);
        f.lState = static_cast<uint32_t>((p2 >> 32) & 0x3FF);
        f.mState = static_cast<uint32_t>((p2 >> 42) & 0x3FF);
        f.dState = static_cast<uint32_t>((p2 >> 52) & 0x3FF);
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
    size_t pos_ = 0;
    uint8_t* dst_;
    size_t capacity_;
    size_t out_ = 0;
    std::unique_ptr<DecoderTables> tables_;
};

Result Decoder::lzvnPayload(const uint8_t* p, size_t size, size_t rawBytes) {
    const uint8_t* const end = p + size;
    const size_t blockEnd = out_ + rawBytes;
    size_t distance = 0;  // the previous distance: none at the start of a block
    for (;;) {
        if (p == end) return malformed("an LZVN block has no end-of-stream instruction");
        const unsigned op = *p;
        const size_t avail = static_cast<size_t>(end - p);
        size_t length = 1, literals = 0, match = 0;
        bool newDistance = false;
        size_t d = 0;
        if (op == 0x06) {
            if (avail != 8) return malformed("an LZVN block does not end with its end-of-stream instruction");
            if (out_ != blockEnd) return malformed("an LZVN block produces fewer bytes than it declares");
            return out_;
        } else if (op == 0x0E || op == 0x16) {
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
                count = p[1] + 16u;
                length = 2;
            }
            (op >= 0xF0 ? match : literals) = count;
        } else if (op >= 0xA0 && op < 0xC0) {
            if (avail < 3) return malformed("an LZVN instruction runs past its block");
            const unsigned w = load16(p + 1);
            literals = (op >> 3) & 3;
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
                case 6:
                    break;  // the previous distance
                default:
                    if (avail < 2) return malformed("an LZVN instruction runs past its block");
                    d = ((op & 7u) << 8) | p[1];
                    newDistance = true;
                    length = 2;
                    break;
            }
        }
        if (newDistance) distance = d;
        if (avail - length < literals) return malformed("an LZVN instruction runs past its block");
        if (literals + match > blockEnd - out_) return malformed("an LZVN block produces more bytes than it declares");
        if (literals) {
            std::memcpy(dst_ + out_, p + length, literals);
            out_ += literals;
        }
        p += length + literals;
        if (match) {
            if (distance == 0 || distance > out_) return malformed("an LZVN match reaches before the start of the output");
            copyMatch(dst_ + out_, distance, match, blockEnd - out_ - match);
            out_ += match;
        }
    }
}

Result Decoder::lzfseBlock(const uint8_t* block, const BlockFields& f) {
    if (f.literals > kMaxLiterals || f.literals % 4 != 0 || f.triplets > kMaxTriplets)
        return malformed("an LZFSE block has impossible counts");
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
        const size_t literals = decodeValue(t.l, l, in);
        const size_t match = decodeValue(t.m, m, in);
        size_t decoded = decodeValue(t.d, d, in);
        if (in.failed()) return malformed("an LZFSE block has a damaged match stream");
        if (decoded == 0) {
            if (distance == 0) return malformed("an LZFSE block repeats a distance it never set");
            decoded = distance;
        } else {
            distance = decoded;
        }
        if (literals > static_cast<size_t>(literalEnd - literal))
            return malformed("an LZFSE block uses more literals than it holds");
        if (literals + match > blockEnd - out_) return malformed("an LZFSE block produces more bytes than it declares");
        if (distance > out_ + literals) return malformed("an LZFSE match reaches before the start of the output");
        // Whole 16-byte steps may write past this triplet's bytes, but never past the block's,
        // so nothing beyond the decoded data is touched.
        const size_t slack = blockEnd - out_ - literals - match;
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
    if (out_ != blockEnd) return malformed("an LZFSE block produces fewer bytes than it declares");
    pos_ += total;
    return out_;
}

// ---------------------------------------------------------------------------------------------
// Encoder: one match finder feeds either an LZVN or an LZFSE back end.

constexpr size_t kLzvnThreshold = 4096;  // below it LZVN does better than the entropy coder
constexpr size_t kRawThreshold = 8;
constexpr size_t kTailWithoutMatches = 8;  // the last bytes of an input never start a match
constexpr uint32_t kGoodMatch = 40;  // long enough to take without looking one byte further
constexpr int kMaxHashBits = 14;
constexpr int kWays = 4;
constexpr uint32_t kLzvnMaxDistance = 0xFFFF;

struct HashBucket {
    uint32_t position[kWays];  // position + 1; 0 is empty
    uint32_t value[kWays];     // the four bytes at that position
};

struct EncoderWorkspace {
    HashBucket buckets[size_t{1} << kMaxHashBits];
    // The LZFSE block being assembled.
    uint8_t literals[kMaxLiterals + 4];
    uint16_t l[kMaxTriplets];
    uint16_t m[kMaxTriplets];
    uint32_t d[kMaxTriplets];
    uint8_t dSymbol[kMaxTriplets];
};

struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
};

inline size_t commonLength(const uint8_t* a, const uint8_t* b, const uint8_t* bEnd) {
    const uint8_t* const start = b;
    while (bEnd - b >= 8) {
        const uint64_t x = load64(a) ^ load64(b);
        if (x) {
            return static_cast<size_t>(b - start) +
                   static_cast<size_t>((std::endian::native == std::endian::little ? std::countr_zero(x)
                                                                                   : std::countl_zero(x)) /
                                       8);
        }
        a += 8;
        b += 8;
    }
    while (b < bEnd && *a == *b) ++a, ++b;
    return static_cast<size_t>(b - start);
}

class MatchFinder {
public:
    MatchFinder(const uint8_t* src, size_t size, HashBucket* buckets, uint32_t maxDistance, uint32_t minMatch)
        : src_(src), size_(size), buckets_(buckets), maxDistance_(maxDistance), minMatch_(minMatch),
          mask_(minMatch >= 4 ? 0xFFFFFFFFu : 0xFFFFFFu) {
        // A table in proportion to the input: small inputs should not pay to clear a large one.
        hashBits_ = std::clamp(static_cast<int>(std::bit_width(size)) - 2, 8, kMaxHashBits);
        std::memset(buckets_, 0, sizeof(HashBucket) << hashBits_);
    }

    /// The longest earlier match for position `i`, which is then remembered too.
    Match find(size_t i) {
        const uint32_t v = load32(src_ + i) & mask_;
        HashBucket& b = buckets_[hash(v)];
        Match best;
        for (int w = 0; w < kWays; ++w) {
            if (b.position[w] == 0) break;
            if (b.value[w] != v) continue;
            const size_t candidate = b.position[w] - 1;
            const size_t distance = i - candidate;
            if (distance == 0 || distance > maxDistance_) continue;
            const size_t length =
                minMatch_ + commonLength(src_ + candidate + minMatch_, src_ + i + minMatch_, src_ + size_);
            if (length > best.length) {
                best.length = static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX));
                best.distance = static_cast<uint32_t>(distance);
            }
        }
        remember(b, i, v);
        next_ = i + 1;
        return best;
    }

    /// Remembers the positions from the last one looked at up to `end`, without searching. Inside
    /// a long match only its first and last positions are worth the time.
    void skipTo(size_t end) {
        size_t i = next_;
        if (end > i + 2 * kSkimmed) {
            for (const size_t stop = i + kSkimmed; i < stop; ++i) remember(i);
            i = end - kSkimmed;
        }
        for (; i < end; ++i) remember(i);
        next_ = std::max(next_, end);
    }

private:
    static constexpr size_t kSkimmed = 16;

    uint32_t hash(uint32_t v) const { return (v * 2654435761u) >> (32 - hashBits_); }

    void remember(size_t i) {
        const uint32_t v = load32(src_ + i) & mask_;
        remember(buckets_[hash(v)], i, v);
    }

    static void remember(HashBucket& b, size_t i, uint32_t v) {
        static_assert(kWays == 4);
        b.position[3] = b.position[2];
        b.position[2] = b.position[1];
        b.position[1] = b.position[0];
        b.position[0] = static_cast<uint32_t>(i + 1);
        b.value[3] = b.value[2];
        b.value[2] = b.value[1];
        b.value[1] = b.value[0];
        b.value[0] = v;
    }

    const uint8_t* src_;
    size_t size_;
    HashBucket* buckets_;
    uint32_t maxDistance_;
    uint32_t minMatch_;
    uint32_t mask_;
    int hashBits_;
    size_t next_ = 0;
};

/// Splits the input into literal runs and matches, greedy with a one-byte look-ahead, and hands
/// each (literal start, literal count, match length, distance) to the sink; then the tail.
template <class Sink>
void parse(const uint8_t* src, size_t size, HashBucket* buckets, uint32_t maxDistance, uint32_t minMatch,
           Sink& sink) {
    MatchFinder finder(src, size, buckets, maxDistance, minMatch);
    const size_t limit = size - kTailWithoutMatches;
    size_t anchor = 0;
    size_t i = 0;
    while (i < limit && !sink.full()) {
        Match match = finder.find(i);
        if (match.length < minMatch) {
            // Move faster through data that does not repeat.
            i += 1 + ((i - anchor) >> 8);
            continue;
        }
        while (match.length < kGoodMatch && i + 1 < limit) {
            const Match next = finder.find(i + 1);
            if (next.length <= match.length) break;
            match = next;
            ++i;
        }
        size_t start = i;
        size_t from = i - match.distance;
        while (start > anchor && from > 0 && src[start - 1] == src[from - 1]) {
            --start;
            --from;
            ++match.length;
        }
        sink.match(anchor, start - anchor, match.length, match.distance);
        anchor = start + match.length;
        finder.skipTo(std::min(anchor, limit));
        i = anchor;
    }
    sink.finish(anchor, size - anchor);
}

// --- LZVN back end ---

class LzvnWriter {
public:
    LzvnWriter(const uint8_t* src, Output& out) : src_(src), out_(out) {}

    bool full() const { return out_.overflow; }

    void match(size_t anchor, size_t literalCount, size_t length, size_t distance) {
        const uint8_t* lit = src_ + anchor;
        // Up to three literals ride along in the match instruction.
        size_t l = literals(lit, literalCount, 3);
        size_t m = length;
        const size_t x = std::min<size_t>(m, 10 - 2 * l);
        m -= x;
        const auto lbits = static_cast<unsigned>(l << 6), mbits = static_cast<unsigned>((x - 3) << 3);
        if (distance == previous_ && l == 0) {
            out_.put(static_cast<uint8_t>(0xF0 + x));
        } else if (distance == previous_) {
            out_.put(static_cast<uint8_t>(lbits | mbits | 6));
        } else if (distance < 1536) {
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
            const auto w = static_cast<unsigned>((distance << 2) | (total & 3));
            out_.put(static_cast<uint8_t>(0xA0 | (l << 3) | (total >> 2)));
            out_.put(static_cast<uint8_t>(w));
            out_.put(static_cast<uint8_t>(w >> 8));
        }
        out_.put(lit, l);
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
    size_t previous_ = 0;
};

// --- LZFSE back end ---

class LzfseWriter {
public:
    LzfseWriter(const uint8_t* src, Output& out, EncoderWorkspace& ws) : src_(src), out_(out), ws_(ws) {}

    bool full() const { return out_.overflow; }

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
        if (l > 16)
            std::memcpy(to, lit, l);
        else
            for (size_t i = 0; i < l; ++i) to[i] = lit[i];  // most runs are a few bytes: no call
        literalCount_ += static_cast<uint32_t>(l);
        ws_.l[triplets_] = static_cast<uint16_t>(l);
        ws_.m[triplets_] = static_cast<uint16_t>(m);
        ws_.d[triplets_] = distance;
        ++triplets_;
        lastDistance_ = distance;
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
    const uint32_t literals = (literalCount_ + 3) & ~3u;
    std::fill(ws_.literals + literalCount_, ws_.literals + literals, uint8_t{0});

    uint32_t counts[kFrequencyCount] = {};
    uint32_t* lCount = counts;
    uint32_t* mCount = counts + kLSymbols;
    uint32_t* dCount = mCount + kMSymbols;
    uint32_t* literalCount = dCount + kDSymbols;
    uint32_t previous = 0;
    for (uint32_t t = 0; t < triplets_; ++t) {
        // A distance equal to the one before is sent as 0, "the same again".
        const uint32_t d = ws_.d[t];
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
    uint32_t literalState[4] = {0, 0, 0, 0};
    int literalBits;
    {
        ForwardBits bits(out_);
        for (uint32_t i = literals; i > 0; i -= 4) {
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
    store64(block + 8, uint64_t{literals} | (uint64_t{literalPayload} << 20) | (uint64_t{triplets_} << 40) |
                           (uint64_t(literalBits + 7) << 60));
    store64(block + 16, uint64_t{literalState[0]} | (uint64_t{literalState[1]} << 10) |
                            (uint64_t{literalState[2]} << 20) | (uint64_t{literalState[3]} << 30) |
                            (uint64_t{lmdPayload} << 40) | (uint64_t(lmdBits + 7) << 60));
    store64(block + 24,
            uint64_t{headerSize} | (uint64_t{lState} << 32) | (uint64_t{mState} << 42) | (uint64_t{dState} << 52));

    triplets_ = literalCount_ = lastDistance_ = 0;
    rawBytes_ = 0;
}

// --- Stream level ---

size_t encodeRaw(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity) {
    Output out{dst, dst + capacity};
    size_t done = 0;
    do {
        const size_t n = std::min<size_t>(size - done, UINT32_MAX);
        if (!out.reserve(kRawHeaderSize + n)) return 0;
        store32(out.pos, kMagicRaw);
        store32(out.pos + 4, static_cast<uint32_t>(n));
        out.pos += kRawHeaderSize;
        out.put(src + done, n);
        done += n;
    } while (done < size);
    if (!out.reserve(4)) return 0;
    store32(out.pos, kMagicEnd);
    return static_cast<size_t>(out.pos + 4 - dst);
}

/// One `bvxn` block and the end marker, when the LZVN form is smaller than the input.
size_t encodeLzvn(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity, EncoderWorkspace& ws) {
    if (capacity < kLzvnHeaderSize + 4) return 0;
    // The payload must come out smaller than the input to be worth having.
    const size_t payloadRoom = std::min(capacity - kLzvnHeaderSize - 4, size - 1);
    Output out{dst + kLzvnHeaderSize, dst + kLzvnHeaderSize + payloadRoom};
    LzvnWriter writer(src, out);
    parse(src, size, ws.buckets, kLzvnMaxDistance, 3, writer);
    if (out.overflow) return 0;
    const size_t payload = static_cast<size_t>(out.pos - (dst + kLzvnHeaderSize));
    store32(dst, kMagicLzvn);
    store32(dst + 4, static_cast<uint32_t>(size));
    store32(dst + 8, static_cast<uint32_t>(payload));
    store32(out.pos, kMagicEnd);
    return kLzvnHeaderSize + payload + 4;
}

/// `bvx2` blocks and the end marker, when they fit in `capacity`.
size_t encodeLzfse(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity, EncoderWorkspace& ws) {
    if (capacity < 4) return 0;
    Output out{dst, dst + capacity - 4};
    LzfseWriter writer(src, out, ws);
    parse(src, size, ws.buckets, kMaxD, 4, writer);
    if (out.overflow) return 0;
    store32(out.pos, kMagicEnd);
    return static_cast<size_t>(out.pos + 4 - dst);
}

}  // namespace

size_t encodeScratchSize() { return sizeof(EncoderWorkspace) + alignof(EncoderWorkspace); }

size_t encode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t capacity, void* scratch) {
    const size_t rawSize = srcSize <= SIZE_MAX - 64 ? srcSize + kRawHeaderSize + 4 : SIZE_MAX;
    // Short inputs, and inputs too large for 32-bit match positions, are stored as they are.
    if (srcSize < kRawThreshold || srcSize >= (size_t{1} << 31)) return encodeRaw(src, srcSize, dst, capacity);

    std::unique_ptr<EncoderWorkspace> owned;
    EncoderWorkspace* ws = nullptr;
    if (scratch) {
        void* p = scratch;
        size_t space = encodeScratchSize();
        ws = new (std::align(alignof(EncoderWorkspace), sizeof(EncoderWorkspace), p, space)) EncoderWorkspace;
    } else {
        owned.reset(new EncoderWorkspace);
        ws = owned.get();
    }

    size_t written;
    if (srcSize < kLzvnThreshold) {
        written = encodeLzvn(src, srcSize, dst, capacity, *ws);
    } else {
        // Never larger than storing the input raw: incompressible data stops early and goes raw.
        written = encodeLzfse(src, srcSize, dst, std::min(capacity, rawSize), *ws);
    }
    if (written) return written;
    return encodeRaw(src, srcSize, dst, capacity);
}

std::expected<size_t, DecodeError> decodeChecked(const uint8_t* src, size_t srcSize, uint8_t* dst,
                                                 size_t capacity) {
    return Decoder(src, srcSize, dst, capacity).run();
}

size_t decode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t capacity) {
    return decodeChecked(src, srcSize, dst, capacity).value_or(0);
}

}  // namespace Lzfse
