#include "BUILD.h"
#include "LAB.h"
#include "RDistMatrix.h"
#include "ThreadPool.h"

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

using tavlin_test::CountingDistMatrix;
using tavlin_test::greedyViolation;
using tavlin_test::randomPlaneDistances;

using Ids = std::vector<int>;

const double nan = std::numeric_limits<double>::quiet_NaN();

Ids allObjects(int n) {
    Ids ids(static_cast<std::size_t>(n));
    std::iota(ids.begin(), ids.end(), 0);
    return ids;
}

bool isPermutationOfAll(Ids v, int n) {
    std::sort(v.begin(), v.end());
    return v == allObjects(n);
}

// Objects 0 ... 5 at 0, 1, 2, 10, 11 and 30 on a line; with n = 6 every
// sample holds all objects not yet chosen, and the seed decides the ties.
TEST(LAB, SixPointsOnALine) {
    const std::vector<double> d = lineDistances({0, 1, 2, 10, 11, 30});
    RDistMatrix view(6, d);
    struct Case {
        int seed, k;
        Ids expected;
    };
    const Case cases[] = {
        {1, 3, {2, 5, 4}},
        {1, 6, {2, 5, 4, 0, 1, 3}},
        {1, 7, {2, 5, 4, 0, 1, 3}},  // k > n: every object, fewer than k
        {0, 3, {2, 5, 3}},
        {0, 6, {2, 5, 3, 1, 0, 4}},
        {-1, 1, {3}},
        {-1, 3, {3, 1, 5}},
        {42, 6, {2, 5, 3, 0, 4, 1}},
        // k = 0 and negative k: one medoid, as k = 1.
        {1, 0, {2}},
        {1, 1, {2}},
        {-1, 0, {3}},
        {-1, -5, {3}},
    };
    for (const Case& c : cases) {
        LAB lab(&view, c.seed);
        EXPECT_EQ(lab.run(allObjects(6), c.k), c.expected) << "seed " << c.seed << ", k " << c.k;
    }
}

TEST(LAB, FewObjects) {
    const std::vector<double> none;
    RDistMatrix one(1, none);
    RDistMatrix zero(0, none);
    for (const int k : {-1, 0, 1, 2, 5}) {
        LAB lab(&one, 7);
        EXPECT_EQ(lab.run({0}, k), Ids{0}) << "k " << k;
        LAB empty(&zero, 7);
        EXPECT_EQ(empty.run({}, k), Ids{}) << "k " << k;
    }
}

TEST(LAB, SampleSize) {
    struct Case {
        int from, to, size;
    };
    const Case cases[] = {
        {0, 0, 0},       {1, 14, -1},      {15, 16, 14},     {17, 25, 15},
        {26, 36, 16},    {100, 100, 20},   {1000, 1000, 42}, {10000, 10000, 110},
    };
    for (const Case& c : cases) {
        for (int n = c.from; n <= c.to; ++n) {
            EXPECT_EQ(LAB::sampleSize(n), c.size < 0 ? n : c.size) << "n " << n;
        }
    }
}

TEST(LAB, ShuffleWithSeedZeroRotatesTheSample) {
    // Every draw of the all-zero generator is 0: the entry at position 0
    // moves to position ssize - 1, positions 1 ... ssize - 1 move down one.
    const std::vector<double> none;
    RDistMatrix view(0, none);
    LAB lab(&view, 0);
    Ids list = allObjects(8);
    lab.shuffle(list, 4, 8);
    EXPECT_EQ(list, (Ids{1, 2, 3, 0, 4, 5, 6, 7}));
    // A sample larger than `end` is cut to it; positions from `end` on stay.
    lab.shuffle(list, 10, 3);
    EXPECT_EQ(list, (Ids{2, 3, 1, 0, 4, 5, 6, 7}));
}

TEST(LAB, ShuffleDrawsOncePerPositionButTheLast) {
    const std::vector<double> none;
    RDistMatrix view(0, none);
    for (int seed = 1; seed <= 30; ++seed) {
        LAB lab(&view, seed);
        LAB reference(&view, seed);
        // ssize 1 (or less, or end 1) makes no draw.
        Ids untouched = allObjects(5);
        lab.shuffle(untouched, 1, 5);
        lab.shuffle(untouched, 0, 5);
        lab.shuffle(untouched, 5, 1);
        EXPECT_EQ(untouched, allObjects(5));

        // 5 positions out of 12: each of positions 0 ... 3 gets an entry from
        // behind it, never its own; positions 12 ... 15 are never touched.
        Ids list = allObjects(16);
        lab.shuffle(list, 5, 12);
        EXPECT_TRUE(isPermutationOfAll(list, 16));
        for (int p = 0; p < 4; ++p) {
            EXPECT_NE(list[p], p) << "seed " << seed;
        }
        for (int p = 12; p < 16; ++p) {
            EXPECT_EQ(list[p], p) << "seed " << seed;
        }

        // The same draws as a fresh generator that made exactly four.
        Ids same = allObjects(16);
        reference.shuffle(same, 5, 12);
        EXPECT_EQ(same, list);
        Ids a = allObjects(9), b = allObjects(9);
        lab.shuffle(a, 9, 9);
        reference.shuffle(b, 9, 9);
        EXPECT_EQ(a, b) << "seed " << seed;
    }
}

