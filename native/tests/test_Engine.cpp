// Tests of runEngine(): on every thread count it gives runReference()'s
// medoids, assignment and carried cost to the bit (and from 8192 objects on,
// where the passes over all objects run on the threads too, each such pass
// gives the sequential state); it refuses what it cannot run with a message
// naming the argument; it starts from the caller's medoids when given, with
// or without swaps; and where the carried cost drifts away from the true
// total (distances of very different magnitudes) it resumes the search from
// the true total and ends at a local optimum.

#include "BUILD.h"
#include "ReferenceDriver.h"
#include "Engine.h"
#include "FastPAM.h"
#include "FixedMedoids.h"
#include "LAB.h"
#include "RDistMatrix.h"
#include "ThreadPool.h"

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tavlin_test::condensedDistances;
using tavlin_test::randomGridDistances;
using tavlin_test::randomPlaneDistances;
using tavlin_test::uniform01;

const int THREAD_COUNTS[] = {1, 2, 3, 7, 16};

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Distances of n objects that take only the values 0, 1 and 2: ties
// everywhere, and duplicates of every object.
std::vector<double> fewValueDistances(int n, unsigned seed) {
    std::mt19937 rng(seed);
    return condensedDistances(n, [&](int, int) { return static_cast<double>(rng() % 3); });
}

// Manhattan distances of n random points in [0, 1/3)^2, written row by row
// into storage of exactly their size: quick to make for thousands of
// objects. The coordinates use every bit of the mantissa (uniform01 alone
// has 32), so that sums of distances round and their order shows.
std::vector<double> manhattanDistances(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<double> x(static_cast<std::size_t>(n));
    std::vector<double> y(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        x[i] = uniform01(rng) / 3.0;
        y[i] = uniform01(rng) / 3.0;
    }
    std::vector<double> d(static_cast<std::size_t>(RDistMatrix::length(n)));
    double* p = d.data();
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            *p++ = std::fabs(x[a] - x[b]) + std::fabs(y[a] - y[b]);
        }
    }
    return d;
}

// Distances drawn from {0, 1, 1e16}: a carried cost that adds and subtracts
// changes of 1e16 loses the ones and twos of the true total.
std::vector<double> mixedMagnitudes(int n, unsigned seed) {
    std::mt19937 rng(seed);
    const double values[] = {0.0, 1.0, 1e16};
    return condensedDistances(n, [&](int, int) { return values[rng() % 3]; });
}

// Points in [0, 1) on a line, of which `outliers` lie 1e15, 2e15, ... away.
std::vector<double> outlierDistances(int n, int outliers, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) {
        v = uniform01(rng);
    }
    for (int i = 0; i < outliers; ++i) {
        x[static_cast<std::size_t>(i * (n / outliers))] += 1e15 * (1 + i);
    }
    return condensedDistances(n, [&](int a, int b) { return std::fabs(x[a] - x[b]); });
}

enum class Kind { Plane, Grid, FewValues, Zero };

const char* name(Kind kind) {
    switch (kind) {
    case Kind::Plane: return "plane";
    case Kind::Grid: return "grid";
    case Kind::FewValues: return "few values";
    case Kind::Zero: return "zero";
    }
    return "?";
}

std::vector<double> makeDistances(Kind kind, int n, unsigned seed) {
    switch (kind) {
    case Kind::Plane: return randomPlaneDistances(n, seed);
    case Kind::Grid: return randomGridDistances(n, seed);
    case Kind::FewValues: return fewValueDistances(n, seed);
    case Kind::Zero: return std::vector<double>(static_cast<std::size_t>(RDistMatrix::length(n)), 0.0);
    }
    return {};
}

EngineRequest request(const std::vector<double>& d, int n, int k) {
    EngineRequest r;
    r.rdist = d.data();
    r.length = d.size();
    r.n = n;
    r.k = k;
    return r;
}

// Every object's distance to its assigned medoid, summed in object order.
double assignedSum(const DistMatrix& dm, const std::vector<int>& medoids,
                   const std::vector<int>& assignment) {
    double total = 0.0;
    for (std::size_t o = 0; o < assignment.size(); ++o) {
        total += dm.getDistance(static_cast<int>(o), medoids[assignment[o] - 1]);
    }
    return total;
}

// Each object's nearest medoid, the lowest position among equals (1-based).
std::vector<int> nearestAssignment(const DistMatrix& dm, int n, const std::vector<int>& medoids) {
    std::vector<int> a(static_cast<std::size_t>(n));
    for (int o = 0; o < n; ++o) {
        double best = DBL_MAX;
        for (std::size_t j = 0; j < medoids.size(); ++j) {
            const double d = dm.getDistance(o, medoids[j]);
            if (d < best) {
                best = d;
                a[o] = static_cast<int>(j) + 1;
            }
        }
    }
    return a;
}

