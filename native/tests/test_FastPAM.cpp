// Tests of the FastPAM search: the assignment word, each operation of the
// search on small fixtures, whole searches on fixtures whose outcome is worked
// out by hand, and randomised checks against from-scratch computations.

#include "BUILD.h"
#include "FastPAM.h"
#include "FixedMedoids.h"
#include "PAMInitializer.h"
#include "RDistMatrix.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using tavlin_test::ForwardingDistMatrix;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

int word(int second, int nearest) {
    return static_cast<int>((static_cast<std::uint32_t>(second) << 16) |
                            static_cast<std::uint32_t>(nearest));
}
int nearestOf(int w) { return static_cast<int>(static_cast<std::uint32_t>(w) & 0x7FFFu); }
int secondOf(int w) { return static_cast<int>(static_cast<std::uint32_t>(w) >> 16); }

// Condensed distances of n objects: every pair `fill` except the listed ones.
std::vector<double> pairDistances(int n, double fill,
                                  const std::vector<std::tuple<int, int, double>>& pairs) {
    std::vector<std::vector<double>> d(n, std::vector<double>(n, fill));
    for (const auto& [a, b, v] : pairs) {
        d[a][b] = v;
        d[b][a] = v;
    }
    std::vector<double> condensed;
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            condensed.push_back(d[a][b]);
        }
    }
    return condensed;
}

// A distance vector and the view over it; the view refers to the member vector.
struct Fixture {
    Fixture(int n, std::vector<double> d) : n(n), distances(std::move(d)), matrix(n, distances) {}
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    double d(int a, int b) const { return matrix.getDistance(a, b); }

    // Total distance of all objects to their nearest medoid, from scratch.
    double cost(const std::vector<int>& medoids) const {
        double total = 0.0;
        for (int o = 0; o < n; ++o) {
            double best = DBL_MAX;
            for (const int m : medoids) {
                best = std::min(best, d(o, m));
            }
            total += best;
        }
        return total;
    }

    const int n;
    const std::vector<double> distances;
    RDistMatrix matrix;
};

// FastPAM with its state exposed. While run() is on, it follows the search
// through the two virtual swap-cost operations: every call of the
// all-positions pass belongs to a scan, whose candidates are exactly the
// objects that fail the medoid test, in ascending order; at the start of each
// scan the incrementally kept words and distances are checked against the
// medoids from scratch. Every recomputation of a later swap is logged.
class ObservedFastPAM : public FastPAM {
public:
    using FastPAM::FastPAM;
    using FastPAM::run;

    // Tolerance of the check that the all-positions pass agrees with the
    // single-position cost; switched off where distances are NaN or infinite.
    bool checkPasses = true;
    double passTolerance = 0.0;
    // Whether each scan checks the cached distances against a fresh assignment.
    bool checkState = true;
    // A search that scans more often than this is taken to cycle.
    int scanLimit = 10000;

    std::vector<std::vector<int>> scanStarts;           // medoids at each scan
    std::vector<std::vector<int>> scanCandidates;       // candidates of each scan
    std::vector<std::vector<std::pair<int, std::vector<double>>>> scanChanges;
    std::vector<std::pair<int, int>> recomputed;        // (candidate, position)

    int scans() const { return static_cast<int>(scanStarts.size()); }
    const std::vector<int>& words() const { return assignment; }
    const std::vector<double>& nearest() const { return nearestDist; }
    const std::vector<double>& second() const { return secondDist; }

    // The per-object state as run() sizes it before the search.
    void prepare() {
        assignment.assign(static_cast<std::size_t>(n), -1);
        nearestDist.assign(static_cast<std::size_t>(n), -1.0);
        secondDist.assign(static_cast<std::size_t>(n), -1.0);
    }

    double run() override {
        tracking = true;
        const double cost = FastPAM::run();
        tracking = false;
        return cost;
    }

    double computeReassignmentCost(int candidate, int medoidPos) override {
        if (tracking) {
            recomputed.emplace_back(candidate, medoidPos);
        }
        return FastPAM::computeReassignmentCost(candidate, medoidPos);
    }

    void computeReassignmentCost(int candidate, std::vector<double>& changes) override {
        if (!tracking) {
            FastPAM::computeReassignmentCost(candidate, changes);
            return;
        }
        // Candidates rise within a scan; a lower one starts the next scan.
        if (pending.empty() || candidate <= lastCandidate) {
            if (!pending.empty()) {
                ADD_FAILURE() << "scan " << scans() << " skips candidate " << pending.front();
            }
            beginScan();
        }
        lastCandidate = candidate;
        if (pending.empty() || pending.front() != candidate) {
            ADD_FAILURE() << "scan " << scans() << " visits candidate " << candidate
                          << " out of order";
            pending.clear();
        } else {
            pending.pop_front();
        }
        const std::vector<double> before = changes;
        FastPAM::computeReassignmentCost(candidate, changes);
        scanChanges.back().emplace_back(candidate, changes);
        if (checkPasses) {
            for (std::size_t j = 0; j < changes.size(); ++j) {
                const double single =
                    FastPAM::computeReassignmentCost(candidate, static_cast<int>(j));
                EXPECT_NEAR(changes[j], before[j] + single, passTolerance)
                    << "candidate " << candidate << ", position " << j << ", scan " << scans();
            }
        }
    }

private:
    void beginScan() {
        if (scans() >= scanLimit) {
            throw std::runtime_error("the search does not end");
        }
        const int k = static_cast<int>(medoids.size());
        std::vector<int> candidates;
        for (int o = 0; o < n; ++o) {
            const int nr = nearestOf(assignment[o]);
            if (assignment[o] == -1 || nr >= k) {
                ADD_FAILURE() << "object " << o << " has the word " << assignment[o]
                              << " at a scan with " << k << " medoids";
                throw std::runtime_error("invalid word");
            }
            if (medoids[nr] != o) {
                candidates.push_back(o);
            }
            if (checkState) {
                checkObject(o, k);
            }
        }
        scanStarts.push_back(medoids);
        scanCandidates.push_back(candidates);
        scanChanges.emplace_back();
        pending.assign(candidates.begin(), candidates.end());
    }

    // The word and cached distances of `o` describe the current medoids.
    void checkObject(int o, int k) {
        std::vector<double> toMedoids;
        for (const int m : medoids) {
            toMedoids.push_back(getDistance(o, m));
        }
        std::vector<double> sorted = toMedoids;
        std::sort(sorted.begin(), sorted.end());
        const int nr = nearestOf(assignment[o]);
        EXPECT_EQ(nearestDist[o], sorted[0]) << "object " << o;
        EXPECT_EQ(toMedoids[nr], nearestDist[o]) << "object " << o;
        if (k == 1) {
            EXPECT_EQ(secondDist[o], DBL_MAX) << "object " << o;
            return;
        }
        const int sc = secondOf(assignment[o]);
        EXPECT_EQ(secondDist[o], sorted[1]) << "object " << o;
        ASSERT_LT(sc, k) << "object " << o;
        EXPECT_NE(sc, nr) << "object " << o;
        EXPECT_EQ(toMedoids[sc], secondDist[o]) << "object " << o;
    }

