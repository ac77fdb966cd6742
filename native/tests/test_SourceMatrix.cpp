// Tests of the search without a stored matrix: the engine on a source of
// dissimilarities computed from the data (SourceMatrix, TileScan,
// SourceBuild) gives the stored run's result to the bit for every start,
// weights and thread count, on sizes past one tile strip; the float
// triangle holds the rounded values and hands out tiles that agree with its
// pairs; the check pass names the first undefined pair as fill() does.

#include "DataDissimilarity.h"
#include "Engine.h"
#include "FloatDistances.h"
#include "RDistMatrix.h"
#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Compares representations, so 0.0 and -0.0 count as different while a NaN equals its own copy; ==
// would answer both the other way.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// n rows of `columns` values around three centres, some missing.
std::vector<double> mixture(int n, int columns, unsigned seed, double missing) {
    // One generator feeds both distributions, so the draw order fixes the data: the same arguments
    // give the same matrix, and an added or removed draw changes every value after it.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(n) * columns);
    for (int c = 0; c < columns; ++c) {
        for (int i = 0; i < n; ++i) {
            // Row i sits near 0, 4 or 8 in every column, by i % 3, with unit noise.
            const double v = 4.0 * (i % 3) + noise(rng);
            // Stored column by column: row i of column c is at c * n + i. Column 0 is exempt from
            // missing values, so any two rows share at least one variable and every pair has a
            // defined distance. With missing at 0.0 nothing is dropped, since u is never below
            // zero.
            x[static_cast<std::size_t>(c) * n + i] = (c > 0 && u(rng) < missing) ? NaN : v;
        }
    }
    return x;
}

struct Case {
    const char* name;
    DataDissimilarity::Metric metric;
    double power;
    int n;
    double missing;
};

// Runs the same request on either input: a null source selects the stored vector, otherwise the
// distances come from the source. The request is copied, so the caller can reuse one base for both
// runs; it holds only pointers to the data, which must outlive the call.
EngineResult run(const EngineRequest& base, const DistanceSource* source,
                 const std::vector<double>& stored) {
    EngineRequest r = base;
    if (source != nullptr) {
        r.source = source;
        r.sourceTotal = 1.0;
    } else {
        r.rdist = stored.data();
        r.length = stored.size();
    }
    return runEngine(r, nullptr);
}

}  // namespace

TEST(SourceMatrix, EngineOnComputedDistancesIsTheStoredRunToTheBit) {
    const Case cases[] = {
        {"euclidean, n = 1100 (two strips)", DataDissimilarity::Metric::Euclidean, 2.0, 1100, 0.0},
        {"manhattan with missing values", DataDissimilarity::Metric::Manhattan, 2.0, 300, 0.05},
        {"minkowski p = 3 with missing values", DataDissimilarity::Metric::Minkowski, 3.0, 301,
         0.05},
    };
    for (const Case& c : cases) {
        const std::vector<double> x = mixture(c.n, 4, 29, c.missing);
        const DataDissimilarity data(x.data(), c.n, 4, c.metric, c.power);
        std::vector<double> stored(static_cast<std::size_t>(RDistMatrix::length(c.n)));
        {
            // The block ends the pool once the triangle is filled; the engine runs below get their
            // thread count through the request instead.
            ThreadPool pool(2, nullptr);
            data.fill(stored.data(), pool);
        }
        std::vector<double> weights(static_cast<std::size_t>(c.n));
        for (int i = 0; i < c.n; ++i) {
            // Weights cycle through 0.25, 0.50, ..., 1.75 with period 7, all exact in binary.
            weights[static_cast<std::size_t>(i)] = 0.25 * (1 + i % 7);
        }
        for (const char* init : {"LAB", "BUILD", "given"}) {
            for (const int threads : {1, 2, 4}) {
                for (const bool weighted : {false, true}) {
                    EngineRequest r;
                    r.n = c.n;
                    r.k = 5;
                    r.threads = threads;
                    r.seed = 3;
                    r.init = init;
                    // The pointer is wrapped in a string because == on two char pointers would
                    // compare addresses. The list needs k = 5 distinct objects, all below the
                    // smallest n of 300.
                    if (std::string(init) == "given") {
                        r.medoids = {0, 1, 2, 10, 20};
                    }
                    r.weights = weighted ? weights.data() : nullptr;
                    const EngineResult a = run(r, nullptr, stored);
                    const EngineResult b = run(r, &data, stored);
                    SCOPED_TRACE(std::string(c.name) + ", " + init + ", threads " +
                                 std::to_string(threads) + (weighted ? ", weighted" : ""));
                    EXPECT_EQ(a.medoids, b.medoids);
                    EXPECT_EQ(a.assignment, b.assignment);
                    EXPECT_TRUE(sameBits(a.cost, b.cost));
                    EXPECT_TRUE(sameBits(a.total, b.total));
                    EXPECT_TRUE(sameBits(a.initialCost, b.initialCost));
                    // Equal counts show that both runs took equally long paths, which the same
                    // final medoids alone would not.
                    EXPECT_EQ(a.iterations, b.iterations);
                    EXPECT_EQ(a.swaps, b.swaps);
                }
            }
        }
    }
}

