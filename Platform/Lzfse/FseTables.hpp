#pragma once
// The finite-state entropy (FSE) coder of LZFSE blocks: the frequency tables as a `bvx2` header
// codes them, the decoder's state tables and the encoder's, and one step of each. States go to
// the symbols in symbol order; each symbol's share of states reads k or k - 1 bits to move on.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "Lzfse/BitStreams.hpp"
#include "Lzfse/BlockFormat.hpp"

namespace Lzfse {

// Frequency tables in a `bvx2` header: a fixed prefix code per value, least significant bit first.

// Indexed by the next five bits of the header: code length and value (-1: value in the payload).
inline constexpr std::array<uint8_t, 32> kFrequencyCodeLength{2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                                              2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
inline constexpr std::array<int8_t, 32> kFrequencyCodeValue{0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                                            0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};

struct FrequencyCode {
    uint32_t bits;
    int length;
};

inline FrequencyCode frequencyCode(uint32_t value) {
    static constexpr uint8_t smallBits[8] = {0, 2, 1, 5, 3, 11, 19, 27};
    static constexpr uint8_t smallLength[8] = {2, 2, 3, 3, 5, 5, 5, 5};
    if (value < 8) return {smallBits[value], smallLength[value]};
    if (value < 24) return {7 + ((value - 8) << 4), 8};
    return {15 + ((value - 24) << 4), 14};
}

/// Reads the 360 frequencies from the header bytes after the fixed part. The code must end in
/// the last byte: a code that runs past it, or a whole byte left over, is damage.
bool readFrequencies(const uint8_t* p, size_t size, uint16_t* out);

// State tables.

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
            if (j < j0) emit(state, s, k, ((f + j) << k) - states);
            else emit(state, s, k - 1, (j - j0) << (k - 1));
        }
    }
    return true;
}

bool buildLiteralTable(const uint16_t* freq, LiteralEntry* table);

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

void buildEncoderTable(int states, int symbols, const uint16_t* freq, EncoderEntry* table);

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
void normalize(const uint32_t* counts, int symbols, int states, uint16_t* freq);

}  // namespace Lzfse