    bool tracking = false;
    std::deque<int> pending;
    int lastCandidate = -1;
};

// One search over a fixture: with `start` given it begins there, otherwise
// from BUILD (FastPAM's default initializer).
struct Search {
    Search(Fixture& f, const std::vector<int>* start, int k, int maxiter, double fasttol) {
        if (start != nullptr) {
            initializer = std::make_unique<FixedMedoids>(*start);
        }
        pam = std::make_unique<ObservedFastPAM>(f.n, &f.matrix, initializer.get(), k, maxiter,
                                                fasttol, std::vector<int>());
    }
    double run() { return cost = pam->run(); }

    std::unique_ptr<FixedMedoids> initializer;
    std::unique_ptr<ObservedFastPAM> pam;
    double cost = 0.0;
};

std::vector<int> buildMedoids(Fixture& f, int k) {
    BUILD build(&f.matrix);
    std::vector<int> all(static_cast<std::size_t>(f.n));
    for (int i = 0; i < f.n; ++i) {
        all[i] = i;
    }
    return build.run(all, k);
}

// ---------------------------------------------------------------------------
// The assignment pass and the word.

// Objects on a line at 0, 4, 1, 2, 7, 4; medoids objects 1, 0, 5 (x = 4, 0, 4).
class AssignmentPass : public ::testing::Test {
protected:
    Fixture f{6, lineDistances({0, 4, 1, 2, 7, 4})};
    ObservedFastPAM pam{6, &f.matrix, nullptr, 3, 0, 0.0, {}};
};

TEST_F(AssignmentPass, PacksNearestAndSecondPositionsAndBreaksTiesByPosition) {
    pam.prepare();
    const std::vector<int> medoids{1, 0, 5};
    EXPECT_EQ(pam.assignToNearestCluster(medoids), 0.0 + 0.0 + 1.0 + 2.0 + 3.0 + 0.0);

    // Object 5 lies at distance 0 from object 1 at position 0: it is assigned
    // to position 0 and has its own position as second nearest. Object 3
    // (x = 2) is equally far from all three and goes to position 0, with
    // position 1 second.
    const std::vector<int> words{word(0, 1), word(2, 0), word(0, 1), word(1, 0), word(2, 0),
                                 word(2, 0)};
    EXPECT_EQ(pam.words(), words);
    EXPECT_EQ(pam.nearest(), (std::vector<double>{0, 0, 1, 2, 3, 0}));
    EXPECT_EQ(pam.second(), (std::vector<double>{4, 0, 3, 2, 3, 0}));
}

TEST_F(AssignmentPass, SingleMedoidLeavesAllOnesAsSecondPosition) {
    pam.prepare();
    EXPECT_EQ(pam.assignToNearestCluster({3}), 2.0 + 2.0 + 1.0 + 0.0 + 5.0 + 2.0);
    for (int o = 0; o < 6; ++o) {
        EXPECT_EQ(static_cast<std::uint32_t>(pam.words()[o]), 0xFFFF0000u) << o;
        EXPECT_EQ(secondOf(pam.words()[o]), 0xFFFF) << o;
        EXPECT_EQ(pam.second()[o], DBL_MAX) << o;
    }
}

TEST_F(AssignmentPass, PositionsFillTheirBitFields) {
    // 300 objects on a line, every one a medoid: the positions reach into
    // bits 8 and 24 of the word.
    std::vector<double> x;
    for (int i = 0; i < 300; ++i) {
        x.push_back(i);
    }
    Fixture big(300, lineDistances(x));
    ObservedFastPAM p(300, &big.matrix, nullptr, 300, 0, 0.0, {});
    p.prepare();
    std::vector<int> medoids;
    for (int i = 299; i >= 0; --i) {
        medoids.push_back(i);  // object i sits at position 299 - i
    }
    EXPECT_EQ(p.assignToNearestCluster(medoids), 0.0);
    EXPECT_EQ(p.words()[0], word(298, 299));  // the nearest other medoid is object 1
    EXPECT_EQ(p.words()[299], word(1, 0));
    EXPECT_EQ(p.words()[150], word(148, 149));  // objects 149 and 151 tie; 151 comes first
}

TEST(FastPAMAssignment, StopsAtTheFirstObjectNoMedoidReaches) {
    for (const double bad : {NaN, INF, DBL_MAX}) {
        Fixture f(4, pairDistances(4, 1.0, {{0, 2, bad}, {1, 2, bad}}));
        ObservedFastPAM pam(4, &f.matrix, nullptr, 2, 0, 0.0, {});
        pam.prepare();
        EXPECT_EQ(pam.assignToNearestCluster({0, 1}), 0.0) << bad;
        EXPECT_EQ(pam.words(), (std::vector<int>{word(1, 0), word(0, 1), -1, -1})) << bad;
        EXPECT_EQ(pam.nearest(), (std::vector<double>{0, 0, -1, -1})) << bad;
    }
}

TEST(FastPAMAssignment, EmptyMedoidListAssignsNothing) {
    Fixture f(3, lineDistances({0, 1, 2}));
    ObservedFastPAM pam(3, &f.matrix, nullptr, 2, 0, 0.0, {});
    pam.prepare();
    EXPECT_EQ(pam.assignToNearestCluster({}), 0.0);
    EXPECT_EQ(pam.words(), (std::vector<int>{-1, -1, -1}));
}

// ---------------------------------------------------------------------------
// The swap-cost operations, the scan's argmin and the incremental swap.

// Ten objects, medoids 0, 1, 2 at positions 0, 1, 2; object 3 is swapped into
// position 0. Each object's distances to 0, 1, 2 and 3 are chosen so that the
// swap meets every case of the update, ties at the boundaries included; every
// other pair is 50.
std::vector<double> swapFixture() {
    return pairDistances(10, 50.0, {
        {0, 1, 4}, {0, 2, 6}, {0, 3, 2}, {1, 2, 5}, {1, 3, 7}, {2, 3, 8},
        {4, 0, 1}, {4, 1, 3}, {4, 2, 3}, {4, 3, 3},   // its medoid goes; h ties its second
        {5, 0, 5}, {5, 1, 2}, {5, 2, 6}, {5, 3, 1},   // h is nearer than its medoid
        {6, 0, 9}, {6, 1, 2}, {6, 2, 4}, {6, 3, 2},   // h ties its nearest
        {7, 0, 3}, {7, 1, 1}, {7, 2, 4}, {7, 3, 4},   // its second goes; h ties position 2
        {8, 0, 7}, {8, 1, 6}, {8, 2, 1}, {8, 3, 6},   // h ties its second: untouched
        {9, 0, 1}, {9, 1, 2}, {9, 2, 3}, {9, 3, 8},   // its medoid goes; position 2 is next
    });
}

class SwapOperations : public ::testing::Test {
protected:
    void SetUp() override {
        pam.prepare();
        ASSERT_EQ(pam.assignToNearestCluster(medoids), 10.0);
    }