// The first single swap (medoid position, object) that lowers the total by
// more than a relative 1e-12, every total from scratch; "" when none does.
std::string improvingSwap(const DistMatrix& dm, int n, const std::vector<int>& medoids) {
    const double total = tavlin_test::totalCost(dm, n, medoids);
    for (std::size_t j = 0; j < medoids.size(); ++j) {
        for (int h = 0; h < n; ++h) {
            if (std::find(medoids.begin(), medoids.end(), h) != medoids.end()) {
                continue;
            }
            std::vector<int> swapped = medoids;
            swapped[j] = h;
            const double other = tavlin_test::totalCost(dm, n, swapped);
            if (other < total - 1e-12 * total) {
                return "object " + std::to_string(h) + " into position " + std::to_string(j) +
                       " lowers " + std::to_string(total) + " to " + std::to_string(other);
            }
        }
    }
    return "";
}

void expectSameClustering(const EngineResult& e, const ReferenceResult& r, const std::string& what) {
    EXPECT_EQ(e.medoids, r.medoids) << what;
    EXPECT_EQ(e.assignment, r.assignment) << what;
    EXPECT_TRUE(sameBits(e.cost, r.cost)) << what << ": cost " << e.cost << " against " << r.cost;
}

void expectSameEngine(const EngineResult& e, const EngineResult& f, const std::string& what) {
    EXPECT_EQ(e.medoids, f.medoids) << what;
    EXPECT_EQ(e.assignment, f.assignment) << what;
    EXPECT_TRUE(sameBits(e.cost, f.cost)) << what << ": cost " << e.cost << " against " << f.cost;
    EXPECT_TRUE(sameBits(e.total, f.total)) << what;
    EXPECT_TRUE(sameBits(e.initialCost, f.initialCost)) << what;
    EXPECT_EQ(e.iterations, f.iterations) << what;
    EXPECT_EQ(e.swaps, f.swaps) << what;
    EXPECT_EQ(e.resumes, f.resumes) << what;
    EXPECT_EQ(e.converged, f.converged) << what;
}

// What every result of a valid request satisfies: each object is with one
// of its nearest medoids (which one, among equals, depends on the swaps
// made), `total` is the sum of the assignment in object order, and the
// iteration limit holds.
void expectConsistent(const EngineResult& e, const RDistMatrix& view, int n, int maxiter,
                      const std::string& what) {
    ASSERT_EQ(e.assignment.size(), static_cast<std::size_t>(n)) << what;
    EXPECT_TRUE(sameBits(e.total, assignedSum(view, e.medoids, e.assignment))) << what;
    for (int o = 0; o < n; ++o) {
        const int a = e.assignment[o];
        ASSERT_GE(a, 1) << what;
        ASSERT_LE(a, static_cast<int>(e.medoids.size())) << what;
        const double own = view.getDistance(o, e.medoids[a - 1]);
        for (const int m : e.medoids) {
            EXPECT_LE(own, view.getDistance(o, m)) << what << ": object " << o;
        }
    }
    if (maxiter > 0) {
        EXPECT_LE(e.iterations, maxiter) << what;
    }
    // A search that ran and stopped before the limit stopped for want of a swap.
    if (e.iterations > 0 && (maxiter <= 0 || e.iterations < maxiter)) {
        EXPECT_TRUE(e.converged) << what;
    }
}

struct Case {
    Kind kind;
    int n;
    int k;
    const char* init;
    int seed;
    double fasttol;
    int maxiter;

    std::string describe() const {
        return std::string(name(kind)) + " n=" + std::to_string(n) + " k=" + std::to_string(k) +
               " " + init + " seed=" + std::to_string(seed) + " fasttol=" + std::to_string(fasttol) +
               " maxiter=" + std::to_string(maxiter);
    }
};

