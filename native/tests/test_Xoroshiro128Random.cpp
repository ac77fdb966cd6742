/*
 * Checks a seeded random generator against fixed numbers: the two state words after seeding, the
 * raw 64-bit outputs and the bounded draws made from them. Each test builds its own generators, so
 * the order of the tests does not matter. Within a test the order of calls does, because a draw
 * changes the state; the seeding test therefore reads state0() and state1() before it calls
 * draws().
 */
#include "Xoroshiro128Random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

std::vector<int> draws(Xoroshiro128Random& random, int m, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) {
        v.push_back(random.nextInt(m));
    }
    return v;
}

TEST(Xoroshiro128Random, SeedsTheStateWithXorshift64Star) {
    struct Case {
        int seed;
        std::uint64_t s0, s1;
        std::vector<int> tenths;  // five draws of nextInt(10)
    };
    const Case cases[] = {
        {1, 0x47E4CE4B896CDD1DULL, 0xABCFA6A8E079651DULL, {9, 2, 9, 5, 5}},
        // -1 is sign-extended to the all-ones word.
        {-1, 0xF92CC9E5C6000000ULL, 0x8FF484D8FD1EAEE3ULL, {5, 0, 9, 2, 2}},
        {42, 0x56CE4AB7719BA3A0ULL, 0xC841EB53EBBB2DDAULL, {1, 2, 2, 8, 8}},
        {0, 0, 0, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Xoroshiro128Random random(c.seed);
        EXPECT_EQ(random.state0(), c.s0) << "seed " << c.seed;
        EXPECT_EQ(random.state1(), c.s1) << "seed " << c.seed;
        EXPECT_EQ(draws(random, 10, 5), c.tenths) << "seed " << c.seed;
    }
}

TEST(Xoroshiro128Random, FirstOutputIsTheSumOfTheStateBeforeTheStep) {
    Xoroshiro128Random random(1);
    // For seed 1 this is the sum of the two state words listed in the table above,
    // 0x47E4CE4B896CDD1D + 0xABCFA6A8E079651D.
    EXPECT_EQ(random.nextLong(), 0xF3B474F469E6423AULL);
    EXPECT_EQ(random.nextLong(), 0x4A0BC0CFE5879CA4ULL);
}

TEST(Xoroshiro128Random, ZeroStateStaysZero) {
    Xoroshiro128Random random(0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(random.nextLong(), 0u);
    }
    EXPECT_EQ(random.state0(), 0u);
    EXPECT_EQ(random.state1(), 0u);
    EXPECT_EQ(draws(random, 7, 3), (std::vector<int>{0, 0, 0}));
}

TEST(Xoroshiro128Random, BoundedDrawMapsOneOutput) {
    struct Case {
        int m;
        std::vector<int> expected;  // seed 1
    };
    // The first output for seed 1 is 0xF3B474F469E6423A. For m = 8 its low three bits give 2. For
    // m = 1000000007 its upper half, 4088689908, is multiplied by m and shifted right by 32 bits,
    // which gives 951972309.
    const Case cases[] = {
        {8, {2, 4, 5, 4, 3}},  // a power of two: the low bits
        {1 << 30, {702956090, 629644452, 1067251165}},
        // Otherwise the high 32 bits times m, as a 64-bit product.
        {1000000007, {951972309, 289241840, 956976329}},
        {INT_MAX, {2044344953, 621142119, 2055091003}},
    };
    for (const Case& c : cases) {
        Xoroshiro128Random random(1);
        EXPECT_EQ(draws(random, c.m, static_cast<int>(c.expected.size())), c.expected) << "m = " << c.m;
    }
}

TEST(Xoroshiro128Random, EveryDrawAdvancesTheStateOneStep) {
    // nextInt(1) is always 0 but still uses one output.
    Xoroshiro128Random random(1);
    EXPECT_EQ(random.nextInt(1), 0);
    EXPECT_EQ(random.nextInt(1), 0);
    Xoroshiro128Random reference(1);
    reference.nextLong();
    reference.nextLong();
    EXPECT_EQ(random.state0(), reference.state0());
    EXPECT_EQ(random.state1(), reference.state1());
    EXPECT_EQ(random.nextInt(10), 9);  // the third of 9, 2, 9, 5, 5
}

}  // namespace
