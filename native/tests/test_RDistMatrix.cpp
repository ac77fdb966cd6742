#include "LAB.h"
#include "RDistMatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numeric>
#include <random>
#include <set>
#include <utility>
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

// ---- Positions beyond 32 bits ------------------------------------------------
//
// The view's positions and lengths for n far above 46341 (where n(n-1) no
// longer fits in 32 bits), against a 128-bit count of the pairs before a pair
// written another way: row r < a of the layout holds the n-1-r pairs (r, .),
// so a*(n-1) - a(a-1)/2 pairs come before row a. No distances are allocated.

using Wide = __int128;

Wide wideLength(Wide n) { return n * (n - 1) / 2; }

Wide widePosition(Wide n, Wide a, Wide b) { return a * (n - 1) - a * (a - 1) / 2 + (b - a - 1); }

const int LARGE_COUNTS[] = {46341, 46342, 65536, 100000, 2000000};

TEST(RDistMatrixPositions, LengthAndTheFirstAndLastPairs) {
    for (const int n : LARGE_COUNTS) {
        const std::int64_t length = RDistMatrix::length(n);
        EXPECT_EQ(Wide{length}, wideLength(n)) << n;
        EXPECT_EQ(RDistMatrix::position(n, 0, 1), 0) << n;
        EXPECT_EQ(RDistMatrix::position(n, 0, n - 1), n - 2) << n;
        EXPECT_EQ(RDistMatrix::position(n, 1, 2), n - 1) << n;
        EXPECT_EQ(RDistMatrix::position(n, n - 2, n - 1), length - 1) << n;
        EXPECT_EQ(RDistMatrix::position(n, n - 3, n - 1), length - 2) << n;
        EXPECT_EQ(RDistMatrix::position(n, n - 3, n - 2), length - 3) << n;
    }
    EXPECT_EQ(RDistMatrix::length(2000000), std::int64_t{1999999000000});
    EXPECT_EQ(RDistMatrix::length(1), 0);
    EXPECT_EQ(RDistMatrix::length(0), 0);
    EXPECT_EQ(RDistMatrix::length(2), 1);
}