    // nearestDist and secondDist equal a fresh pass over `medoids`, and every
    // word names medoids at those distances.
    void expectAgreesWithFreshPass(const ObservedFastPAM& p) {
        ObservedFastPAM fresh(f.n, &f.matrix, nullptr, 3, 0, 0.0, {});
        fresh.prepare();
        fresh.assignToNearestCluster(medoids);
        EXPECT_EQ(p.nearest(), fresh.nearest());
        EXPECT_EQ(p.second(), fresh.second());
        for (int o = 0; o < f.n; ++o) {
            EXPECT_EQ(f.d(o, medoids[nearestOf(p.words()[o])]), p.nearest()[o]) << o;
            EXPECT_EQ(f.d(o, medoids[secondOf(p.words()[o])]), p.second()[o]) << o;
        }
    }

    Fixture f{10, swapFixture()};
    ObservedFastPAM pam{10, &f.matrix, nullptr, 3, 0, 0.0, {}};
    std::vector<int> medoids{0, 1, 2};
};

TEST_F(SwapOperations, SinglePositionCostMatchesTheCostFromScratch) {
    const double before = f.cost(medoids);
    for (int h = 3; h < f.n; ++h) {
        for (int m = 0; m < 3; ++m) {
            std::vector<int> swapped = medoids;
            swapped[m] = h;
            EXPECT_EQ(pam.computeReassignmentCost(h, m) - pam.nearest()[h],
                      f.cost(swapped) - before)
                << "candidate " << h << ", position " << m;
        }
    }
}

TEST_F(SwapOperations, AllPositionsPassAddsTheSinglePositionCosts) {
    for (int h = 3; h < f.n; ++h) {
        std::vector<double> changes{0.5, -1.0, 2.0};
        pam.computeReassignmentCost(h, changes);
        EXPECT_EQ(changes, (std::vector<double>{0.5 + pam.computeReassignmentCost(h, 0),
                                                -1.0 + pam.computeReassignmentCost(h, 1),
                                                2.0 + pam.computeReassignmentCost(h, 2)}))
            << "candidate " << h;
    }
}

TEST_F(SwapOperations, ScanRecordsTheBestCandidatePerPosition) {
    std::vector<int> bestObject(3, -7);
    std::vector<double> bestChange{1.0};
    std::vector<double> changes;
    pam.findBestSwaps(medoids, bestObject, bestChange, changes);
    ASSERT_EQ(bestChange.size(), 3u);
    ASSERT_EQ(changes.size(), 3u);
    for (int m = 0; m < 3; ++m) {
        double best = DBL_MAX;
        int bestH = -7;
        for (int h = 3; h < f.n; ++h) {
            std::vector<double> c(3, -pam.nearest()[h]);
            pam.computeReassignmentCost(h, c);
            if (c[m] < best) {
                best = c[m];
                bestH = h;
            }
        }
        EXPECT_EQ(bestChange[m], best) << m;
        EXPECT_EQ(bestObject[m], bestH) << m;
    }
}

TEST_F(SwapOperations, SecondNearestPrefersTheNewMedoidOnTies) {
    struct Case {
        int o, pos;
        double dm;
        int skip, expected;
        double expectedDist;
    };
    // Object 4 lies at 1, 3, 3 from medoids 0, 1, 2; object 9 at 1, 2, 3.
    const Case cases[] = {
        {4, 0, 3.0, 1, 0, 3.0},  // position 2 ties the new medoid: the new one stays
        {4, 0, 3.5, 1, 2, 3.0},  // position 2 is nearer
        {4, 0, 0.5, 2, 0, 0.5},  // nothing beats the new medoid
        {9, 1, 9.0, 0, 2, 3.0},  // position 0 skipped
        {9, 2, 9.0, 1, 0, 1.0},  // position 1 skipped, position 0 taken
        {9, 2, 2.0, 0, 2, 2.0},  // position 1 ties the new medoid at 2.0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("object " + std::to_string(c.o) + ", position " + std::to_string(c.pos) +
                     ", distance " + std::to_string(c.dm) + ", skip " + std::to_string(c.skip));
        EXPECT_EQ(pam.updateSecondNearest(c.o, medoids, c.pos, c.dm, c.skip), c.expected);
        EXPECT_EQ(pam.second()[c.o], c.expectedDist);
    }
}

TEST_F(SwapOperations, SwapUpdatesEveryCaseAsWorkedOut) {
    pam.updateAssignment(medoids, 3, 0);
    ASSERT_EQ(medoids, (std::vector<int>{3, 1, 2}));
    // On a tie objects 4 and 6 keep their old nearest medoid and object 8 its
    // old second, where a fresh pass would take the lower position.
    const std::vector<int> words{word(1, 0), word(2, 1), word(1, 2), word(1, 0), word(0, 1),
                                 word(1, 0), word(0, 1), word(0, 1), word(1, 2), word(2, 1)};
    EXPECT_EQ(pam.words(), words);
    EXPECT_EQ(pam.nearest(), (std::vector<double>{2, 0, 0, 0, 3, 1, 2, 1, 1, 2}));
    EXPECT_EQ(pam.second(), (std::vector<double>{4, 5, 5, 7, 3, 2, 2, 4, 6, 3}));
    expectAgreesWithFreshPass(pam);

    // Object 5 comes in at position 2, away from its nearest position 0,
    // which becomes its second.
    pam.updateAssignment(medoids, 5, 2);
    ASSERT_EQ(medoids, (std::vector<int>{3, 1, 5}));
    EXPECT_EQ(pam.words()[5], word(0, 2));
    EXPECT_EQ(pam.nearest()[5], 0.0);
    EXPECT_EQ(pam.second()[5], 1.0);
    expectAgreesWithFreshPass(pam);
}

TEST(FastPAMArgmin, LowestIndexOfTheSmallestEntryBelowDblMax) {
    const std::vector<std::pair<std::vector<double>, int>> cases = {
        {{}, -1},
        {{DBL_MAX, DBL_MAX}, -1},
        {{INF, NaN}, -1},
        {{3.0, 1.0, 1.0}, 1},
        {{5.0, DBL_MAX, 4.0}, 2},
        {{NaN, 2.0}, 1},
        {{-0.0, 0.0}, 0},
        {{0.0, -0.0}, 0},
        {{1.0, -INF, -INF}, 1},
        {{std::nextafter(DBL_MAX, 0.0), DBL_MAX}, 0},
    };
    for (const auto& [values, expected] : cases) {
        EXPECT_EQ(FastPAM::argmin(values), expected) << ::testing::PrintToString(values);
    }
}

// ---------------------------------------------------------------------------
// Whole searches.

TEST(FastPAMSearch, SingleMedoidMovesToTheSmallestSumInOneIteration) {
    // Objects 1 and 2 both have the smallest sum of distances, 4; the lower wins.
    Fixture f(4, lineDistances({0, 1, 2, 3}));
    const std::vector<int> start{3};
    Search s(f, &start, 1, 0, 0.0);
    EXPECT_EQ(s.run(), 4.0);
    EXPECT_EQ(s.pam->getMedoids(), (std::vector<int>{1}));
    EXPECT_EQ(s.pam->scans(), 2);  // the second scan finds nothing
    EXPECT_EQ(s.pam->getResults(), (std::vector<int>{1, 1, 1, 1}));
    for (const double sd : s.pam->second()) {
        EXPECT_EQ(sd, DBL_MAX);
    }
}