// Sizes on both sides of the sweep/blocked switch (k <= (n-1)/16 sweeps:
// k = 1 at n = 17, 6 at 100, 16 at 257, 43 at 703), n not a multiple of the
// scan's block of 16 but for one, and k up to n.
const Case CASES[] = {
    {Kind::Plane, 1, 1, "BUILD", 1, 1.0, 0},
    {Kind::Plane, 2, 1, "LAB", 3, 1.0, 0},
    {Kind::Grid, 2, 2, "BUILD", 1, 0.0, 0},
    {Kind::Zero, 5, 2, "LAB", 0, 1.0, 0},
    {Kind::Zero, 40, 3, "BUILD", 1, 0.5, 0},
    {Kind::Grid, 17, 1, "BUILD", 1, 1.0, 0},
    {Kind::Grid, 17, 2, "LAB", -7, 0.0, 0},
    {Kind::FewValues, 20, 19, "LAB", 5, 1.0, 0},
    {Kind::FewValues, 20, 20, "BUILD", 1, 1.0, 0},
    {Kind::FewValues, 61, 9, "LAB", 42, -0.5, 0},
    {Kind::Plane, 100, 6, "LAB", 1, 1.0, 0},
    {Kind::Plane, 100, 7, "BUILD", 1, 0.0, 0},
    {Kind::Grid, 100, 6, "BUILD", 1, 0.5, 1},
    {Kind::Grid, 100, 7, "LAB", 42, -0.5, 2},
    {Kind::Zero, 100, 7, "LAB", 5, 1.0, 0},
    {Kind::Plane, 256, 15, "LAB", 2147483647, 1.0, 2},
    {Kind::Grid, 257, 16, "LAB", 11, 1.0, 0},
    {Kind::Grid, 257, 17, "BUILD", 1, -0.5, 0},
    {Kind::Plane, 257, 16, "BUILD", 1, 0.5, 2},
    {Kind::Plane, 257, 17, "LAB", -3, 0.0, 1},
    {Kind::FewValues, 300, 40, "LAB", 9, 0.5, 0},
    {Kind::Plane, 703, 43, "LAB", 7, 1.0, 0},
    {Kind::Grid, 703, 44, "BUILD", 1, 0.5, 0},
    {Kind::Plane, 703, 5, "LAB", 2, 0.0, 0},
};

// The initializer's medoids, chosen without a pool.
std::vector<int> startingMedoids(RDistMatrix& view, int n, int k, const std::string& init, int seed) {
    std::vector<int> all(static_cast<std::size_t>(n));
    std::iota(all.begin(), all.end(), 0);
    if (init == "BUILD") {
        return BUILD(&view).run(all, k);
    }
    return LAB(&view, seed).run(all, k);
}

TEST(Engine, EveryThreadCountGivesTheReferenceDriversResultBitForBit) {
    for (const Case& c : CASES) {
        const std::vector<double> d = makeDistances(c.kind, c.n, static_cast<unsigned>(c.n * 31 + c.k));
        RDistMatrix view(c.n, d);
        const ReferenceResult ref =
            runReference(d.data(), d.size(), c.n, c.k, c.maxiter, c.init, c.fasttol, c.seed);
        const std::vector<int> start = startingMedoids(view, c.n, c.k, c.init, c.seed);
        const double startCost = tavlin_test::totalCost(view, c.n, start);
        for (const int threads : THREAD_COUNTS) {
            const std::string what = c.describe() + " threads=" + std::to_string(threads);
            EngineRequest r = request(d, c.n, c.k);
            r.init = c.init;
            r.seed = c.seed;
            r.fasttol = c.fasttol;
            r.maxiter = c.maxiter;
            r.threads = threads;
            const EngineResult e = runEngine(r, nullptr);
            // Ordinary distances never drift far enough to resume.
            EXPECT_EQ(e.resumes, 0) << what;
            expectSameClustering(e, ref, what);
            expectConsistent(e, view, c.n, c.maxiter, what);
            EXPECT_NEAR(e.cost, e.total, 1e-9 * e.total) << what;
            EXPECT_TRUE(sameBits(e.initialCost, startCost)) << what;
            EXPECT_LE(e.total, e.initialCost) << what;

            // Without swaps: the initializer's medoids as they are.
            r.doSwap = false;
            const EngineResult s = runEngine(r, nullptr);
            EXPECT_EQ(s.medoids, start) << what;
            EXPECT_EQ(s.iterations, 0) << what;
            EXPECT_EQ(s.swaps, 0) << what;
            EXPECT_TRUE(sameBits(s.initialCost, startCost)) << what;
            EXPECT_TRUE(sameBits(s.cost, startCost)) << what;
            EXPECT_TRUE(sameBits(s.total, startCost)) << what;
            expectConsistent(s, view, c.n, 0, what);
        }
    }
}

// n >= 8192, where the assignment pass, the swap update and the recomputed
// change of a later swap run on the pool too; n = 8203 is not a multiple of
// the chunks of 2048 objects nor of the scan's blocks. The distances are made
// once for the tests of this fixture.
class EngineOnManyObjects : public ::testing::Test {
protected:
    static constexpr int N = 8203;

    static void SetUpTestSuite() { d = new std::vector<double>(manhattanDistances(N, 8203u)); }
    static void TearDownTestSuite() {
        delete d;
        d = nullptr;
    }

    static std::vector<double>* d;
};

std::vector<double>* EngineOnManyObjects::d = nullptr;