TEST(SourceMatrix, ClassicSearchFromBuildKeepsTheLatestTie) {
    // Whole numbers: many equal totals.
    const int n = 120;
    std::vector<double> x(static_cast<std::size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        // The points fall on a 4 by 3 grid that repeats every 12 objects, so each place holds ten
        // coincident points: objects 7 and 19 are both at (3, 1). Manhattan distances are then
        // whole numbers, and totals tie exactly rather than nearly.
        x[static_cast<std::size_t>(i)] = i % 4;
        x[static_cast<std::size_t>(n + i)] = (i / 4) % 3;
    }
    const DataDissimilarity data(x.data(), n, 2, DataDissimilarity::Metric::Manhattan);
    std::vector<double> stored(static_cast<std::size_t>(RDistMatrix::length(n)));
    ThreadPool pool(1, nullptr);
    data.fill(stored.data(), pool);
    // A constant weight of 2 takes the weighted path but keeps every sum whole, so the ties
    // survive.
    std::vector<double> weights(static_cast<std::size_t>(n), 2.0);
    EngineRequest r;
    r.n = n;
    r.k = 3;
    r.init = "BUILD";
    r.classic = true;
    r.weights = weights.data();
    const EngineResult a = run(r, nullptr, stored);
    const EngineResult b = run(r, &data, stored);
    EXPECT_EQ(a.medoids, b.medoids);
    EXPECT_EQ(a.assignment, b.assignment);
    EXPECT_TRUE(sameBits(a.total, b.total));
}

TEST(FloatDistances, HoldsTheRoundedValuesAndTilesAgreeWithPairs) {
    const int n = 70;
    const std::vector<double> x = mixture(n, 3, 5, 0.0);
    const DataDissimilarity data(x.data(), n, 3, DataDissimilarity::Metric::Euclidean);
    std::vector<double> stored(static_cast<std::size_t>(RDistMatrix::length(n)));
    ThreadPool pool(2, nullptr);
    data.fill(stored.data(), pool);
    const FloatDistances floats(data, pool);
    const RDistMatrix view(n, stored.data());
    ASSERT_EQ(floats.size(), n);
    std::vector<double> tile(static_cast<std::size_t>(n) * 20);
    // Asks for rows 10 to 29 against all columns, with n values from one row to the next. The
    // range crosses the diagonal, so zeros and both orders of a pair are covered. Pair (12, 5)
    // lands at 2 * 70 + 5 = 145.
    floats.tile(10, 30, 0, n, tile.data(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // Narrowing to float does the rounding; widening back is exact, so plain equality is
            // the right test.
            const double expected = static_cast<double>(static_cast<float>(view.getDistance(i, j)));
            EXPECT_EQ(floats.distance(i, j), expected);
            if (i >= 10 && i < 30) {
                EXPECT_EQ(tile[static_cast<std::size_t>(i - 10) * n + j], expected);
            }
        }
    }
}

TEST(SourceMatrix, CheckPassNamesTheFirstUndefinedPairAsFillDoes) {
    // Rows 3 and 7 (0-based) share no variable; so do 3 and 9.
    const int n = 12;
    std::vector<double> x(static_cast<std::size_t>(n) * 2, 1.0);
    // Row 3 keeps only column 1, rows 7 and 9 only column 0. Rows 7 and 9 still share a variable,
    // so row 3 is in both undefined pairs, and (3, 7) comes first in `dist` order.
    x[3] = NaN;
    x[static_cast<std::size_t>(n) + 7] = NaN;
    x[static_cast<std::size_t>(n) + 9] = NaN;
    const DataDissimilarity data(x.data(), n, 2, DataDissimilarity::Metric::Euclidean);
    // With three threads another pair may be met first, yet the reported one must not depend on
    // timing.
    for (const int threads : {1, 3}) {
        ThreadPool pool(threads, nullptr);
        try {
            data.total(pool);
            // Reached only if total() returns normally.
            FAIL() << "no error";
        } catch (const UndefinedDistance& e) {
            EXPECT_EQ(e.row(), 3);
            EXPECT_EQ(e.other(), 7);
        }
        // Building the float triangle from the same data must fail too; here just the exception
        // type is checked.
        EXPECT_THROW(FloatDistances(data, pool), UndefinedDistance);
    }
}

TEST(SourceMatrix, ManyMedoidsMergeTheirChunksInOrder) {
    // k = 130: three blocks per chunk of the tiled scan.
    const int n = 1100;
    const std::vector<double> x = mixture(n, 3, 41, 0.0);
    const DataDissimilarity data(x.data(), n, 3, DataDissimilarity::Metric::Manhattan);
    std::vector<double> stored(static_cast<std::size_t>(RDistMatrix::length(n)));
    {
        ThreadPool pool(2, nullptr);
        data.fill(stored.data(), pool);
    }
    for (const int threads : {1, 3}) {
        // No start or weights are set, so the request's defaults apply to both runs, with the seed
        // fixed at 11.
        EngineRequest r;
        r.n = n;
        r.k = 130;
        r.threads = threads;
        r.seed = 11;
        const EngineResult a = run(r, nullptr, stored);
        const EngineResult b = run(r, &data, stored);
        EXPECT_EQ(a.medoids, b.medoids);
        EXPECT_EQ(a.assignment, b.assignment);
        EXPECT_TRUE(sameBits(a.total, b.total));
        EXPECT_EQ(a.iterations, b.iterations);
    }
}