TEST(FastPAMSearch, EveryObjectAMedoidHasNoCandidate) {
    Fixture f(5, lineDistances({0, 1, 3, 7, 15}));
    const std::vector<int> start{4, 2, 0, 3, 1};
    for (const std::vector<int>* from : {&start, static_cast<const std::vector<int>*>(nullptr)}) {
        Search s(f, from, 5, 0, 0.0);
        const std::vector<int> medoids = from ? start : buildMedoids(f, 5);
        EXPECT_EQ(s.run(), 0.0);
        EXPECT_EQ(s.pam->getMedoids(), medoids);
        EXPECT_EQ(s.pam->scans(), 0);  // no object is ever a candidate
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(s.pam->getAssignement()[medoids[j]], j);
        }
    }
}

TEST(FastPAMSearch, EqualDistancesKeepTheStartingMedoids) {
    struct Case {
        int k;
        std::vector<int> start;  // empty: BUILD
    };
    const Case cases[] = {{2, {}}, {3, {}}, {2, {4, 1}}, {3, {5, 0, 2}}};
    for (const double c : {2.5, 0.0}) {
        Fixture f(6, pairDistances(6, c, {}));
        for (const Case& cs : cases) {
            SCOPED_TRACE("c = " + std::to_string(c) + ", k = " + std::to_string(cs.k));
            Search s(f, cs.start.empty() ? nullptr : &cs.start, cs.k, 0, 0.0);
            const std::vector<int> start = cs.start.empty() ? buildMedoids(f, cs.k) : cs.start;
            EXPECT_EQ(s.run(), (6 - cs.k) * c);
            EXPECT_EQ(s.pam->getMedoids(), start);
            EXPECT_EQ(s.pam->scans(), 1);
            for (int o = 0; o < 6; ++o) {
                const auto it = std::find(start.begin(), start.end(), o);
                // With c = 0 every object, each medoid too, is at position 0.
                const int expected = (c > 0 && it != start.end()) ? int(it - start.begin()) : 0;
                EXPECT_EQ(s.pam->getAssignement()[o], expected) << o;
            }
        }
    }
}

TEST(FastPAMSearch, MedoidAtDistanceZeroFromAnotherIsScannedButNeverSwapped) {
    // Objects 0 and 1 coincide and both start as medoids.
    Fixture f(4, lineDistances({0, 0, 10, 11}));
    const std::vector<int> start{0, 1};
    Search s(f, &start, 2, 0, 0.0);
    EXPECT_EQ(s.run(), 1.0);
    ASSERT_EQ(s.pam->scans(), 2);
    EXPECT_EQ(s.pam->scanCandidates[0], (std::vector<int>{1, 2, 3}));
    for (const auto& [h, changes] : s.pam->scanChanges[0]) {
        if (h == 1) {
            for (const double c : changes) {
                EXPECT_GE(c, 0.0);
            }
        }
    }
    // Object 2 replaces object 0 (position 0 first among equal estimates);
    // position 1 named object 2 too and is dropped by the medoid test.
    EXPECT_EQ(s.pam->scanStarts[1], (std::vector<int>{2, 1}));
    EXPECT_TRUE(s.pam->recomputed.empty());
    EXPECT_EQ(s.pam->getMedoids(), (std::vector<int>{2, 1}));
    EXPECT_EQ(s.pam->getResults(), (std::vector<int>{2, 2, 1, 1}));
}

TEST(FastPAMSearch, IterationLimit) {
    // Scan 1 estimates -1 for every position (objects 4, 4, 1): object 4 goes
    // to position 0, position 1 is dropped as object 4 is now a medoid, and
    // object 1 goes to position 2. The second iteration swaps object 0 into
    // position 1; the third finds nothing.
    Fixture f(5, {4, 5, 7, 6, 3, 2, 5, 6, 7, 7});
    const std::vector<int> start{0, 2, 3};
    struct Case {
        int maxiter, scans;
        std::vector<int> medoids;
        double cost;
    };
    const Case cases[] = {
        {1, 1, {4, 2, 1}, 6.0}, {2, 2, {4, 0, 1}, 5.0}, {3, 3, {4, 0, 1}, 5.0},
        {0, 3, {4, 0, 1}, 5.0}, {-1, 3, {4, 0, 1}, 5.0}, {-1000, 3, {4, 0, 1}, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxiter);
        Search s(f, &start, 3, c.maxiter, 0.0);
        EXPECT_EQ(s.run(), c.cost);
        EXPECT_EQ(s.pam->scans(), c.scans);
        EXPECT_EQ(s.pam->getMedoids(), c.medoids);
        EXPECT_EQ(s.pam->recomputed, (std::vector<std::pair<int, int>>{{1, 2}}));
    }
}