// Whole runs: one iteration with k = 4 from LAB (seed 4) makes three swaps,
// so that each of those passes runs.
TEST_F(EngineOnManyObjects, WholeRunsGiveTheReferenceResult) {
    const RDistMatrix view(N, *d);
    const ReferenceResult ref = runReference(d->data(), d->size(), N, 4, 1, "LAB", 1.0, 4);
    EngineRequest r = request(*d, N, 4);
    r.maxiter = 1;
    r.seed = 4;
    for (const int threads : {3, 16}) {
        r.threads = threads;
        const EngineResult e = runEngine(r, nullptr);
        const std::string what = "threads=" + std::to_string(threads);
        EXPECT_GE(e.swaps, 2) << what;  // a recomputed change for the later ones
        EXPECT_EQ(e.resumes, 0) << what;
        expectSameClustering(e, ref, what);
        EXPECT_TRUE(sameBits(e.total, assignedSum(view, e.medoids, e.assignment))) << what;
    }
    // Given medoids and no swaps: the parallel assignment pass alone.
    r.medoids = {8202, 0, 4100, 2047, 2048};
    r.k = 5;
    r.doSwap = false;
    r.threads = 7;
    const EngineResult fixed = runEngine(r, nullptr);
    EXPECT_EQ(fixed.medoids, r.medoids);
    EXPECT_EQ(fixed.assignment, nearestAssignment(view, N, r.medoids));
    EXPECT_TRUE(sameBits(fixed.total, tavlin_test::totalCost(view, N, r.medoids)));
    EXPECT_TRUE(sameBits(fixed.initialCost, fixed.total));
}

// The passes one by one, on a search with a pool and one without, from the
// same state: the same words, cached distances and changes, to the bit. A
// whole run can hide a changed last bit of a recomputed change (the carried
// cost, many times larger, rounds it away); the change itself cannot.
TEST_F(EngineOnManyObjects, EachParallelPassGivesTheSequentialState) {
    RDistMatrix view(N, *d);
    const std::vector<int> start = {8202, 0, 4100, 2047, 2048};
    const int k = static_cast<int>(start.size());
    FixedMedoids init(start);
    FastPAM plain(N, &view, &init, k, 0, 1.0, std::vector<int>());
    FastPAM pooled(N, &view, &init, k, 0, 1.0, std::vector<int>());
    ThreadPool pool(3, nullptr);
    pooled.setPool(&pool);
    for (FastPAM* search : {&plain, &pooled}) {
        search->setSearch(false, 0);
        search->run();  // sizes the state
    }
    std::vector<int> plainMedoids = start;
    std::vector<int> pooledMedoids = start;
    EXPECT_TRUE(sameBits(pooled.assignToNearestCluster(pooledMedoids),
                         plain.assignToNearestCluster(plainMedoids)));
    ASSERT_EQ(pooled.getAssignement(), plain.getAssignement());

    // Candidates on both sides of the chunk boundaries, and the last object.
    const int candidates[] = {2049, 6143, 6144, 1, 8201, 4099, 3000};
    for (int round = 0; round < 7; ++round) {
        const int h = candidates[round];
        const std::string what = "round " + std::to_string(round) + ", candidate " + std::to_string(h);
        for (int m = 0; m < k; ++m) {
            const double a = pooled.computeReassignmentCost(h, m);
            const double b = plain.computeReassignmentCost(h, m);
            EXPECT_TRUE(sameBits(a, b)) << what << ", position " << m << ": " << a << " against " << b;
        }
        pooled.updateAssignment(pooledMedoids, h, round % k);
        plain.updateAssignment(plainMedoids, h, round % k);
        ASSERT_EQ(pooledMedoids, plainMedoids) << what;
        EXPECT_EQ(pooled.getAssignement(), plain.getAssignement()) << what;
        EXPECT_TRUE(sameBits(pooled.recomputedCost(), plain.recomputedCost())) << what;
    }
}

// ---- Refusals ---------------------------------------------------------------

struct Refusal {
    const char* what;
    std::function<void(EngineRequest&, std::vector<double>&)> change;
    std::vector<std::string> message;  // parts the message must hold
};

