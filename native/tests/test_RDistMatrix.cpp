#include "RDistMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace {

// Stored value at position p is 100 + p, so every read names its position.
std::vector<double> numberedPositions(int n) {
    std::vector<double> d(static_cast<std::size_t>(n) * (n - 1) / 2);
    for (std::size_t p = 0; p < d.size(); ++p) {
        d[p] = 100.0 + static_cast<double>(p);
    }
    return d;
}

// Position of the pair (a, b), a < b, in R's `dist` order, in 64 bits.
std::int64_t position(std::int64_t n, std::int64_t a, std::int64_t b) {
    return n * a - a * (a + 1) / 2 + b - a - 1;
}

TEST(RDistMatrix, ReadsThePositionsOfRDistOrderForFiveObjects) {
    const std::vector<double> d = numberedPositions(5);
    const RDistMatrix view(5, d);
    const DistMatrix& dm = view;

    struct Case {
        int i, j, position;
    };
    const Case cases[] = {{0, 1, 0}, {0, 4, 3}, {1, 2, 4}, {2, 4, 8}, {3, 4, 9}, {4, 3, 9}, {2, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(dm.getDistance(c.i, c.j), 100.0 + c.position) << c.i << "," << c.j;
    }

    // Every pair, both ways round, and the zero diagonal.
    for (int a = 0; a < 5; ++a) {
        EXPECT_EQ(dm.getDistance(a, a), 0.0);
        for (int b = a + 1; b < 5; ++b) {
            const double expected = 100.0 + static_cast<double>(position(5, a, b));
            EXPECT_EQ(dm.getDistance(a, b), expected) << a << "," << b;
            EXPECT_EQ(dm.getDistance(b, a), expected) << b << "," << a;
        }
    }
}

TEST(RDistMatrix, TwoObjectsShareTheSingleValue) {
    const std::vector<double> d = {2.5};
    const RDistMatrix view(2, d);
    EXPECT_EQ(view.getDistance(0, 1), 2.5);
    EXPECT_EQ(view.getDistance(1, 0), 2.5);
    EXPECT_EQ(view.getDistance(1, 1), 0.0);
}

TEST(RDistMatrix, AnswersTheDiagonalWithoutReadingTheStorage) {
    // One object over an empty vector: any read would be out of bounds.
    const std::vector<double> none;
    const RDistMatrix single(1, none);
    EXPECT_EQ(single.getDistance(0, 0), 0.0);

    // Stored values that are not numbers never reach the diagonal.
    const std::vector<double> nan(3, std::numeric_limits<double>::quiet_NaN());
    const RDistMatrix view(3, nan);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view.getDistance(i, i), 0.0);
    }
}

TEST(RDistMatrix, IdListMapsPositionsOntoObjects) {
    // n = 3: position 0 holds (0, 1), position 1 (0, 2), position 2 (1, 2).
    const std::vector<double> d = {10.0, 20.0, 30.0};
    RDistMatrix view(3, d);
    DistMatrix& dm = view;

    dm.setIds({2, 0, 1});
    EXPECT_EQ(dm.getDistance(0, 1), 20.0);  // objects 2 and 0
    EXPECT_EQ(dm.getDistance(1, 0), 20.0);
    EXPECT_EQ(dm.getDistance(1, 2), 10.0);  // objects 0 and 1
    EXPECT_EQ(dm.getDistance(0, 2), 30.0);  // objects 2 and 1
    // The diagonal test is made on positions, before the mapping.
    EXPECT_EQ(dm.getDistance(1, 1), 0.0);

    // A new list replaces the old one.
    dm.setIds({1, 2, 0});
    EXPECT_EQ(dm.getDistance(0, 1), 30.0);  // objects 1 and 2
    EXPECT_EQ(dm.getDistance(2, 0), 10.0);  // objects 0 and 1

    // An empty list switches the mapping off again.
    dm.setIds({});
    EXPECT_EQ(dm.getDistance(0, 1), 10.0);
    EXPECT_EQ(dm.getDistance(0, 2), 20.0);
    EXPECT_EQ(dm.getDistance(1, 2), 30.0);
}

TEST(RDistMatrix, LargestObjectCountReachesTheLastPairWithoutOverflow) {
#if defined(_GLIBCXX_ASSERTIONS)
    GTEST_SKIP() << "reads reserved capacity, which checked subscripts reject";
#else
    // The largest n with n(n-1) below 2^31; n*n itself would overflow.
    const int n = 46341;
    const std::int64_t length = std::int64_t{n} * (n - 1) / 2;
    ASSERT_LE(std::int64_t{n} * (n - 1), std::int64_t{std::numeric_limits<int>::max()});

    // 8.6 GB of address space; only the pages written below are touched, so
    // the capacity is reserved but never filled.
    std::vector<double> d;
    try {
        d.reserve(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "not enough address space for " << length << " distances";
    }
    struct Pair {
        int a, b;
    };
    const Pair pairs[] = {{0, 1}, {0, n - 1}, {1, 2}, {n / 2, n / 2 + 1}, {n - 3, n - 1}, {n - 2, n - 1}};
    for (const Pair& p : pairs) {
        d.data()[position(n, p.a, p.b)] = 1.0 + p.a + 0.5 * p.b;
    }
    ASSERT_EQ(position(n, n - 2, n - 1), length - 1);

    const RDistMatrix view(n, d);
    for (const Pair& p : pairs) {
        EXPECT_EQ(view.getDistance(p.a, p.b), 1.0 + p.a + 0.5 * p.b) << p.a << "," << p.b;
        EXPECT_EQ(view.getDistance(p.b, p.a), 1.0 + p.a + 0.5 * p.b) << p.b << "," << p.a;
    }
#endif
}

}  // namespace