// The pair at position p, found without the view's formula: the last row
// that starts at or before p, then the offset within it.
std::pair<int, int> pairAt(int n, Wide p) {
    int low = 0;
    int high = n - 2;
    while (low < high) {
        const int mid = low + (high - low + 1) / 2;
        if (widePosition(n, mid, mid + 1) <= p) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return {low, static_cast<int>(low + 1 + (p - widePosition(n, low, low + 1)))};
}

// Walks runs of 3000 pairs in R `dist` order (down the columns of the lower
// triangle: (a, a+1), ..., (a, n-1), then (a+1, a+2)) from 100 pairs before
// the end of rows near the start, the middle and the end, and from 1000
// pairs before the positions 2^31 and 2^32: each pair is one position after
// the one before it.
TEST(RDistMatrixPositions, ConsecutivePairsHaveConsecutivePositions) {
    for (const int n : LARGE_COUNTS) {
        const double dummy = 0.0;
        const RDistMatrix view(n, &dummy);  // never read
        std::vector<std::pair<int, int>> starts;
        for (const int row : {0, 1, n / 3, n / 2, n - 40}) {
            starts.emplace_back(row, std::max(row + 1, n - 100));
        }
        for (const Wide target : {Wide{1} << 31, Wide{1} << 32}) {
            if (target < wideLength(n)) {
                starts.push_back(pairAt(n, target - 1000));
            }
        }
        for (auto [a, b] : starts) {
            std::int64_t previous = RDistMatrix::position(n, a, b) - 1;
            for (int step = 0; step < 3000 && a < n - 1; ++step) {
                const std::int64_t p = RDistMatrix::position(n, a, b);
                ASSERT_EQ(p, previous + 1) << "n " << n << ", pair " << a << "," << b;
                ASSERT_EQ(Wide{p}, widePosition(n, a, b)) << "n " << n << ", pair " << a << "," << b;
                ASSERT_EQ(view.rowOffset(a) + b, p) << "n " << n << ", pair " << a << "," << b;
                ASSERT_EQ(pairAt(n, p), std::make_pair(a, b)) << "n " << n << ", position " << p;
                previous = p;
                if (++b == n) {
                    ++a;
                    b = a + 1;
                }
            }
        }
    }
}

TEST(RDistMatrixPositions, RandomPairsAgreeWithTheWideCount) {
    std::mt19937 rng(46342u);
    for (const int n : LARGE_COUNTS) {
        const double dummy = 0.0;
        const RDistMatrix view(n, &dummy);
        for (int i = 0; i < 20000; ++i) {
            int a = static_cast<int>(rng() % static_cast<unsigned>(n));
            int b = static_cast<int>(rng() % static_cast<unsigned>(n));
            if (a == b) {
                continue;
            }
            if (a > b) {
                std::swap(a, b);
            }
            const std::int64_t p = RDistMatrix::position(n, a, b);
            ASSERT_EQ(Wide{p}, widePosition(n, a, b)) << "n " << n << ", pair " << a << "," << b;
            ASSERT_EQ(view.rowOffset(a) + b, p) << "n " << n << ", pair " << a << "," << b;
            ASSERT_GE(p, 0);
            ASSERT_LT(p, RDistMatrix::length(n));
        }
    }
}

// Distances of points on a line computed when asked, |x_i - x_j|, so that n
// can be far beyond what could be stored. Counts the reads and whether any
// lay outside 0 ... n-1, and keeps the first `logged` of them.
class ComputedDistances : public DistMatrix {
public:
    ComputedDistances(std::vector<double> x, std::size_t logged) : x(std::move(x)), logged(logged) {}

    double getDistance(int i, int j) const override {
        ++reads;
        const int n = static_cast<int>(x.size());
        if (i < 0 || j < 0 || i >= n || j >= n) {
            ++outOfRange;
            return 0.0;
        }
        highest = std::max(highest, std::max(i, j));
        if (log.size() < logged) {
            log.emplace_back(i, j);
        }
        return std::fabs(x[i] - x[j]);
    }

    const std::vector<double> x;
    const std::size_t logged;
    mutable std::int64_t reads = 0;
    mutable std::int64_t outOfRange = 0;
    mutable int highest = -1;
    mutable std::vector<std::pair<int, int>> log;
};

// A point per object, scrambled so that neighbours in number are not
// neighbours on the line.
double scrambled(int i) {
    const std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u;
    return static_cast<double>(h >> 8) / 16777216.0;
}

// LAB reads O(k s^2) distances, s = 10 + ceil(sqrt(n)), so it runs on
// n = 100000 objects whose distances could not be stored.
TEST(RDistMatrixPositions, LabOnOneHundredThousandComputedObjects) {
    const int n = 100000;
    const int k = 5;
    const int s = LAB::sampleSize(n);
    ASSERT_EQ(s, 327);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        x[i] = scrambled(i);
    }
    std::vector<int> all(static_cast<std::size_t>(n));
    std::iota(all.begin(), all.end(), 0);

    ComputedDistances computed(x, static_cast<std::size_t>(s) * s);
    LAB lab(&computed, 11);
    const std::vector<int> medoids = lab.run(all, k);
    ASSERT_EQ(medoids.size(), static_cast<std::size_t>(k));
    EXPECT_EQ(std::set<int>(medoids.begin(), medoids.end()).size(), static_cast<std::size_t>(k));
    for (const int m : medoids) {
        EXPECT_GE(m, 0);
        EXPECT_LT(m, n);
    }
    EXPECT_EQ(computed.outOfRange, 0);
    EXPECT_GT(computed.highest, 65536);  // the samples reach the high objects
    // A step reads the sample's pairs and, once, its nearest distances.
    EXPECT_LE(computed.reads, std::int64_t{k} * (std::int64_t{s} * s + std::int64_t{s} * k));

    // The first step reads the sample against itself, candidate by candidate:
    // its winner is the candidate with the smallest sum, the first among equals.
    ASSERT_EQ(computed.log.size(), static_cast<std::size_t>(s) * s);
    double best = DBL_MAX;
    int first = -1;
    for (int i = 0; i < s; ++i) {
        double total = 0.0;
        const int candidate = computed.log[static_cast<std::size_t>(i) * s].first;
        for (int j = 0; j < s; ++j) {
            const std::pair<int, int>& read = computed.log[static_cast<std::size_t>(i) * s + j];
            ASSERT_EQ(read.first, candidate);
            ASSERT_EQ(read.second, computed.log[static_cast<std::size_t>(j) * s].first);
            total += std::fabs(x[read.first] - x[read.second]);
        }
        if (best > total) {
            best = total;
            first = candidate;
        }
    }
    EXPECT_EQ(medoids[0], first);

    // The same seed, the same medoids.
    ComputedDistances again(x, 0);
    EXPECT_EQ(LAB(&again, 11).run(all, k), medoids);

    // Objects renumbered by a permutation, with the list of objects in the
    // permuted order: position p of the list is the object perm[p] at x[p],
    // so every step samples the same positions and chooses the renumbered
    // medoids.
    std::vector<int> perm(static_cast<std::size_t>(n));
    std::vector<double> moved(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) {
        perm[p] = static_cast<int>((static_cast<std::int64_t>(p) * 69997 + 12345) % n);
        moved[perm[p]] = x[p];
    }
    ASSERT_EQ(std::set<int>(perm.begin(), perm.end()).size(), static_cast<std::size_t>(n));
    ComputedDistances renumbered(moved, 0);
    std::vector<int> expected;
    for (const int m : medoids) {
        expected.push_back(perm[m]);
    }
    EXPECT_EQ(LAB(&renumbered, 11).run(perm, k), expected);
    EXPECT_EQ(renumbered.outOfRange, 0);
}

}  // namespace