TEST(FastPAMSearch, OneObjectBestForSeveralPositions) {
    // Scan: object 4 is best for position 0 (-1) and position 1 (-2), object 2
    // for position 2 (-1). Object 4 goes to position 1, the more negative one;
    // position 0 then fails the medoid test without a recomputation, and
    // object 2 is recomputed and swapped into position 2.
    Fixture f(5, {4, 6, 8, 7, 2, 3, 5, 1, 4, 9});
    const std::vector<int> start{0, 1, 3};
    Search s(f, &start, 3, 1, 0.0);
    EXPECT_EQ(s.run(), 3.0);
    EXPECT_EQ(s.pam->getMedoids(), (std::vector<int>{0, 4, 2}));
    EXPECT_EQ(s.pam->recomputed, (std::vector<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(s.pam->scans(), 1);
}

TEST(FastPAMSearch, AcceptanceOfLaterSwaps) {
    // Four fixtures of six objects with three medoids, one iteration each.
    // After the first swap the next candidate is recomputed (its change d
    // against its estimate e from the scan) and made, rejected (the next
    // candidate is tried) or accepted without improving, which ends the
    // iteration though another candidate is still pending.
    const std::vector<double> A{8, 7, 9, 7, 2, 6, 7, 9, 5, 8, 8, 7, 9, 8, 5};
    const std::vector<double> B{6, 9, 4, 4, 8, 1, 1, 6, 6, 5, 9, 7, 3, 8, 7};
    const std::vector<double> C{3, 1, 8, 9, 8, 2, 6, 6, 3, 5, 9, 2, 3, 4, 2};
    const std::vector<double> D{6, 6, 5, 1, 1, 9, 2, 4, 7, 3, 9, 9, 1, 9, 4};
    using Calls = std::vector<std::pair<int, int>>;
    struct Case {
        const char* what;
        const std::vector<double>* d;
        std::vector<int> start;
        double fasttol;
        Calls recomputed;
        std::vector<int> medoids;
        double cost;
    };
    const Case cases[] = {
        // A: cost 16; object 5 into position 1 (e = -2); then object 3 for
        // position 0 (e = -1, d = -1), then for position 2 (e = -1, d = -2).
        {"A made at d = e", &A, {2, 0, 1}, 0.0, {{3, 0}}, {3, 5, 1}, 13.0},
        {"A made at d < 0", &A, {2, 0, 1}, 1.0, {{3, 0}}, {3, 5, 1}, 13.0},
        {"A rejected (d > 1.5 e), then made", &A, {2, 0, 1}, -0.5, {{3, 0}, {3, 2}}, {2, 5, 3},
         12.0},
        // B: cost 11; object 1 into position 0 (e = -3); then object 5 for
        // position 2 (e = -3, d = -2), then for position 1 (e = -2, d = -2).
        {"B rejected, d > e", &B, {2, 4, 0}, 0.0, {{5, 2}, {5, 1}}, {1, 5, 0}, 6.0},
        {"B made, d < 0", &B, {2, 4, 0}, 1.0, {{5, 2}}, {1, 4, 5}, 6.0},
        {"B both rejected", &B, {2, 4, 0}, -0.5, {{5, 2}, {5, 1}}, {1, 4, 0}, 8.0},
        // C: cost 7; object 2 into position 0 (e = -1); then object 1 for
        // position 1 (e = -1, d = 0), then object 3 for position 2 (e = -1, d = -1).
        {"C ends at d = 0", &C, {0, 5, 4}, 1.0, {{1, 1}}, {2, 5, 4}, 6.0},
        {"C rejected, then made", &C, {0, 5, 4}, 0.0, {{1, 1}, {3, 2}}, {2, 5, 3}, 5.0},
        {"C both rejected", &C, {0, 5, 4}, -0.5, {{1, 1}, {3, 2}}, {2, 5, 4}, 6.0},
        // D: cost 11; object 3 into position 2 (e = -6); then object 2 for
        // position 0 (e = -5, d = 8), then for position 1 (e = -5, d = -1).
        {"D rejected at d > 0, then made", &D, {5, 1, 4}, 1.0, {{2, 0}, {2, 1}}, {5, 2, 3}, 4.0},
        {"D both rejected", &D, {5, 1, 4}, 0.0, {{2, 0}, {2, 1}}, {5, 1, 3}, 5.0},
        {"D both rejected, negative", &D, {5, 1, 4}, -0.5, {{2, 0}, {2, 1}}, {5, 1, 3}, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(6, *c.d);
        Search s(f, &c.start, 3, 1, c.fasttol);
        EXPECT_EQ(s.run(), c.cost);
        EXPECT_EQ(s.pam->recomputed, c.recomputed);
        EXPECT_EQ(s.pam->getMedoids(), c.medoids);
        EXPECT_EQ(f.cost(c.medoids), c.cost);
    }
}

TEST(FastPAMSearch, ChangesAboveTheThresholdAreNoImprovement) {
    // The threshold is -1e-12 times the cost; a change between it and zero
    // counts as none, for the first swap of an iteration as for a later one.
    const double small = std::ldexp(1.0, -40);  // 9.1e-13
    const double large = std::ldexp(1.0, -36);  // 1.5e-11
    {
        SCOPED_TRACE("first swap");
        // Start at object 0 with cost 2; objects 1 and 2 lie 1 - eps apart.
        for (const double eps : {small, large}) {
            Fixture f(3, {1.0, 1.0, 1.0 - eps});
            const std::vector<int> start{0};
            Search s(f, &start, 1, 0, 0.0);
            s.run();
            EXPECT_EQ(s.pam->getMedoids(), (std::vector<int>{eps == small ? 0 : 1})) << eps;
            EXPECT_EQ(s.pam->scans(), eps == small ? 1 : 2) << eps;
            EXPECT_EQ(s.cost, eps == small ? 2.0 : 2.0 - eps) << eps;
        }
    }
    {
        SCOPED_TRACE("later swap");
        // Fixture C of the acceptance test with d(2, 5) lowered by 2^-40: after
        // the first swap, object 1 for position 1 now changes the cost by
        // -2^-40 (cost 6, threshold -6e-12). With fasttol 1 that is accepted
        // and ends the iteration; with fasttol 0 it is rejected and object 3
        // comes in.
        std::vector<double> d{3, 1, 8, 9, 8, 2, 6, 6, 3, 5, 9, 2, 3, 4, 2};
        d[11] -= small;
        Fixture f(6, std::move(d));
        const std::vector<int> start{0, 5, 4};
        for (const double fasttol : {1.0, 0.0}) {
            Search s(f, &start, 3, 1, fasttol);
            s.pam->passTolerance = 1e-12;
            s.run();
            EXPECT_EQ(s.pam->recomputed,
                      fasttol == 1.0 ? (std::vector<std::pair<int, int>>{{1, 1}})
                                     : (std::vector<std::pair<int, int>>{{1, 1}, {3, 2}}))
                << fasttol;
            EXPECT_EQ(s.pam->getMedoids(),
                      (std::vector<int>{2, 5, fasttol == 1.0 ? 4 : 3})) << fasttol;
            EXPECT_NEAR(s.cost, f.cost(s.pam->getMedoids()), 1e-12) << fasttol;
        }
    }
    {
        SCOPED_TRACE("pending estimate");
        // Two groups 100 apart. Object 1 improves the first group by 2, object
        // 4 the second by 2^-40: that estimate is never recomputed.
        Fixture f(6, pairDistances(6, 100.0, {{0, 1, 1}, {0, 2, 3}, {1, 2, 1}, {3, 4, 1},
                                              {3, 5, 1}, {4, 5, 1.0 - small}}));
        const std::vector<int> start{0, 3};
        Search s(f, &start, 2, 0, 1.0);
        s.pam->passTolerance = 1e-12;
        EXPECT_EQ(s.run(), 4.0);
        EXPECT_TRUE(s.pam->recomputed.empty());
        EXPECT_EQ(s.pam->getMedoids(), (std::vector<int>{1, 3}));
        EXPECT_EQ(s.pam->scans(), 2);
    }
}

TEST(FastPAMSearch, EndsWhereRoundingDrivesTheCostBelowZero) {
    // Tiny distances beside ordinary ones leave a running cost slightly below
    // zero; an improvement must still be strictly negative, or swaps of
    // change 0 would go back and forth for ever.
    Fixture f(5, {2, 3, 1.5, 2.5e-308, 2.2250738585072014e-308, 2, 1e-310,
                  2.2250738585072014e-308, 3, 2});
    Search s(f, nullptr, 2, 0, 1.0);
    s.pam->scanLimit = 100;
    s.pam->passTolerance = 1e-300;
    ASSERT_NO_THROW(s.run());
    EXPECT_EQ(s.pam->scans(), 3);
    EXPECT_EQ(s.pam->getMedoids(), (std::vector<int>{2, 4}));
    EXPECT_EQ(s.cost, -2.2150738585072014e-308);
}

TEST(FastPAMSearch, EmptyMedoidListMakesNoScan) {
    Fixture f(3, lineDistances({0, 1, 5}));
    const std::vector<int> none;
    for (const std::vector<int>* from : {&none, static_cast<const std::vector<int>*>(nullptr)}) {
        Search s(f, from, 5, 0, 0.0);  // BUILD finds no fourth medoid
        EXPECT_EQ(s.run(), 0.0);
        EXPECT_EQ(s.pam->scans(), 0);
        EXPECT_TRUE(s.pam->getMedoids().empty());
        EXPECT_EQ(s.pam->getAssignement(), (std::vector<int>{-1, -1, -1}));
        EXPECT_EQ(s.pam->nearest(), (std::vector<double>{-1, -1, -1}));
        EXPECT_EQ(s.pam->getResults(), (std::vector<int>{0, 0, 0}));
    }
}

TEST(FastPAMSearch, ObjectNoMedoidReachesEndsTheSearchAtOnce) {
    for (const double bad : {NaN, INF, DBL_MAX}) {
        SCOPED_TRACE(bad);
        // Object 3 is unreachable from medoids 0 and 1; object 0 from 1 and 2.
        Fixture f(4, pairDistances(4, 1.0, {{0, 2, 2}, {1, 2, 1.5}, {0, 3, bad}, {1, 3, bad},
                                            {0, 1, bad}, {0, 2, bad}}));
        const std::vector<int> late{2, 1};
        Search s(f, &late, 2, 0, 0.0);
        s.pam->checkPasses = false;
        EXPECT_EQ(s.run(), 0.0);
        EXPECT_EQ(s.pam->scans(), 0);
        EXPECT_EQ(s.pam->getMedoids(), late);
        EXPECT_EQ(s.pam->getResults(), (std::vector<int>{0, 0, 0, 0}));

        Fixture g(4, pairDistances(4, 1.0, {{0, 2, 2}, {1, 2, 1.5}, {0, 3, bad}, {1, 3, bad}}));
        const std::vector<int> early{0, 1};
        Search t(g, &early, 2, 0, 0.0);
        t.pam->checkPasses = false;
        EXPECT_EQ(t.run(), 0.0);
        EXPECT_EQ(t.pam->scans(), 0);
        EXPECT_EQ(t.pam->getMedoids(), early);
        EXPECT_EQ(t.pam->getResults(), (std::vector<int>{1, 2, 2, 0}));
    }
}

TEST(FastPAMSearch, ObjectWithOneReachableMedoidStaysInBounds) {
    // Object 4 (x = 2) reaches only position 0; the search moves position 0
    // and object 4 follows it.
    for (const double bad : {NaN, INF, DBL_MAX}) {
        SCOPED_TRACE(bad);
        std::vector<double> d = lineDistances({0, 10, 1, 11, 2});
        d[9] = bad;  // the pair (3, 4)
        Fixture f(5, std::move(d));
        const std::vector<int> start{0, 3};
        Search s(f, &start, 2, 0, 0.0);
        s.pam->checkPasses = false;
        s.pam->checkState = false;
        s.pam->scanLimit = 100;
        ASSERT_NO_THROW(s.run());
        EXPECT_EQ(s.pam->getMedoids(), (std::vector<int>{2, 3}));
        EXPECT_EQ(s.cost, 3.0);  // objects 0, 1 and 4 at distance 1
        EXPECT_EQ(s.pam->getResults(), (std::vector<int>{1, 2, 1, 2, 1}));
        EXPECT_EQ(s.pam->second()[4], DBL_MAX);
    }
}

TEST(FastPAMSearch, SwapAwayFromTheOnlyReachableMedoidStaysInBounds) {
    // Medoids 0 and 1. Object 2 reaches only medoid 0 and object 3 only
    // medoid 1 (the other distance is DBL_MAX), so neither has a second
    // position. Candidate 4 is DBL_MAX from both, but -1e308 from objects 5,
    // 6 and 7: the negative terms outweigh the DBL_MAX terms, and its change
    // for either position is about -1.2e308, the best of all. Swapping it into
    // position 0 leaves object 2 with no medoid below DBL_MAX; its word must
    // still name a position.
    Fixture f(8, pairDistances(8, 1.0, {{1, 2, DBL_MAX}, {0, 3, DBL_MAX}, {4, 2, DBL_MAX},
                                        {4, 3, DBL_MAX}, {4, 5, -1e308}, {4, 6, -1e308},
                                        {4, 7, -1e308}}));
    const std::vector<int> start{0, 1};
    for (const int maxiter : {1, 0}) {
        SCOPED_TRACE(maxiter);
        Search s(f, &start, 2, maxiter, 0.0);
        s.pam->checkPasses = false;
        s.pam->checkState = false;
        s.pam->scanLimit = 100;
        ASSERT_NO_THROW(s.run());
        for (const int a : s.pam->getAssignement()) {
            EXPECT_GE(a, 0);
            EXPECT_LT(a, 2);
        }
    }
}

// ---------------------------------------------------------------------------
// Randomised checks.

enum class Kind { Real, SmallIntegers, LineWithDuplicates };

std::vector<double> randomDistances(std::mt19937& rng, int n, Kind kind) {
    std::vector<double> d;
    if (kind == Kind::LineWithDuplicates) {
        std::vector<double> x;
        for (int i = 0; i < n; ++i) {
            x.push_back(static_cast<double>(rng() % 6));
        }
        return lineDistances(x);
    }
    for (int p = 0; p < n * (n - 1) / 2; ++p) {
        // Real distances carry 53 bits, so that sums round.
        const std::uint64_t bits = (static_cast<std::uint64_t>(rng()) << 21) ^ rng();
        d.push_back(kind == Kind::Real ? std::ldexp(static_cast<double>(bits), -53)
                                       : static_cast<double>(rng() % 5));
    }
    return d;
}

std::vector<int> randomStart(std::mt19937& rng, int n, int k) {
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        all[i] = i;
    }
    for (int i = 0; i < k; ++i) {
        std::swap(all[i], all[i + static_cast<int>(rng() % static_cast<unsigned>(n - i))]);
    }
    all.resize(static_cast<std::size_t>(k));
    return all;
}

TEST(FastPAMRandom, FinalStateIsExactAndALocalOptimum) {
    const double fasttols[] = {0.0, 1.0, -0.5, 0.5};
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        const int n = 2 + static_cast<int>(rng() % 11);
        const int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(n));
        const Kind kind = static_cast<Kind>(rng() % 3);
        const bool exact = kind != Kind::Real;
        const double fasttol = fasttols[rng() % 4];
        Fixture f(n, randomDistances(rng, n, kind));
        const std::vector<int> start = randomStart(rng, n, k);
        const bool fromBuild = rng() % 2 == 0;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", n " + std::to_string(n) + ", k " +
                     std::to_string(k));

        Search s(f, fromBuild ? nullptr : &start, k, 0, fasttol);
        s.pam->passTolerance = exact ? 0.0 : 1e-12;
        ASSERT_NO_THROW(s.run());
        const std::vector<int> medoids = s.pam->getMedoids();
        ASSERT_EQ(static_cast<int>(medoids.size()), k);
        std::vector<int> sorted = medoids;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());

        ObservedFastPAM fresh(n, &f.matrix, nullptr, k, 0, 0.0, {});
        fresh.prepare();
        const double freshCost = fresh.assignToNearestCluster(medoids);
        EXPECT_EQ(s.pam->nearest(), fresh.nearest());
        EXPECT_EQ(s.pam->second(), fresh.second());
        double sum = 0.0;
        for (int o = 0; o < n; ++o) {
            const int a = s.pam->getAssignement()[o];
            ASSERT_GE(a, 0);
            ASSERT_LT(a, k);
            EXPECT_EQ(f.d(o, medoids[a]), s.pam->nearest()[o]) << o;
            sum += s.pam->nearest()[o];
        }
        const double slack = exact ? 0.0 : 1e-12;
        EXPECT_NEAR(s.cost, sum, slack);
        EXPECT_NEAR(s.cost, freshCost, slack);

        // No single swap, evaluated from scratch, beats the threshold.
        for (int h = 0; h < n; ++h) {
            if (std::find(medoids.begin(), medoids.end(), h) != medoids.end()) {
                continue;
            }
            for (int m = 0; m < k; ++m) {
                std::vector<int> swapped = medoids;
                swapped[m] = h;
                EXPECT_GE(f.cost(swapped) - freshCost, -1e-12 * freshCost - slack)
                    << "swap of " << h << " into position " << m;
            }
        }
    }
}