TEST(Engine, RefusesWhatItCannotRunNamingTheArgument) {
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double INF = std::numeric_limits<double>::infinity();
    // n = 500: 124750 distances, two of the check's chunks of 65536.
    const int n = 500;
    const Refusal refusals[] = {
        {"n = 0", [](EngineRequest& r, std::vector<double>&) { r.n = 0; }, {"`n`", "0"}},
        {"n = -3", [](EngineRequest& r, std::vector<double>&) { r.n = -3; }, {"`n`", "-3"}},
        {"too few distances",
         [](EngineRequest& r, std::vector<double>&) { r.length -= 1; },
         {"`rdist`", "124750", "124749"}},
        {"no distances",
         [](EngineRequest& r, std::vector<double>&) { r.rdist = nullptr; },
         {"`rdist`"}},
        {"too few distances, named",
         [](EngineRequest& r, std::vector<double>&) {
             r.length = 3;
             r.what = "`x`";
         },
         {"`x`", "124750", " 3."}},
        {"n(n-1)/2 above 2^32",
         [](EngineRequest& r, std::vector<double>&) { r.n = 100000; },
         {"`rdist`", "4999950000"}},
        {"k = 0", [](EngineRequest& r, std::vector<double>&) { r.k = 0; }, {"`k`", "500", "0"}},
        {"k = -1", [](EngineRequest& r, std::vector<double>&) { r.k = -1; }, {"`k`", "-1"}},
        {"k = n + 1", [](EngineRequest& r, std::vector<double>&) { r.k = 501; }, {"`k`", "501"}},
        {"threads = 0", [](EngineRequest& r, std::vector<double>&) { r.threads = 0; }, {"`threads`", "0"}},
        {"threads = -2",
         [](EngineRequest& r, std::vector<double>&) { r.threads = -2; },
         {"`threads`", "-2"}},
        {"medoids: too few",
         [](EngineRequest& r, std::vector<double>&) { r.medoids = {1, 2}; },
         {"`medoids`", "3", "2"}},
        {"medoids: too many",
         [](EngineRequest& r, std::vector<double>&) { r.medoids = {1, 2, 3, 4}; },
         {"`medoids`", "4"}},
        {"medoids: twice",
         [](EngineRequest& r, std::vector<double>&) { r.medoids = {7, 9, 7}; },
         {"`medoids`", "8"}},
        {"medoids: negative",
         [](EngineRequest& r, std::vector<double>&) { r.medoids = {0, -1, 2}; },
         {"`medoids`"}},
        {"medoids: n",
         [](EngineRequest& r, std::vector<double>&) { r.medoids = {0, 1, 500}; },
         {"`medoids`", "501"}},
        {"NaN", [=](EngineRequest&, std::vector<double>& d) { d[0] = NaN; }, {"`rdist`", "element 1 ", "NaN"}},
        {"negative",
         [](EngineRequest&, std::vector<double>& d) { d[77] = -0.5; },
         {"`rdist`", "element 78 ", "negative"}},
        {"infinite",
         [=](EngineRequest&, std::vector<double>& d) { d.back() = INF; },
         {"`rdist`", "element 124750 ", "infinite"}},
        {"largest double",
         [](EngineRequest&, std::vector<double>& d) { d[65536] = DBL_MAX; },
         {"`rdist`", "element 65537 ", "infinite or too large"}},
        // The first bad value wins, whichever chunk holds it and whichever
        // thread checks it.
        {"two bad values in the second chunk",
         [=](EngineRequest& r, std::vector<double>& d) {
             d[100000] = -1.0;
             d[70000] = NaN;
             r.threads = 7;
         },
         {"element 70001 ", "NaN"}},
        {"bad values in both chunks",
         [=](EngineRequest& r, std::vector<double>& d) {
             d[100000] = NaN;
             d[65535] = -2.0;
             r.threads = 2;
         },
         {"element 65536 ", "negative"}},
        {"named distances",
         [=](EngineRequest& r, std::vector<double>& d) {
             d[5] = NaN;
             r.what = "`dissimilarities`";
         },
         {"`dissimilarities`", "element 6 "}},
        {"sum too large",
         [](EngineRequest& r, std::vector<double>& d) {
             // Each chunk's sum stays below a quarter of DBL_MAX, the total
             // does not (and does not overflow either).
             std::fill(d.begin(), d.end(), DBL_MAX / 400000);
             r.threads = 3;
         },
         {"`rdist`", "add up to"}},
    };
    const std::vector<double> good = randomPlaneDistances(n, 1u);
    for (const Refusal& refusal : refusals) {
        std::vector<double> d = good;
        EngineRequest r = request(d, n, 3);
        refusal.change(r, d);
        try {
            runEngine(r, nullptr);
            ADD_FAILURE() << refusal.what << ": accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            for (const std::string& part : refusal.message) {
                EXPECT_NE(message.find(part), std::string::npos)
                    << refusal.what << ": \"" << message << "\" lacks \"" << part << "\"";
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << refusal.what << ": threw " << e.what();
        }
    }
}

// The largest accepted values and sums, and the smallest refused ones.
TEST(Engine, LimitsOfTheDistancesAndTheirSum) {
    const double quarter = DBL_MAX / 4;
    struct Limit {
        std::vector<double> d;
        int n;
        bool accepted;
    };
    const Limit limits[] = {
        {{std::nextafter(quarter, 0.0)}, 2, true},
        {{quarter}, 2, false},
        {{quarter / 2, quarter / 2}, 2, true},  // the second value lies beyond n(n-1)/2
        {{quarter / 2, quarter / 2, 0.0}, 3, false},
        {{quarter / 2, quarter / 4, quarter / 4}, 3, false},
        {{quarter / 4, quarter / 4, quarter / 4}, 3, true},
        {{DBL_MAX}, 2, false},
        {{0.0, 0.0, 0.0}, 3, true},
        {{5e-324, 0.0, 1e-300}, 3, true},
        {{-0.0, 0.0, 0.0}, 3, true},
        {{0.0, -5e-324, 0.0}, 3, false},
    };
    for (const Limit& l : limits) {
        EngineRequest r = request(l.d, l.n, 1);
        const std::string what = "n=" + std::to_string(l.n) + " first " + std::to_string(l.d[0]);
        if (l.accepted) {
            EXPECT_NO_THROW(runEngine(r, nullptr)) << what;
        } else {
            EXPECT_THROW(runEngine(r, nullptr), std::invalid_argument) << what;
        }
    }
}

