#include "BUILD.h"
#include "BuildPass.h"
#include "RDistMatrix.h"
#include "ThreadPool.h"

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The distances of the cases: random points in the plane with every 11th
// distance -0 (sums that depend on their order, zeros of both signs), the
// integer distances of a 4-by-4 grid (ties everywhere, duplicates), and the
// plane with some infinite distances and one NaN.
enum class Kind { Plane, Grid, NotFinite };

const char* name(Kind kind) {
    return kind == Kind::Plane ? "plane" : (kind == Kind::Grid ? "grid" : "not finite");
}

struct Fixture {
    std::vector<double> d;
    std::vector<double> nearest;  // a later step's nearest distances
    std::vector<double> weights;
};

Fixture fixture(Kind kind, int n) {
    const unsigned seed = static_cast<unsigned>(n);
    Fixture f;
    f.d = kind == Kind::Grid ? tavlin_test::randomGridDistances(n, seed)
                             : tavlin_test::randomPlaneDistances(n, seed);
    for (std::size_t i = 0; i < f.d.size(); ++i) {
        if (kind != Kind::Grid && i % 11 == 5) {
            f.d[i] = -0.0;
        }
        if (kind == Kind::NotFinite && i % 37 == 3) {
            f.d[i] = inf;
        }
    }
    if (kind == Kind::NotFinite && f.d.size() > 7) {
        f.d[f.d.size() / 2] = nan;
    }
    const RDistMatrix view(n, f.d);
    std::mt19937 rng(seed + 1);
    for (int j = 0; j < n; ++j) {
        // Zeros of both signs, values equal to a distance of the same
        // object (ties of the smaller of the two), and others.
        const double v[] = {0.0, -0.0, view.getDistance(j, (j + 1) % n),
                            kind == Kind::Grid ? static_cast<double>(rng() % 4)
                                               : 1.5 * tavlin_test::uniform01(rng)};
        f.nearest.push_back(v[j % 4]);
        // Weights 0, 0.3, 0.6, 0.9 and 1.2: none but 0 a power of two.
        f.weights.push_back(0.3 * ((j * 7) % 5));
    }
    if (kind == Kind::NotFinite && n > 2) {
        f.nearest[2] = inf;
    }
    return f;
}

// Candidate c's total as the plain loop sums it: the terms of the objects
// 0 ... n-1 in that order.
std::vector<double> plainTotals(const RDistMatrix& view, bool first, const double* nearest,
                                const double* weights) {
    const int n = view.size();
    std::vector<double> totals(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        double total = 0.0;
        for (int j = 0; j < n; ++j) {
            const double d = view.getDistance(c, j);
            const double t = first ? d : (nearest[j] < d ? nearest[j] : d);
            total += weights != nullptr ? weights[j] * t : t;
        }
        totals[c] = total;
    }
    return totals;
}

// The first candidate whose totals differ in a bit (any NaN equals any
// other), or -1.
int firstDifference(const std::vector<double>& a, const std::vector<double>& b) {
    for (std::size_t c = 0; c < a.size(); ++c) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, &a[c], sizeof x);
        std::memcpy(&y, &b[c], sizeof y);
        if (std::isnan(a[c]) ? !std::isnan(b[c]) : x != y) {
            return static_cast<int>(c);
        }
    }
    return -1;
}

// Sizes with every remainder the pass has: odd and even column counts, rows
// left over by its blocks of rows and by the strips, strips of the threads'
// pass that do not divide n, and enough rows for it to ask for 3 threads.
const int SIZES[] = {1, 2, 3, 9, 16, 17, 130, 257, 999, 1500};

TEST(BuildPass, EveryTotalIsThatOfThePlainLoopBitForBit) {
    ThreadPool two(2, nullptr);
    ThreadPool three(3, nullptr);
    for (const Kind kind : {Kind::Plane, Kind::Grid, Kind::NotFinite}) {
        for (const int n : SIZES) {
            const Fixture f = fixture(kind, n);
            const RDistMatrix view(n, f.d);
            for (const bool first : {true, false}) {
                for (const bool weighted : {false, true}) {
                    const double* w = weighted ? f.weights.data() : nullptr;
                    const std::vector<double> expected =
                        plainTotals(view, first, f.nearest.data(), w);
                    const BuildPass pass(view, first, f.nearest.data(), w);
                    const std::string what = std::string(name(kind)) + ", n " + std::to_string(n) +
                                             (first ? ", first step" : ", later step") +
                                             (weighted ? ", weighted" : "");
                    std::vector<double> totals(static_cast<std::size_t>(n), 1.0);
                    pass.run(totals.data(), nullptr);
                    EXPECT_EQ(firstDifference(totals, expected), -1) << what << ", calling thread";
                    for (ThreadPool* pool : {&two, &three}) {
                        std::fill(totals.begin(), totals.end(), 1.0);
                        pass.run(totals.data(), *pool);
                        EXPECT_EQ(firstDifference(totals, expected), -1)
                            << what << ", " << pool->size() << " threads";
                    }
                }
            }
        }
    }
}

// BUILD on a view, on 1, 2 and 3 threads, against its plain loop (a view it
// cannot read directly), weighted and not, on the same distances.
TEST(BUILD, EveryThreadCountGivesTheMedoidsOfThePlainLoop) {
    ThreadPool two(2, nullptr);
    ThreadPool three(3, nullptr);
    for (const Kind kind : {Kind::Plane, Kind::Grid, Kind::NotFinite}) {
        for (const int n : SIZES) {
            if (n > 1000) {
                continue;  // the plain loop takes k n^2 calls of a virtual function
            }
            const Fixture f = fixture(kind, n);
            RDistMatrix view(n, f.d);
            std::vector<int> all(static_cast<std::size_t>(n));
            std::iota(all.begin(), all.end(), 0);
            const int k = std::min(n, 8);
            for (const bool weighted : {false, true}) {
                const double* w = weighted ? f.weights.data() : nullptr;
                tavlin_test::ForwardingDistMatrix forwarding(view);
                BUILD plain(&forwarding);
                plain.setWeights(w);
                const std::vector<int> expected = plain.run(all, k);
                for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &two, &three}) {
                    BUILD build(&view);
                    build.setWeights(w);
                    build.setPool(pool);
                    EXPECT_EQ(build.run(all, k), expected)
                        << name(kind) << ", n " << n << (weighted ? ", weighted" : "") << ", "
                        << (pool != nullptr ? pool->size() : 1) << " threads";
                }
            }
        }
    }
}

}  // namespace