TEST(LAB, MinimumDistanceIsCachedUntilItIsTheMarker) {
    const std::vector<double> d = lineDistances({0, 1, 2, 10, 11, 30});
    RDistMatrix view(6, d);
    const LAB lab(&view, 1);
    const double marker = LAB::NOT_COMPUTED;
    EXPECT_EQ(marker, DBL_MIN);

    std::vector<double> nearest(6, marker);
    EXPECT_EQ(lab.getMinDist(4, {0, 5, 1}, nearest), 10.0);
    EXPECT_EQ(nearest[4], 10.0);
    // A cached value is returned without looking at the medoids.
    EXPECT_EQ(lab.getMinDist(4, {3}, nearest), 10.0);
    nearest[2] = nan;
    EXPECT_TRUE(std::isnan(lab.getMinDist(2, {0}, nearest)));
    nearest[2] = 0.0;
    EXPECT_EQ(lab.getMinDist(2, {5}, nearest), 0.0);
    // No medoids: the largest finite double, cached.
    EXPECT_EQ(lab.getMinDist(3, {}, nearest), DBL_MAX);
    EXPECT_EQ(nearest[3], DBL_MAX);

    // Distances that are not finite never replace the running minimum.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> odd = {inf, nan, 4.0};
    RDistMatrix oddView(3, odd);
    const LAB oddLab(&oddView, 1);
    std::vector<double> n3(3, marker);
    EXPECT_EQ(oddLab.getMinDist(0, {1}, n3), DBL_MAX);
    n3[0] = marker;
    EXPECT_EQ(oddLab.getMinDist(0, {1, 2, 0}, n3), 0.0);
    EXPECT_EQ(oddLab.getMinDist(2, {1, 0}, n3), 4.0);  // NaN after 4
}

TEST(LAB, ObjectOnAMedoidIsLeftOutOfLaterTotals) {
    // Object 1 duplicates object 0 and lies at a NaN distance from object 2.
    // Once 0 is chosen, LAB skips object 1 in every total, so candidate 2
    // keeps a finite total and wins; BUILD counts the NaN and takes 3.
    const std::vector<double> d = {0.0, 11.0, 3.0, nan, 20.0, 5.0};
    RDistMatrix view(4, d);
    BUILD build(&view);
    EXPECT_EQ(build.run(allObjects(4), 2), (Ids{0, 3}));
    for (const int seed : {0, 1, -1, 42}) {
        LAB lab(&view, seed);
        EXPECT_EQ(lab.run(allObjects(4), 2), (Ids{0, 2})) << "seed " << seed;
        LAB all(&view, seed);
        EXPECT_EQ(all.run(allObjects(4), 4), (Ids{0, 2, 3, 1})) << "seed " << seed;
    }
}

TEST(LAB, StepWithoutACandidateReturnsTheMedoidsSoFar) {
    // d(0, 1) = 1, d(0, 2) = 1, d(1, 2) NaN: object 0 is the only finite first
    // total; the second step finds only NaN totals. BUILD drops everything.
    const std::vector<double> d = {1.0, 1.0, nan};
    RDistMatrix view(3, d);
    LAB lab(&view, 1);
    EXPECT_EQ(lab.run(allObjects(3), 3), Ids{0});
    BUILD build(&view);
    EXPECT_EQ(build.run(allObjects(3), 3), Ids{});

    // No finite total in the first sample at all: no medoids.
    const std::vector<double> bad(3, nan);
    RDistMatrix badView(3, bad);
    LAB none(&badView, 1);
    EXPECT_EQ(none.run(allObjects(3), 2), Ids{});
}

TEST(LAB, SmallInputsChooseGreedilyOverAllRemainingObjects) {
    // Up to 14 objects every sample holds all objects not yet chosen, so each
    // step takes an object with the smallest new total over all objects, as
    // BUILD does; only ties may go another way.
    for (unsigned pointSeed = 1; pointSeed <= 4; ++pointSeed) {
        for (int n = 1; n <= 14; ++n) {
            const std::vector<double> d = randomPlaneDistances(n, pointSeed * 1000 + n);
            RDistMatrix view(n, d);
            for (const int seed : {0, 1, -1, 42, 123456789}) {
                const std::string where = "points " + std::to_string(pointSeed) + ", n " +
                                          std::to_string(n) + ", seed " + std::to_string(seed);
                LAB lab(&view, seed);
                const Ids medoids = lab.run(allObjects(n), n);
                EXPECT_TRUE(isPermutationOfAll(medoids, n)) << where;
                EXPECT_EQ(greedyViolation(view, n, medoids), "") << where;
                // Fewer medoids are a prefix; more than n give all of them.
                for (const int k : {1, n / 2, n + 3}) {
                    LAB again(&view, seed);
                    const Ids part = again.run(allObjects(n), k);
                    const std::size_t size = std::min<std::size_t>(std::max(k, 1), n);
                    EXPECT_EQ(part, Ids(medoids.begin(), medoids.begin() + size)) << where << ", k " << k;
                }
            }
        }
    }
}