// k above 32768 with n above it: refused before a single distance is read,
// so the distances here are address space that is never touched.
TEST(EngineLimits, KAboveTheLargestNumberOfMedoids) {
    const int n = 32770;
    const std::size_t length = static_cast<std::size_t>(RDistMatrix::length(n));
    void* p = mmap(nullptr, length * sizeof(double), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) {
        GTEST_SKIP() << "cannot reserve " << length << " distances of address space";
    }
    EngineRequest r;
    r.rdist = static_cast<const double*>(p);
    r.length = length;
    r.n = n;
    for (const int k : {32769, 32770}) {
        r.k = k;
        try {
            runEngine(r, nullptr);
            ADD_FAILURE() << "k = " << k << " accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("`k`"), std::string::npos) << message;
            EXPECT_NE(message.find("32768"), std::string::npos) << message;
            EXPECT_NE(message.find(std::to_string(k)), std::string::npos) << message;
        }
    }
    munmap(p, length * sizeof(double));
}

// ---- Starting medoids --------------------------------------------------------

struct Start {
    Kind kind;
    int n;
    std::vector<int> medoids;
    int maxiter;
    double fasttol;
};

const Start STARTS[] = {
    {Kind::Plane, 1, {0}, 0, 1.0},
    {Kind::Plane, 2, {1}, 0, 1.0},
    {Kind::Grid, 3, {2, 0, 1}, 0, 1.0},
    {Kind::Grid, 40, {39, 3, 17}, 0, 1.0},
    {Kind::FewValues, 61, {60, 59, 0, 1, 30}, 0, 0.5},
    {Kind::Plane, 300, {299, 17, 3, 250}, 0, 1.0},
    {Kind::Plane, 300, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}, 1, 0.0},
    {Kind::Grid, 300, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 0, -0.5},
    {Kind::Zero, 50, {49, 48}, 0, 1.0},
};

std::string describe(const Start& s) {
    std::string m;
    for (const int v : s.medoids) {
        m += (m.empty() ? "" : ",") + std::to_string(v);
    }
    return std::string(name(s.kind)) + " n=" + std::to_string(s.n) + " medoids={" + m +
           "} maxiter=" + std::to_string(s.maxiter);
}

TEST(Engine, WithoutSwapsTheGivenMedoidsAreTheResult) {
    for (const Start& s : STARTS) {
        const std::vector<double> d = makeDistances(s.kind, s.n, static_cast<unsigned>(s.n + 1));
        const RDistMatrix view(s.n, d);
        const int k = static_cast<int>(s.medoids.size());
        const double scratch = tavlin_test::totalCost(view, s.n, s.medoids);
        for (const int threads : THREAD_COUNTS) {
            const std::string what = describe(s) + " threads=" + std::to_string(threads);
            EngineRequest r = request(d, s.n, k);
            r.medoids = s.medoids;
            r.doSwap = false;
            r.threads = threads;
            r.maxiter = s.maxiter;
            const EngineResult e = runEngine(r, nullptr);
            EXPECT_EQ(e.medoids, s.medoids) << what;
            EXPECT_EQ(e.assignment, nearestAssignment(view, s.n, s.medoids)) << what;
            EXPECT_TRUE(sameBits(e.total, scratch)) << what << ": " << e.total << " against " << scratch;
            EXPECT_TRUE(sameBits(e.initialCost, scratch)) << what;
            EXPECT_TRUE(sameBits(e.cost, scratch)) << what;
            EXPECT_EQ(e.iterations, 0) << what;
            EXPECT_EQ(e.swaps, 0) << what;
        }
    }
}

