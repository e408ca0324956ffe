#pragma once
// splitmix64: a well-mixed 64-bit value for every input, the same on every
// machine. The simulator's seeded faults and the soak's files come from it.
#include <cstdint>

inline uint64_t SplitMix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}