TEST(FastPAMRandom, IncrementalSwapsAgreeWithAFreshPass) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        const int n = 3 + static_cast<int>(rng() % 10);
        const int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(n - 1));
        const Kind kind = static_cast<Kind>(rng() % 3);
        Fixture f(n, randomDistances(rng, n, kind));
        std::vector<int> medoids = randomStart(rng, n, k);
        SCOPED_TRACE("seed " + std::to_string(seed));

        ObservedFastPAM pam(n, &f.matrix, nullptr, k, 0, 0.0, {});
        pam.prepare();
        pam.assignToNearestCluster(medoids);
        for (int step = 0; step < 8; ++step) {
            int h;
            do {
                h = static_cast<int>(rng() % static_cast<unsigned>(n));
            } while (std::find(medoids.begin(), medoids.end(), h) != medoids.end());
            const int m = static_cast<int>(rng() % static_cast<unsigned>(k));
            pam.updateAssignment(medoids, h, m);

            ObservedFastPAM fresh(n, &f.matrix, nullptr, k, 0, 0.0, {});
            fresh.prepare();
            fresh.assignToNearestCluster(medoids);
            ASSERT_EQ(pam.nearest(), fresh.nearest()) << "step " << step;
            ASSERT_EQ(pam.second(), fresh.second()) << "step " << step;
            for (int o = 0; o < n; ++o) {
                const int w = pam.words()[o];
                ASSERT_EQ(w & 0x8000, 0) << o;
                ASSERT_LT(nearestOf(w), k) << o;
                EXPECT_EQ(f.d(o, medoids[nearestOf(w)]), pam.nearest()[o]) << o;
                if (kind == Kind::Real) {
                    // Without ties the positions are those of a fresh pass.
                    EXPECT_EQ(nearestOf(w), nearestOf(fresh.words()[o])) << o;
                    if (k > 1) {
                        EXPECT_EQ(secondOf(w), secondOf(fresh.words()[o])) << o;
                    }
                }
                if (k > 1) {
                    ASSERT_LT(secondOf(w), k) << o;
                    EXPECT_NE(secondOf(w), nearestOf(w)) << o;
                    EXPECT_EQ(f.d(o, medoids[secondOf(w)]), pam.second()[o]) << o;
                }
            }
        }
    }
}

