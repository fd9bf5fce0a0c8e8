/*
 * Turns symbol counts into finite-state entropy tables and reads frequencies back from their
 * header form. When encoding, normalize scales counts to frequencies and buildEncoderTable makes
 * one entry per symbol from them. When decoding, readFrequencies unpacks the frequencies and
 * buildLiteralTable spreads them over the states. Both builders hand out states in symbol order,
 * which is what keeps the two sides in step.
 */
#include "Lzfse/FseTables.hpp"

namespace Lzfse {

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
        // Past the last byte the accumulator yields zeros, which could pass for a short code, so
        // the length is checked against the bits really loaded.
        if (length > count) return false;
        int value = kFrequencyCodeValue[index];
        // The value 10 is stored as 39: its low five bits are 7, giving length 8, and 39 >> 4 adds
        // 2 to 8.
        if (length == 8) value = 8 + static_cast<int>((acc >> 4) & 0xF);
        if (length == 14) value = 24 + static_cast<int>((acc >> 4) & 0x3FF);
        out[i] = static_cast<uint16_t>(value);
        acc >>= length;
        count -= length;
        used += static_cast<uint64_t>(length);
    }
    return size == (used + 7) / 8;
}

bool buildLiteralTable(const uint16_t* freq, LiteralEntry* table) {
    std::fill_n(table, kLiteralStates, LiteralEntry{kUnassigned, 0, 0});
    return forEachState(kLiteralStates, kLiteralSymbols, freq, [&](int state, int s, int bits, int delta) {
        table[state] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(s), static_cast<uint16_t>(delta)};
    });
}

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
        // With 64 states and f = 5, k is 4 and the threshold 16. States 16 to 63 push 4 bits and
        // land on offset + 0 to 2; states 0 to 15 push 3 bits and land on offset + 3 and 4.
        table[s] = {(f << k) - states, k, offset - f + (states >> k), k > 0 ? offset - f + ((2 * states) >> k) : 0};
        offset += f;
    }
}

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
        // Fixed-point rounding with one spare bit: a count of 3 in 4 over 64 states gives 96 after
        // the shift, then (96 + 1) >> 1 = 48.
        int f = static_cast<int>((((counts[s] * step) >> shift) + 1) >> 1);
        if (f == 0 && counts[s] > 0) f = 1;
        if (f > largest) {
            largest = f;
            largestSymbol = s;
        }
        freq[s] = static_cast<uint16_t>(f);
        remaining -= f;
    }
    // A shortfall, or an excess under a quarter of the largest frequency, is settled on that one
    // symbol, where it distorts the code least.
    if (-remaining < (largest >> 2)) {
        freq[largestSymbol] = static_cast<uint16_t>(freq[largestSymbol] + remaining);
        return;
    }
    int overrun = -remaining;
    // A larger excess is spread, taking an eighth of each f - 1 first, then a quarter, a half and
    // all of it. Nothing drops below 1, so every used symbol stays codable.
    for (int pass = 3; pass >= 0 && overrun > 0; --pass) {
        for (int s = 0; s < symbols && overrun > 0; ++s) {
            if (freq[s] <= 1) continue;
            const int take = std::min((freq[s] - 1) >> pass, overrun);
            freq[s] = static_cast<uint16_t>(freq[s] - take);
            overrun -= take;
        }
    }
}

}  // namespace Lzfse