TEST(Engine, WithSwapsTheGivenMedoidsStartTheSearch) {
    for (const Start& s : STARTS) {
        const std::vector<double> d = makeDistances(s.kind, s.n, static_cast<unsigned>(s.n + 2));
        RDistMatrix view(s.n, d);
        const int k = static_cast<int>(s.medoids.size());
        FixedMedoids start(s.medoids);
        FastPAM search(s.n, &view, &start, k, s.maxiter, s.fasttol, std::vector<int>());
        const double cost = search.run();
        for (const int threads : THREAD_COUNTS) {
            const std::string what = describe(s) + " threads=" + std::to_string(threads);
            EngineRequest r = request(d, s.n, k);
            r.medoids = s.medoids;
            r.threads = threads;
            r.maxiter = s.maxiter;
            r.fasttol = s.fasttol;
            // The initializer is not asked when medoids are given.
            r.init = threads % 2 == 0 ? "BUILD" : "LAB";
            const EngineResult e = runEngine(r, nullptr);
            EXPECT_EQ(e.medoids, search.getMedoids()) << what;
            EXPECT_EQ(e.assignment, search.getResults()) << what;
            EXPECT_TRUE(sameBits(e.cost, cost)) << what << ": " << e.cost << " against " << cost;
            EXPECT_TRUE(sameBits(e.initialCost, tavlin_test::totalCost(view, s.n, s.medoids))) << what;
            EXPECT_EQ(e.resumes, 0) << what;
            expectConsistent(e, view, s.n, s.maxiter, what);
        }
    }
}

// ---- Resumed searches -----------------------------------------------------------

struct Drift {
    const char* what;
    std::vector<double> d;
    int n;
    int k;
    int seed;            // of LAB
    bool stopsShort;     // whether the reference ends where a swap still pays
};

std::vector<Drift> drifts() {
    return {
        {"0, 1 and 1e16, n=24", mixedMagnitudes(24, 3u), 24, 2, 3, true},
        {"0, 1 and 1e16, n=40", mixedMagnitudes(40, 2u), 40, 3, 2, true},
        {"outliers at 1e15, n=40", outlierDistances(40, 2, 2u), 40, 3, 2, false},
        {"outliers at 1e15, n=24", outlierDistances(24, 2, 3u), 24, 3, 3, false},
    };
}

EngineRequest driftRequest(const Drift& f) {
    EngineRequest r = request(f.d, f.n, f.k);
    r.seed = f.seed;
    return r;
}

ReferenceResult reference(const Drift& f, int maxiter) {
    return runReference(f.d.data(), f.d.size(), f.n, f.k, maxiter, "LAB", 1.0, f.seed);
}

// The fixtures' carried costs drift: the reference driver ends with a cost
// that is not the total of its result. Without resumes the engine gives the
// same result, and its `total` is the true one.
TEST(EngineResume, CarriedCostDriftsWithoutResumes) {
    for (const Drift& f : drifts()) {
        const RDistMatrix view(f.n, f.d);
        const ReferenceResult ref = reference(f, 0);
        const double truth = tavlin_test::totalCost(view, f.n, ref.medoids);
        EXPECT_GT(std::fabs(ref.cost - truth), 1e-9 * truth)
            << f.what << ": cost " << ref.cost << ", total " << truth;
        for (const int threads : {1, 3}) {
            EngineRequest r = driftRequest(f);
            r.threads = threads;
            r.resumes = 0;
            const EngineResult e = runEngine(r, nullptr);
            EXPECT_EQ(e.resumes, 0) << f.what;
            expectSameClustering(e, ref, f.what);
            EXPECT_TRUE(sameBits(e.total, truth)) << f.what;
            expectConsistent(e, view, f.n, 0, f.what);
        }
    }
}

// With resumes the search goes on from the true total and ends where no
// single swap pays, the same on every thread count. Where the reference
// stopped short, the engine's total is lower.
TEST(EngineResume, ResumedSearchEndsAtALocalOptimum) {
    for (const Drift& f : drifts()) {
        const RDistMatrix view(f.n, f.d);
        EngineRequest r = driftRequest(f);
        const EngineResult first = runEngine(r, nullptr);
        EXPECT_GT(first.resumes, 0) << f.what;
        EXPECT_LE(first.resumes, r.resumes) << f.what;
        EXPECT_TRUE(first.converged) << f.what;
        EXPECT_EQ(improvingSwap(view, f.n, first.medoids), "") << f.what;
        expectConsistent(first, view, f.n, 0, f.what);
        EXPECT_TRUE(sameBits(first.total, tavlin_test::totalCost(view, f.n, first.medoids))) << f.what;
        // The resumed search carried a cost of small changes only.
        EXPECT_NEAR(first.cost, first.total, 1e-9 * first.total) << f.what;

        const ReferenceResult ref = reference(f, 0);
        const std::string shortOf = improvingSwap(view, f.n, ref.medoids);
        if (f.stopsShort) {
            EXPECT_NE(shortOf, "") << f.what;
            EXPECT_LT(first.total, tavlin_test::totalCost(view, f.n, ref.medoids)) << f.what;
        } else {
            EXPECT_EQ(shortOf, "") << f.what;
        }
        for (const int threads : THREAD_COUNTS) {
            r.threads = threads;
            expectSameEngine(runEngine(r, nullptr), first,
                             std::string(f.what) + " threads=" + std::to_string(threads));
        }
    }
}

