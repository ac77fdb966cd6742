#ifndef TAVLIN_XOROSHIRO128RANDOM_H
#define TAVLIN_XOROSHIRO128RANDOM_H

#include <cstdint>

// The xoroshiro128+ generator (rotation and shift constants 55, 14, 36), its
// state filled from a 32-bit seed by two outputs of xorshift64*. Gives LAB its
// sample order, so that the same seed always gives the same medoids.
class Xoroshiro128Random {
public:
    explicit Xoroshiro128Random(int seed);
    virtual ~Xoroshiro128Random();

    // The output of one step, taken from the state before the update.
    std::uint64_t nextLong();

    // An integer in 0 ... m-1 from one step, without rejection; m >= 1.
    int nextInt(int m);

    std::uint64_t state0() const { return s0; }
    std::uint64_t state1() const { return s1; }

private:
    std::uint64_t s0;
    std::uint64_t s1;
};

#endif
