#include "BUILD.h"
#include "RDistMatrix.h"
#include "ThreadPool.h"

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using tavlin_test::CountingDistMatrix;
using tavlin_test::greedyViolation;
using tavlin_test::randomGridDistances;
using tavlin_test::randomPlaneDistances;

using Ids = std::vector<int>;

Ids allObjects(int n) {
    Ids ids(static_cast<std::size_t>(n));
    std::iota(ids.begin(), ids.end(), 0);
    return ids;
}

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Objects 0 ... 5 at 0, 1, 2, 10, 11 and 30 on a line.
class BuildOnSixPoints : public ::testing::Test {
protected:
    const std::vector<double> d = lineDistances({0, 1, 2, 10, 11, 30});
    RDistMatrix view{6, d};
    BUILD build{&view};
};

TEST_F(BuildOnSixPoints, ChoosesGreedilyWithTiesToTheEarliestObject) {
    // First medoid: objects 2 and 3 both total 48; third: 3 and 4 both give 4;
    // fourth: 0 and 1 both give 2; fifth: 1 and 4 both give 1.
    struct Case {
        int k;
        Ids expected;
    };
    const Case cases[] = {
        {-1, {2}},
        {0, {2}},
        {1, {2}},
        {2, {2, 5}},
        {3, {2, 5, 3}},
        {6, {2, 5, 3, 0, 1, 4}},
        {7, {}},  // more medoids than objects
        {100, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build.run(allObjects(6), c.k), c.expected) << "k = " << c.k;
    }
    // Nothing is kept between calls.
    EXPECT_EQ(build.run(allObjects(6), 3), (Ids{2, 5, 3}));
}

TEST_F(BuildOnSixPoints, TiesGoToTheEarliestPositionInIds) {
    // The same objects listed backwards: object 3 now comes before object 2
    // in the first tie, and the arrays are still indexed by object.
    EXPECT_EQ(build.run({5, 4, 3, 2, 1, 0}, 3), (Ids{3, 1, 5}));
}

TEST_F(BuildOnSixPoints, ReadsEveryPairOncePerStep) {
    CountingDistMatrix counting(view, 6);
    BUILD counted(&counting);
    EXPECT_EQ(counted.run(allObjects(6), 4), (Ids{2, 5, 3, 0}));
    // n^2 for the first medoid, then n (n - m) with m medoids chosen.
    EXPECT_EQ(counting.reads, 36 + 6 * 5 + 6 * 4 + 6 * 3);
    EXPECT_EQ(counting.outOfRange, 0);
}

TEST(BUILD, FewObjects) {
    const std::vector<double> none;
    RDistMatrix one(1, none);
    BUILD build1(&one);
    EXPECT_EQ(build1.run({0}, 0), (Ids{0}));
    EXPECT_EQ(build1.run({0}, 1), (Ids{0}));
    EXPECT_EQ(build1.run({0}, 2), (Ids{}));

    RDistMatrix zero(0, none);
    BUILD build0(&zero);
    for (const int k : {0, 1, 2}) {
        EXPECT_EQ(build0.run({}, k), (Ids{})) << "k = " << k;
    }
}

TEST(BUILD, DuplicateOfAMedoidIsChosenOnlyWhenNothingLowersTheTotalMore) {
    // Objects at 0, 10, 0 and 1: object 2 duplicates object 0. Object 0 wins
    // the three-way tie of totals 11; after 1 is chosen, object 3 lowers the
    // total and the duplicate does not, although it comes earlier.
    const std::vector<double> d = lineDistances({0, 10, 0, 1});
    RDistMatrix view(4, d);
    BUILD build(&view);
    EXPECT_EQ(build.run(allObjects(4), 3), (Ids{0, 1, 3}));
    EXPECT_EQ(build.run(allObjects(4), 4), (Ids{0, 1, 3, 2}));
}

TEST(BUILD, InfiniteDistanceInALaterStepCountsTheCurrentNearestDistance) {
    // The six points with d(0, 5) infinite: objects 0 and 5 cannot be the
    // first medoid, but 5 still wins the second step, as object 0 keeps its
    // distance 2 to medoid 2 there.
    std::vector<double> d = lineDistances({0, 1, 2, 10, 11, 30});
    d[4] = inf;  // the pair (0, 5)
    RDistMatrix view(6, d);
    BUILD build(&view);
    EXPECT_EQ(build.run(allObjects(6), 3), (Ids{2, 5, 3}));
}

TEST(BUILD, TotalsThatAreNotFiniteNeverWin) {
    // Every total of the first selection infinite or NaN: no medoid at all.
    for (const double bad : {inf, nan}) {
        const std::vector<double> d = {bad};
        RDistMatrix view(2, d);
        BUILD build(&view);
        EXPECT_EQ(build.run(allObjects(2), 1), (Ids{})) << bad;
        EXPECT_EQ(build.run(allObjects(2), 2), (Ids{})) << bad;
    }

    // d(0, 1) NaN: object 2 is the only finite first total. In the second
    // step both remaining candidates total NaN, so the result is empty and
    // the first medoid is dropped.
    const std::vector<double> d = {nan, 5.0, 1.0};
    RDistMatrix view(3, d);
    BUILD build(&view);
    EXPECT_EQ(build.run(allObjects(3), 1), (Ids{2}));
    EXPECT_EQ(build.run(allObjects(3), 2), (Ids{}));
}