// An iteration limit bounds the resumed searches too: one that the first
// search reaches leaves nothing to resume, and the result is the reference's.
TEST(EngineResume, IterationLimitBoundsTheResumedSearches) {
    for (const Drift& f : drifts()) {
        const RDistMatrix view(f.n, f.d);
        EngineRequest r = driftRequest(f);
        const int unlimited = runEngine(r, nullptr).iterations;
        for (int maxiter = 1; maxiter <= unlimited + 1; ++maxiter) {
            const std::string what = std::string(f.what) + " maxiter=" + std::to_string(maxiter);
            r.maxiter = maxiter;
            const EngineResult e = runEngine(r, nullptr);
            expectConsistent(e, view, f.n, maxiter, what);
            if (e.resumes == 0) {
                expectSameClustering(e, reference(f, maxiter), what);
            }
        }
        r.maxiter = 1;
        const EngineResult one = runEngine(r, nullptr);
        EXPECT_EQ(one.resumes, 0) << f.what;
        EXPECT_EQ(one.iterations, 1) << f.what;
    }
}

// Case weights: every thread count gives the one-thread result to the bit,
// weights of 1 the unweighted one, the reported total is the weighted sum,
// and the search ends where no single swap lowers the weighted total.
TEST(EngineWeights, EveryThreadCountGivesTheSameWeightedResult) {
    for (const Case& c : CASES) {
        const std::vector<double> d = makeDistances(c.kind, c.n, static_cast<unsigned>(c.n * 31 + c.k));
        RDistMatrix view(c.n, d);
        std::mt19937 rng(static_cast<unsigned>(c.n * 7 + c.k));
        std::vector<double> w(static_cast<std::size_t>(c.n));
        for (double& x : w) {
            x = static_cast<double>(rng() % 4) + (rng() % 2 == 0 ? 0.0 : 0.25);
        }
        w[0] = 1.0;  // never all zero
        EngineRequest r = request(d, c.n, c.k);
        r.init = c.init;
        r.seed = c.seed;
        r.fasttol = c.fasttol;
        r.maxiter = c.maxiter;
        r.weights = w.data();
        r.threads = 1;
        const EngineResult first = runEngine(r, nullptr);
        const std::string base = c.describe() + " weighted";
        double total = 0.0;
        for (int o = 0; o < c.n; ++o) {
            total += w[o] * view.getDistance(o, first.medoids[first.assignment[o] - 1]);
        }
        EXPECT_TRUE(sameBits(first.total, total)) << base;
        for (const int threads : THREAD_COUNTS) {
            r.threads = threads;
            expectSameEngine(runEngine(r, nullptr), first,
                             base + " threads=" + std::to_string(threads));
        }
        if (c.n <= 100 && c.maxiter == 0 && c.fasttol >= 0.0) {
            // No single swap lowers the weighted total by more than the stopping rule's share.
            for (int j = 0; j < c.k; ++j) {
                for (int h = 0; h < c.n; ++h) {
                    std::vector<int> m = first.medoids;
                    if (std::find(m.begin(), m.end(), h) != m.end()) {
                        continue;
                    }
                    m[j] = h;
                    double t = 0.0;
                    for (int o = 0; o < c.n; ++o) {
                        double best = DBL_MAX;
                        for (const int x : m) {
                            best = std::min(best, o == x ? 0.0 : view.getDistance(o, x));
                        }
                        t += w[o] * best;
                    }
                    EXPECT_GE(t - first.total, -1e-9 * first.total - 1e-12) << base << " swap " << j
                                                                            << " -> " << h;
                }
            }
        }
        // Weights of 1: the unweighted search, bit for bit.
        const std::vector<double> ones(static_cast<std::size_t>(c.n), 1.0);
        r.threads = 2;
        r.weights = nullptr;
        const EngineResult plain = runEngine(r, nullptr);
        r.weights = ones.data();
        expectSameEngine(runEngine(r, nullptr), plain, c.describe() + " weights of 1");
    }
}

TEST(EngineWeights, BadWeightsAreRefusedNamingThem) {
    const std::vector<double> d = makeDistances(Kind::Plane, 10, 3u);
    for (const double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        std::vector<double> w(10, 1.0);
        w[4] = bad;
        EngineRequest r = request(d, 10, 2);
        r.weights = w.data();
        try {
            runEngine(r, nullptr);
            ADD_FAILURE() << "weight " << bad << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("`weights`"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("weight 5"), std::string::npos) << e.what();
        }
    }
    const std::vector<double> zeros(10, 0.0);
    EngineRequest r = request(d, 10, 2);
    r.weights = zeros.data();
    EXPECT_THROW(runEngine(r, nullptr), std::invalid_argument);
}

}  // namespace