class LabOnManyPoints : public ::testing::Test {
protected:
    static constexpr int n = 300;
    static constexpr int s = 28;  // 10 + ceil(sqrt(300))
    const std::vector<double> d = randomPlaneDistances(n, 2024);
    RDistMatrix view{n, d};
};

TEST_F(LabOnManyPoints, ChoosesDistinctObjectsReadingOnlySampledPairs) {
    ASSERT_EQ(LAB::sampleSize(n), s);
    CountingDistMatrix counting(view, n);
    for (const int k : {1, 2, 10, 40}) {
        counting.reads = 0;
        LAB lab(&counting, 5);
        const Ids medoids = lab.run(allObjects(n), k);
        ASSERT_EQ(static_cast<int>(medoids.size()), k);
        Ids sorted = medoids;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "k " << k;
        EXPECT_TRUE(sorted.front() >= 0 && sorted.back() < n) << "k " << k;
        EXPECT_EQ(counting.outOfRange, 0);

        // Each step reads at most s^2 sample pairs plus, for sampled objects
        // whose nearest distance is not cached, one read per chosen medoid.
        std::int64_t bound = std::int64_t{s} * s;
        for (int m = 1; m < k; ++m) {
            bound += std::int64_t{s} * s + std::int64_t{s} * m;
        }
        EXPECT_LE(counting.reads, bound) << "k " << k;
        EXPECT_GE(counting.reads, std::int64_t{s} * s * k) << "k " << k;
    }
}

TEST_F(LabOnManyPoints, SameSeedGivesTheSameMedoids) {
    LAB lab(&view, 99);
    const Ids first = lab.run(allObjects(n), 10);
    LAB fresh(&view, 99);
    EXPECT_EQ(fresh.run(allObjects(n), 10), first);
    LAB other(&view, 100);
    EXPECT_NE(other.run(allObjects(n), 10), first);
    // A second run on the same object goes on with the random stream.
    EXPECT_NE(lab.run(allObjects(n), 10), first);
}

TEST(LAB, SecondRunContinuesTheRandomStream) {
    // The first step draws s - 1 numbers, each later one min(s, end) - 1,
    // where s never grows again: for n = 17, s is 15 while 16 objects remain
    // (although 10 + ceil(sqrt(16)) is 14), then 15, 14, 13.
    struct Case {
        int n, k, draws;
    };
    const Case cases[] = {
        {300, 10, 27 * 10},
        {17, 5, 14 + 14 + 14 + 13 + 12},
        {17, 17, 14 + 14 + 14 + 13 + 12 + 11 + 10 + 9 + 8 + 7 + 6 + 5 + 4 + 3 + 2 + 1 + 0},
    };
    for (const Case& c : cases) {
        const std::vector<double> d = randomPlaneDistances(c.n, 77);
        RDistMatrix view(c.n, d);
        for (const int seed : {3, -8}) {
            LAB lab(&view, seed);
            lab.run(allObjects(c.n), c.k);
            const Ids second = lab.run(allObjects(c.n), c.k);

            // A fresh generator advanced by as many draws gives the second run.
            LAB advanced(&view, seed);
            Ids scratch = allObjects(c.draws + 1);
            advanced.shuffle(scratch, c.draws + 1, c.draws + 1);
            EXPECT_EQ(advanced.run(allObjects(c.n), c.k), second)
                << "n " << c.n << ", k " << c.k << ", seed " << seed;
        }
    }
}

}  // namespace

// A sample of 10 + ceil(sqrt(n)) = 83 at n = 5300 is the smallest that sums
// its candidates on the pool (in chunks of 8, the last one short). On the
// grid most totals tie and, once its 16 points are medoids, every object
// lies on one; with weights the terms change, not the order of the sums.
TEST(LAB, OnAPoolEveryThreadCountChoosesTheSequentialMedoids) {
    constexpr int n = 5300;
    ASSERT_EQ(LAB::sampleSize(n), 83);
    std::vector<double> weights(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        weights[static_cast<std::size_t>(i)] = 1.0 + (i % 3) * 0.25;
    }
    for (const bool grid : {true, false}) {
        const std::vector<double> d = grid ? tavlin_test::randomGridDistances(n, 11)
                                           : randomPlaneDistances(n, 12);
        RDistMatrix view(n, d);
        for (const bool weighted : {false, true}) {
            for (const int seed : {1, 7}) {
                LAB plain(&view, seed);
                plain.setWeights(weighted ? weights.data() : nullptr);
                const Ids expected = plain.run(allObjects(n), 20);
                for (const int threads : {2, 3, 16}) {
                    ThreadPool pool(threads, nullptr);
                    LAB pooled(&view, seed);
                    pooled.setPool(&pool);
                    pooled.setWeights(weighted ? weights.data() : nullptr);
                    EXPECT_EQ(pooled.run(allObjects(n), 20), expected)
                        << (grid ? "grid" : "plane") << (weighted ? ", weighted" : "")
                        << ", seed " << seed << ", threads " << threads;
                }
            }
        }
    }
}