TEST(BUILD, EachStepTakesACandidateWithTheSmallestNewTotal) {
    // Random points in the plane: every choice is checked against the new
    // totals of all other candidates, computed from scratch.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        for (int n = 1; n <= 12; ++n) {
            const std::vector<double> d = randomPlaneDistances(n, seed * 100 + n);
            RDistMatrix view(n, d);
            BUILD build(&view);
            const Ids medoids = build.run(allObjects(n), n);
            ASSERT_EQ(static_cast<int>(medoids.size()), n) << "seed " << seed << ", n " << n;

            EXPECT_EQ(greedyViolation(view, n, medoids), "") << "seed " << seed << ", n " << n;
            // A prefix of the greedy order for every smaller k.
            for (int k = 1; k < n; ++k) {
                EXPECT_EQ(build.run(allObjects(n), k), Ids(medoids.begin(), medoids.begin() + k));
            }
        }
    }
}

TEST(BUILD, WeightedStepsTakeTheSmallestWeightedTotalOnEveryPath) {
    // With case weights each step's winner has the smallest weighted total
    // (the earliest among equal ones), from scratch; the pass over the
    // layout, the generic path and the pass on a pool's threads agree.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        for (const int n : {1, 5, 12, 40, 600}) {
            const std::vector<double> d = randomPlaneDistances(n, seed * 100 + n);
            RDistMatrix view(n, d);
            std::vector<double> w(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                w[i] = static_cast<double>((i * 7 + seed) % 5) * 0.5;
            }
            const int k = std::min(n, 6);
            BUILD build(&view);
            build.setWeights(w.data());
            const Ids medoids = build.run(allObjects(n), k);
            ASSERT_EQ(static_cast<int>(medoids.size()), k) << "seed " << seed << ", n " << n;
            std::vector<double> nearest(static_cast<std::size_t>(n), DBL_MAX);
            for (int step = 0; step < k; ++step) {
                double best = DBL_MAX;
                int bestId = -1;
                for (int c = 0; c < n; ++c) {
                    if (std::find(medoids.begin(), medoids.begin() + step, c) !=
                        medoids.begin() + step) {
                        continue;
                    }
                    double total = 0.0;
                    for (int j = 0; j < n; ++j) {
                        const double dj = j == c ? 0.0 : view.getDistance(c, j);
                        total += w[j] * (step == 0 ? dj : std::min(nearest[j], dj));
                    }
                    if (total < best) {
                        best = total;
                        bestId = c;
                    }
                }
                EXPECT_EQ(medoids[step], bestId) << "seed " << seed << ", n " << n << ", step "
                                                 << step;
                for (int j = 0; j < n; ++j) {
                    const double dj = j == medoids[step] ? 0.0 : view.getDistance(medoids[step], j);
                    nearest[j] = std::min(nearest[j], dj);
                }
            }
            tavlin_test::ForwardingDistMatrix forwarding(view);
            BUILD generic(&forwarding);
            generic.setWeights(w.data());
            EXPECT_EQ(generic.run(allObjects(n), k), medoids) << "seed " << seed << ", n " << n;
            ThreadPool pool(3, nullptr);
            BUILD threaded(&view);
            threaded.setPool(&pool);
            threaded.setWeights(w.data());
            EXPECT_EQ(threaded.run(allObjects(n), k), medoids) << "seed " << seed << ", n " << n;
        }
    }
}

// The parallel step on strips of rows that do not divide n, with pieces that
// do not divide the rows above a strip, on distances with many ties (the
// grid) and without: every thread count gives the medoids of the calling
// thread alone, ties taken either way. n is large enough for a pass to ask
// for all 16 threads.
TEST(BUILD, EveryThreadCountGivesTheMedoidsOfOneThread) {
    struct Case {
        int n;
        bool grid;
    };
    for (const Case c : {Case{1000, true}, Case{2301, false}, Case{2301, true}}) {
        const std::vector<double> d = c.grid ? randomGridDistances(c.n, static_cast<unsigned>(c.n))
                                             : randomPlaneDistances(c.n, static_cast<unsigned>(c.n));
        RDistMatrix view(c.n, d);
        for (const bool last : {false, true}) {
            BUILD alone(&view);
            alone.setLastOnTies(last);
            const Ids expected = alone.run(allObjects(c.n), 12);
            ASSERT_EQ(expected.size(), 12u);
            for (const int threads : {2, 3, 16}) {
                ThreadPool pool(threads, nullptr);
                BUILD build(&view);
                build.setPool(&pool);
                build.setLastOnTies(last);
                EXPECT_EQ(build.run(allObjects(c.n), 12), expected)
                    << "n " << c.n << (c.grid ? " grid" : " plane") << ", last on ties " << last
                    << ", threads " << threads;
            }
        }
    }
}

}  // namespace
