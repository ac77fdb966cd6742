/*
 * Expands a seed into two state words that each draw advances, so results depend on the order of
 * calls.
 */
#include "Xoroshiro128Random.h"

namespace {

constexpr std::uint64_t XORSHIFT_MULTIPLIER = 2685821657736338717ULL;

std::uint64_t xorshift(std::uint64_t x) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x;
}

// r must lie in 1 ... 63, since a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

}  // namespace

Xoroshiro128Random::Xoroshiro128Random(int seed) {
    // Sign extension: a seed of -1 gives the all-ones word.
    std::uint64_t x = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed));
    x = xorshift(x);
    s0 = x * XORSHIFT_MULTIPLIER;
    x = xorshift(x);
    s1 = x * XORSHIFT_MULTIPLIER;
}

Xoroshiro128Random::~Xoroshiro128Random() = default;

std::uint64_t Xoroshiro128Random::nextLong() {
    const std::uint64_t r = s0 + s1;
    const std::uint64_t t = s0 ^ s1;
    s0 = rotl(s0, 55) ^ t ^ (t << 14);
    s1 = rotl(t, 36);
    return r;
}

int Xoroshiro128Random::nextInt(int m) {
    const std::uint64_t r = nextLong();
    const std::uint32_t um = static_cast<std::uint32_t>(m);
    // For a power of two the low bits suffice: m = 8 masks with 7.
    if ((um & (um - 1)) == 0) {
        return static_cast<int>(static_cast<std::uint32_t>(r) & (um - 1));
    }
    // The high half scaled by m: 2^31 with m = 10 gives 5.
    return static_cast<int>(((r >> 32) * um) >> 32);
}
