#pragma once
// The LZFSE stream format as the codec's parts share it: the block magics and header sizes, the
// limits of an LZFSE block, the L, M and D value symbols with their extra bits and bases, and
// little-endian access to the bytes.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Lzfse {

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

inline constexpr std::array<uint8_t, kLSymbols> kLExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
inline constexpr std::array<uint8_t, kMSymbols> kMExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 3, 5, 8, 11};

// Each symbol covers [base, base + 2^extra); the ranges follow each other without gaps.
template <size_t N>
constexpr std::array<uint32_t, N> basesFor(const std::array<uint8_t, N>& extra) {
    std::array<uint32_t, N> base{};
    for (size_t s = 1; s < N; ++s) base[s] = base[s - 1] + (uint32_t{1} << extra[s - 1]);
    return base;
}

inline constexpr std::array<uint8_t, kDSymbols> kDExtraBits = [] {
    std::array<uint8_t, kDSymbols> e{};
    for (int s = 0; s < kDSymbols; ++s) e[s] = static_cast<uint8_t>(s / 4);
    return e;
}();

inline constexpr auto kLBase = basesFor(kLExtraBits);
inline constexpr auto kMBase = basesFor(kMExtraBits);
inline constexpr auto kDBase = basesFor(kDExtraBits);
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
inline constexpr auto kLSymbolOf = symbolTable<kMaxL + 1>(kLBase);
inline constexpr auto kMSymbolOf = symbolTable<kMaxM + 1>(kMBase);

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

}  // namespace Lzfse