// The search written out from scratch: every change is the difference of two
// total costs. Exact for integer distances, where it must match FastPAM step
// for step: the medoids at every scan, each recomputed later swap, the cost.
struct Reference {
    std::vector<std::vector<int>> scanStarts;
    std::vector<std::pair<int, int>> recomputed;
    std::vector<int> medoids;
    double cost = 0.0;
};

Reference referenceSearch(const Fixture& f, std::vector<int> medoids, int maxiter,
                          double fasttol) {
    const int n = f.n;
    const int k = static_cast<int>(medoids.size());
    const double acceptFactor = 1.0 - fasttol;
    const auto threshold = [](double cost) { return std::min(cost * -1e-12, 0.0); };
    const auto inList = [&](int o) {
        return std::find(medoids.begin(), medoids.end(), o) != medoids.end();
    };
    const auto swapChange = [&](int h, int m) {
        std::vector<int> swapped = medoids;
        swapped[m] = h;
        return f.cost(swapped) - f.cost(medoids);
    };
    const auto lowest = [](const std::vector<double>& v) {
        int best = -1;
        double min = DBL_MAX;
        for (int i = 0; i < static_cast<int>(v.size()); ++i) {
            if (v[i] < min) {
                min = v[i];
                best = i;
            }
        }
        return best;
    };
    Reference r;
    r.cost = f.cost(medoids);
    for (int iteration = 1;; ++iteration) {
        r.scanStarts.push_back(medoids);
        std::vector<double> bestChange(k, DBL_MAX);
        std::vector<int> bestObject(k, -1);
        for (int h = 0; h < n; ++h) {
            for (int m = 0; m < k && !inList(h); ++m) {
                const double c = swapChange(h, m);
                if (c < bestChange[m]) {
                    bestChange[m] = c;
                    bestObject[m] = h;
                }
            }
        }
        int f0 = lowest(bestChange);
        if (f0 < 0 || !(bestChange[f0] < threshold(r.cost))) {
            break;
        }
        for (int next = f0; next >= 0;) {
            medoids[next] = bestObject[next];
            r.cost += bestChange[next];
            bestChange[next] = DBL_MAX;
            next = -1;
            for (int g = lowest(bestChange); g >= 0 && bestChange[g] < threshold(r.cost);
                 g = lowest(bestChange)) {
                if (inList(bestObject[g])) {
                    bestChange[g] = DBL_MAX;
                    continue;
                }
                r.recomputed.emplace_back(bestObject[g], g);
                const double delta = swapChange(bestObject[g], g);
                if (delta <= bestChange[g] * acceptFactor) {
                    bestChange[g] = delta;
                    if (delta < threshold(r.cost)) {
                        next = g;
                    }
                    break;
                }
                bestChange[g] = DBL_MAX;
            }
        }
        if (maxiter > 0 && iteration >= maxiter) {
            break;
        }
    }
    r.medoids = medoids;
    return r;
}

