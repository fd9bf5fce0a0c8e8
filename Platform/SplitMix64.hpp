#pragma once
// splitmix64, the small generator whose numbers depend on its seed alone: made-up data that is
// the same on every run and every machine.
#include <cstdint>

struct SplitMix64 {
    uint64_t state;

    uint64_t operator()() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    /// The first number of a generator seeded with `seed`: a well-mixed hash of one number.
    static uint64_t hash(uint64_t seed) { return SplitMix64{seed}(); }
};