TEST(FastPAMRandom, MatchesTheSearchFromScratchOnIntegerDistances) {
    const double fasttols[] = {0.0, 1.0, -0.5, 0.5, 2.0};
    const int maxiters[] = {1, 2, 0};
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed + 1000);
        const int n = 3 + static_cast<int>(rng() % 8);
        const int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(n - 1));
        std::vector<double> d;
        for (int p = 0; p < n * (n - 1) / 2; ++p) {
            d.push_back(static_cast<double>(rng() % 7));
        }
        Fixture f(n, std::move(d));
        const std::vector<int> start = rng() % 4 == 0 ? buildMedoids(f, k) : randomStart(rng, n, k);
        const double fasttol = fasttols[rng() % 5];
        const int maxiter = maxiters[rng() % 3];
        SCOPED_TRACE("seed " + std::to_string(seed));

        Search s(f, &start, k, maxiter, fasttol);
        ASSERT_NO_THROW(s.run());
        const Reference r = referenceSearch(f, start, maxiter, fasttol);
        EXPECT_EQ(s.pam->scanStarts, r.scanStarts);
        EXPECT_EQ(s.pam->recomputed, r.recomputed);
        EXPECT_EQ(s.pam->getMedoids(), r.medoids);
        EXPECT_EQ(s.cost, r.cost);
    }
}

TEST(FastPAMRandom, EveryDistanceAccessGivesTheSameSearch) {
    // A plain FastPAM over an RDistMatrix takes the blocked scan; the observed
    // subclass scans candidate by candidate; a FastPAM over another
    // DistMatrix reads every distance through the interface. All three must
    // agree exactly, over enough objects for several blocks.
    const double fasttols[] = {0.0, 1.0, -0.5, 0.5};
    const int maxiters[] = {1, 2, 0};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed + 9000);
        const int n = 2 + static_cast<int>(rng() % 39);
        const int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::min(n, 12)));
        const Kind kind = static_cast<Kind>(rng() % 3);
        const double fasttol = fasttols[rng() % 4];
        const int maxiter = maxiters[rng() % 3];
        Fixture f(n, randomDistances(rng, n, kind));
        const std::vector<int> start = randomStart(rng, n, rng() % 4 == 0 ? n - (n > 1) : k);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", n " + std::to_string(n) + ", k " +
                     std::to_string(start.size()));
        const int kk = static_cast<int>(start.size());

        Search observed(f, &start, kk, maxiter, fasttol);
        observed.pam->passTolerance = kind == Kind::Real ? 1e-12 : 0.0;
        ASSERT_NO_THROW(observed.run());

        // Without a limit the observed search ends after its last scan; the
        // others get that many iterations, which gives the same result and
        // keeps a faulty scan from going on for ever.
        const int limit = maxiter > 0 ? maxiter : std::max(observed.pam->scans(), 1);
        FixedMedoids init(start);
        FastPAM plain(n, &f.matrix, &init, kk, limit, fasttol, {});
        EXPECT_EQ(plain.run(), observed.cost);
        EXPECT_EQ(plain.getMedoids(), observed.pam->getMedoids());
        EXPECT_EQ(plain.getAssignement(), observed.pam->getAssignement());

        ForwardingDistMatrix forwarding(f.matrix);
        FixedMedoids init2(start);
        FastPAM generic(n, &forwarding, &init2, kk, limit, fasttol, {});
        EXPECT_EQ(generic.run(), observed.cost);
        EXPECT_EQ(generic.getMedoids(), observed.pam->getMedoids());
        EXPECT_EQ(generic.getAssignement(), observed.pam->getAssignement());
    }
}

TEST(FastPAMRandom, EveryDistanceAccessGivesTheSameWeightedSearch) {
    // As above with case weights (whole numbers, quarters, zeros): the
    // blocked or sweep scan, the candidate-by-candidate one and the generic
    // interface weigh every share alike, to the bit; the weighted total is
    // the weighted sum of the final distances.
    const double fasttols[] = {0.0, 1.0, 0.5};
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed + 19000);
        const int n = 2 + static_cast<int>(rng() % 79);
        const int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::min(n, 8)));
        const Kind kind = static_cast<Kind>(rng() % 3);
        const double fasttol = fasttols[rng() % 3];
        Fixture f(n, randomDistances(rng, n, kind));
        std::vector<double> w(static_cast<std::size_t>(n));
        for (double& x : w) {
            x = static_cast<double>(rng() % 5) * (rng() % 2 == 0 ? 1.0 : 0.25);
        }
        const std::vector<int> start = randomStart(rng, n, k);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", n " + std::to_string(n) + ", k " +
                     std::to_string(k));

        Search observed(f, &start, k, 0, fasttol);
        observed.pam->setWeights(w.data());
        observed.pam->passTolerance = kind == Kind::Real ? 1e-12 : 0.0;
        ASSERT_NO_THROW(observed.run());
        const int limit = std::max(observed.pam->scans(), 1);

        FixedMedoids init(start);
        FastPAM plain(n, &f.matrix, &init, k, limit, fasttol, {});
        plain.setWeights(w.data());
        EXPECT_EQ(plain.run(), observed.cost);
        EXPECT_EQ(plain.getMedoids(), observed.pam->getMedoids());
        EXPECT_EQ(plain.getAssignement(), observed.pam->getAssignement());

        ForwardingDistMatrix forwarding(f.matrix);
        FixedMedoids init2(start);
        FastPAM generic(n, &forwarding, &init2, k, limit, fasttol, {});
        generic.setWeights(w.data());
        EXPECT_EQ(generic.run(), observed.cost);
        EXPECT_EQ(generic.getMedoids(), observed.pam->getMedoids());

        const std::vector<int> medoids = plain.getMedoids();
        const std::vector<int> clusters = plain.getAssignement();
        double total = 0.0;
        for (int o = 0; o < n; ++o) {
            const int m = medoids[static_cast<std::size_t>(clusters[o])];
            total += w[o] * (o == m ? 0.0 : f.matrix.getDistance(o, m));
        }
        EXPECT_EQ(plain.recomputedCost(), total);
    }
}

TEST(FastPAMRandom, UnusualDistancesStayInBoundsAndEnd) {
    // Non-finite and huge distances, or small negative ones.
    const double unusual[2][4] = {{NaN, INF, DBL_MAX, 1e308}, {-1.0, -3.0, -0.5, -2.0}};
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed + 5000);
        const int n = 2 + static_cast<int>(rng() % 9);
        const int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(n));
        std::vector<double> d = randomDistances(rng, n, Kind::SmallIntegers);
        for (double& v : d) {
            if (rng() % 4 == 0) {
                v = unusual[seed % 2][rng() % 4];
            }
        }
        Fixture f(n, std::move(d));
        const std::vector<int> start = randomStart(rng, n, k);
        SCOPED_TRACE("seed " + std::to_string(seed));

        Search s(f, rng() % 2 ? nullptr : &start, k, 0, 0.0);
        s.pam->checkPasses = false;
        s.pam->checkState = false;
        s.pam->scanLimit = 1000;
        ASSERT_NO_THROW(s.run());
        const int m = static_cast<int>(s.pam->getMedoids().size());
        for (const int a : s.pam->getAssignement()) {
            EXPECT_GE(a, -1);
            EXPECT_LT(a, std::max(m, 1));
        }
    }
}

}  // namespace
