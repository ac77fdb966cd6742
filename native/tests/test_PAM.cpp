#include "PAM.h"
#include "RDistMatrix.h"

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tavlin_test::FixedInitializer;
using tavlin_test::randomGridDistances;
using tavlin_test::randomPlaneDistances;
using tavlin_test::totalCost;

using Ids = std::vector<int>;

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Opens the search state to the tests.
class Probe : public PAM {
public:
    using PAM::PAM;
    using PAM::assignment;
    using PAM::nearestDist;
    using PAM::secondDist;

    // The state as run() leaves it before the search, with `m` as medoids.
    void prepare(const Ids& m) {
        medoids = m;
        assignment.assign(static_cast<std::size_t>(n), -1);
        nearestDist.assign(static_cast<std::size_t>(n), -1.0);
        secondDist.assign(static_cast<std::size_t>(n), -1.0);
    }
};

Ids allObjects(int n) {
    Ids ids(static_cast<std::size_t>(n));
    std::iota(ids.begin(), ids.end(), 0);
    return ids;
}

// The message of the std::length_error that f throws, or "" if none.
template <typename F>
std::string lengthErrorOf(F f) {
    try {
        f();
    } catch (const std::length_error& e) {
        return e.what();
    }
    return "";
}

// Objects 0 ... 5 at 0, 1, 2, 10, 11 and 30 on a line.
const std::vector<double> sixPoints = lineDistances({0, 1, 2, 10, 11, 30});

TEST(PAM, WithoutInitializerStartsFromItsOwnBuild) {
    RDistMatrix view(6, sixPoints);
    // BUILD gives [2, 5, 3]; one swap puts object 1 in the middle of its
    // cluster. The BUILD that PAM made is released with it (the sanitizer
    // build reports a leak otherwise).
    PAM pam(6, &view, nullptr, 3, 0, {});
    EXPECT_EQ(pam.run(), 3.0);
    EXPECT_EQ(pam.getMedoids(), (Ids{1, 5, 3}));
    EXPECT_EQ(pam.getResults(), (Ids{1, 1, 1, 3, 3, 2}));
    EXPECT_EQ(pam.getAssignement(), (Ids{0, 0, 0, 2, 2, 1}));
    EXPECT_EQ(pam.getDistance(5, 0), 30.0);
}

TEST(PAM, AsksTheCallersInitializerForAllObjectsAndLeavesItAlive) {
    RDistMatrix view(6, sixPoints);
    bool destroyed = false;
    FixedInitializer init({2, 5, 3}, &destroyed);
    {
        // Results are reported in the order of the given ids; the initializer
        // still sees the objects 0 ... n-1.
        PAM pam(6, &view, &init, 3, 0, {5, 4, 3, 2, 1, 0});
        EXPECT_EQ(pam.run(), 3.0);
        EXPECT_EQ(pam.getResults(), (Ids{2, 3, 3, 1, 1, 1}));
    }
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(init.calls, 1);
    EXPECT_EQ(init.lastIds, allObjects(6));
    EXPECT_EQ(init.lastK, 3);

    // The initializer outlives the first search and serves a second one.
    PAM again(6, &view, &init, 3, 0, {});
    EXPECT_EQ(again.run(), 3.0);
    EXPECT_EQ(init.calls, 2);
}

TEST(PAM, NegativeObjectCountFailsWithTheVectorLengthErrors) {
    RDistMatrix view(6, sixPoints);
    // With an empty id list the constructor fails making the default list;
    // the BUILD it has made by then must not leak.
    EXPECT_EQ(lengthErrorOf([&] { PAM pam(-1, &view, nullptr, 2, 0, {}); }),
              "vector::_M_default_append");

    // With ids given the object exists, and run() fails before it asks the
    // initializer.
    FixedInitializer init({0});
    PAM pam(-3, &view, &init, 2, 0, {0, 1, 2});
    EXPECT_EQ(lengthErrorOf([&] { pam.run(); }), "cannot create std::vector larger than max_size()");
    EXPECT_EQ(init.calls, 0);
}

TEST(PAM, NoObjects) {
    const std::vector<double> none;
    RDistMatrix view(0, none);
    FixedInitializer init({});
    PAM pam(0, &view, &init, 2, 0, {});
    EXPECT_EQ(pam.run(), 0.0);
    EXPECT_EQ(init.calls, 1);
    EXPECT_EQ(init.lastIds, Ids{});
    EXPECT_EQ(pam.getResults(), Ids{});
    EXPECT_EQ(pam.getMedoids(), Ids{});

    PAM own(0, &view, nullptr, 2, 0, {});
    EXPECT_EQ(own.run(), 0.0);
    EXPECT_EQ(own.getResults(), Ids{});
}

TEST(PAM, EmptyMedoidListLeavesEveryObjectUnassigned) {
    RDistMatrix view(6, sixPoints);
    FixedInitializer init({});
    Probe pam(6, &view, &init, 3, 0, {});
    EXPECT_EQ(pam.run(), 0.0);
    EXPECT_EQ(pam.getMedoids(), Ids{});
    EXPECT_EQ(pam.getResults(), Ids(6, 0));
    EXPECT_EQ(pam.getAssignement(), Ids(6, -1));
    EXPECT_EQ(pam.nearestDist, std::vector<double>(6, -1.0));
    EXPECT_EQ(pam.secondDist, std::vector<double>(6, -1.0));
}

TEST(PAM, AssignmentToNearestAndSecondNearestMedoid) {
    RDistMatrix view(6, sixPoints);
    Probe pam(6, &view, nullptr, 1, 0, {});

    // A single medoid: the second distance is the largest finite double.
    pam.prepare({0});
    EXPECT_EQ(pam.assignToNearestCluster({0}), 54.0);
    EXPECT_EQ(pam.assignment, Ids(6, 0));
    EXPECT_EQ(pam.nearestDist, (std::vector<double>{0, 1, 2, 10, 11, 30}));
    EXPECT_EQ(pam.secondDist, std::vector<double>(6, DBL_MAX));

    // Medoids at 10 and 1: nearest and second-nearest of each object.
    pam.prepare({3, 1});
    EXPECT_EQ(pam.assignToNearestCluster({3, 1}), 1.0 + 0 + 1 + 0 + 1 + 20);
    EXPECT_EQ(pam.assignment, (Ids{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(pam.secondDist, (std::vector<double>{10, 9, 8, 9, 10, 29}));

    // The same object at two positions: the later one gets no members, and
    // the second distance equals the nearest.
    pam.prepare({1, 1});
    EXPECT_EQ(pam.assignToNearestCluster({1, 1}), 1.0 + 0 + 1 + 9 + 10 + 29);
    EXPECT_EQ(pam.assignment, Ids(6, 0));
    EXPECT_EQ(pam.secondDist, pam.nearestDist);
}

TEST(PAM, EqualDistancesGoToTheEarlierPosition) {
    const std::vector<double> d = lineDistances({0, 5, 10});
    RDistMatrix view(3, d);
    Probe pam(3, &view, nullptr, 2, 0, {});
    pam.prepare({2, 0});
    EXPECT_EQ(pam.assignToNearestCluster({2, 0}), 5.0);
    EXPECT_EQ(pam.assignment, (Ids{1, 0, 0}));
    EXPECT_EQ(pam.nearestDist[1], 5.0);
    EXPECT_EQ(pam.secondDist[1], 5.0);
}

TEST(PAM, ObjectThatNoMedoidReachesEndsTheAssignment) {
    // Objects 0 ... 3; object 2 lies at an infinite or NaN distance from
    // medoid 0. Objects 2 and 3 keep their unset entries.
    for (const double bad : {inf, nan}) {
        const std::vector<double> d = {1.0, bad, 4.0, 1.0, 1.0, 1.0};
        RDistMatrix view(4, d);
        Probe pam(4, &view, nullptr, 1, 0, {});
        pam.prepare({0});
        EXPECT_EQ(pam.assignToNearestCluster({0}), 0.0) << bad;
        EXPECT_EQ(pam.assignment, (Ids{0, 0, -1, -1})) << bad;
        EXPECT_EQ(pam.nearestDist, (std::vector<double>{0.0, 1.0, -1.0, -1.0})) << bad;
    }
}

TEST(PAM, ReassignmentCostOfHandComputedSwaps) {
    RDistMatrix view(6, sixPoints);
    Probe pam(6, &view, nullptr, 2, 0, {});

    // One medoid: every other object counts d(candidate, o) - nearestDist[o].
    pam.prepare({0});
    pam.assignToNearestCluster({0});
    EXPECT_EQ(pam.computeReassignmentCost(2, 0), 2.0 + 0 - 2 - 2 - 2);

    // Medoids at 0 and 30. Object 3 (at 10) replacing 30: object 5 falls
    // back to its second distance 30 only if 20 is not smaller.
    pam.prepare({0, 5});
    pam.assignToNearestCluster({0, 5});
    EXPECT_EQ(pam.computeReassignmentCost(3, 1), -10.0 + 20);
    EXPECT_EQ(pam.computeReassignmentCost(3, 0), 10.0 + 8 + 6 - 10);
    // Object 1 replacing 30: objects 2, 3 and 4 come 1 nearer, object 5
    // moves to its nearer alternative, 29 from object 1.
    EXPECT_EQ(pam.computeReassignmentCost(1, 1), -1.0 - 1 - 1 + 29);
}

TEST(PAM, ReassignmentCostIsTheChangeOfTheTotal) {
    // For every (non-medoid, position) pair the cost of the swap, less the
    // candidate's own distance, is the change of the total from scratch.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        const int n = 3 + static_cast<int>(rng() % 10);
        const int k = 1 + static_cast<int>(rng() % (n - 1));
        const std::vector<double> d =
            seed % 2 ? randomPlaneDistances(n, seed) : randomGridDistances(n, seed);
        RDistMatrix view(n, d);
        Ids all = allObjects(n);
        std::shuffle(all.begin(), all.end(), rng);
        const Ids medoids(all.begin(), all.begin() + k);

        Probe pam(n, &view, nullptr, k, 0, {});
        pam.prepare(medoids);
        const double cost = pam.assignToNearestCluster(medoids);
        ASSERT_EQ(cost, totalCost(view, n, medoids));
        for (int h = 0; h < n; ++h) {
            if (std::count(medoids.begin(), medoids.end(), h) != 0) {
                continue;
            }
            for (int j = 0; j < k; ++j) {
                Ids swapped = medoids;
                swapped[j] = h;
                const double change = pam.computeReassignmentCost(h, j) - pam.nearestDist[h];
                EXPECT_NEAR(change, totalCost(view, n, swapped) - cost, 1e-9 * (1 + cost))
                    << "seed " << seed << ", candidate " << h << ", position " << j;
            }
        }
    }
}

TEST(PAM, IterationLimitBoundsTheNumberOfSwaps) {
    // From medoids at 0 and 1 the search swaps 30 for 0, then 2 for 1.
    RDistMatrix view(6, sixPoints);
    struct Case {
        int maxiter;
        double cost;
        Ids medoids;
    };
    const Case cases[] = {
        {1, 21.0, {5, 1}}, {2, 20.0, {5, 2}}, {3, 20.0, {5, 2}}, {0, 20.0, {5, 2}}, {-1, 20.0, {5, 2}},
    };
    for (const Case& c : cases) {
        FixedInitializer init({0, 1});
        PAM pam(6, &view, &init, 2, c.maxiter, {});
        EXPECT_EQ(pam.run(), c.cost) << "maxiter " << c.maxiter;
        EXPECT_EQ(pam.getMedoids(), c.medoids) << "maxiter " << c.maxiter;
    }
}

TEST(PAM, BestSwapTiesGoToTheLowestCandidateThenTheLowestPosition) {
    struct Case {
        const char* what;
        std::vector<double> x;
        Ids start;
        Ids expected;
    };
    const Case cases[] = {
        // Objects at 0, 1, 5, 9, 10; medoids at 10 and 0. Object 1 replacing
        // position 1 and object 3 replacing position 0 both save 1.
        {"lowest candidate before lowest position", {0, 1, 5, 9, 10}, {4, 0}, {4, 1}},
        // Objects at 5, 0, 4, 6, 10; medoids at 0 and 10. Object 0 saves 6 at
        // either position, as do object 2 at position 0 and 3 at position 1.
        {"lowest position of the same candidate", {5, 0, 4, 6, 10}, {1, 4}, {0, 4}},
    };
    for (const Case& c : cases) {
        const std::vector<double> d = lineDistances(c.x);
        const int n = static_cast<int>(c.x.size());
        RDistMatrix view(n, d);
        FixedInitializer init(c.start);
        PAM pam(n, &view, &init, 2, 1, {});
        pam.run();
        EXPECT_EQ(pam.getMedoids(), c.expected) << c.what;
    }
}

TEST(PAM, SwapMustSaveMoreThanTheRelativeThreshold) {
    // Medoid 0; object 1 far away at A (it makes the total large), objects 2
    // and 3 at distance 1 from the medoid and c from each other. Making 2 (or
    // 3) the medoid changes the total by exactly c - 1.
    const double a = 750e9;
    const double cost = a + 2;
    const double threshold = -1e-12 * cost;
    struct Case {
        double change;
        Ids expected;
    };
    const Case cases[] = {
        {threshold, {0}},                               // exactly the threshold: no swap
        {std::nextafter(threshold, -inf), {2}},         // just below it: swap
        {std::nextafter(threshold, 0.0), {0}},          // just above it: no swap
    };
    for (const Case& c : cases) {
        const double between = 1.0 + c.change;
        ASSERT_EQ(between - 1.0, c.change);  // exact in double precision
        const std::vector<double> d = {a, 1.0, 1.0, a, a, between};
        RDistMatrix view(4, d);

        // The change the search computes is the one intended.
        Probe probe(4, &view, nullptr, 1, 0, {});
        probe.prepare({0});
        ASSERT_EQ(probe.assignToNearestCluster({0}), cost);
        ASSERT_EQ(probe.computeReassignmentCost(2, 0) - probe.nearestDist[2], c.change);
        ASSERT_EQ(probe.computeReassignmentCost(3, 0) - probe.nearestDist[3], c.change);

        FixedInitializer init({0});
        PAM pam(4, &view, &init, 1, 0, {});
        pam.run();
        EXPECT_EQ(pam.getMedoids(), c.expected) << "change " << c.change - threshold << " from threshold";
    }
}

TEST(PAM, ObjectOnItsMedoidIsNeverACandidate) {
    // Object 1 duplicates medoid 0 (distance 0) but lies nearer to object 3
    // (a matrix without the triangle inequality). Replacing medoid 0 by
    // object 1 would save 4; no other swap saves anything.
    const std::vector<double> d = {0.0, 10.0, 5.0, 10.0, 1.0, 5.0};
    RDistMatrix view(4, d);

    Probe probe(4, &view, nullptr, 2, 0, {});
    probe.prepare({0, 2});
    ASSERT_EQ(probe.assignToNearestCluster({0, 2}), 5.0);
    ASSERT_EQ(probe.computeReassignmentCost(1, 0) - probe.nearestDist[1], -4.0);

    FixedInitializer init({0, 2});
    PAM pam(4, &view, &init, 2, 0, {});
    EXPECT_EQ(pam.run(), 5.0);
    EXPECT_EQ(pam.getMedoids(), (Ids{0, 2}));
}

TEST(PAM, CostThatRisesAfterASwapEndsTheSearchWithThePreviousTotal) {
    // Object 3 is out of reach of medoid 0, so the first assignment stops
    // there with a total of 0. Any saving then passes the threshold: object
    // 1 becomes the medoid, reaches every object, and the total comes out as
    // 3. The search returns the previous 0 and keeps the swap.
    const std::vector<double> d = {1.0, 3.0, inf, 1.0, 1.0, 1.0};
    RDistMatrix view(4, d);
    FixedInitializer init({0});
    PAM pam(4, &view, &init, 1, 0, {});
    EXPECT_EQ(pam.run(), 0.0);
    EXPECT_EQ(pam.getMedoids(), Ids{1});
    EXPECT_EQ(pam.getResults(), Ids(4, 1));
}

TEST(PAM, FinalMedoidsAreALocalOptimum) {
    // Random small inputs, started from BUILD and from random medoids: no
    // single (non-medoid, position) swap, tried from scratch, lowers the
    // total by more than the relative threshold.
    int searches = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        const int n = 2 + static_cast<int>(rng() % 11);
        const std::vector<double> d =
            seed % 2 ? randomPlaneDistances(n, seed) : randomGridDistances(n, seed);
        RDistMatrix view(n, d);
        for (int k = 1; k < n; ++k) {
            for (const bool fromBuild : {true, false}) {
                Ids start = allObjects(n);
                std::shuffle(start.begin(), start.end(), rng);
                start.resize(static_cast<std::size_t>(k));
                FixedInitializer init(start);
                PAM pam(n, &view, fromBuild ? nullptr : &init, k, 0, {});
                const double cost = pam.run();
                ++searches;
                const Ids medoids = pam.getMedoids();
                const std::string where = "seed " + std::to_string(seed) + ", n " + std::to_string(n) +
                                          ", k " + std::to_string(k) + (fromBuild ? ", BUILD" : ", random");

                ASSERT_EQ(static_cast<int>(medoids.size()), k) << where;
                Ids sorted = medoids;
                std::sort(sorted.begin(), sorted.end());
                ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << where;
                ASSERT_TRUE(sorted.front() >= 0 && sorted.back() < n) << where;

                const double total = totalCost(view, n, medoids);
                EXPECT_EQ(cost, total) << where;

                // Every object in the cluster of its nearest medoid, the
                // earliest position winning ties.
                const Ids results = pam.getResults();
                for (int o = 0; o < n; ++o) {
                    int best = 0;
                    for (int j = 1; j < k; ++j) {
                        if (view.getDistance(o, medoids[j]) < view.getDistance(o, medoids[best])) {
                            best = j;
                        }
                    }
                    EXPECT_EQ(results[o], best + 1) << where << ", object " << o;
                }

                for (int h = 0; h < n; ++h) {
                    if (std::count(medoids.begin(), medoids.end(), h) != 0) {
                        continue;
                    }
                    for (int j = 0; j < k; ++j) {
                        Ids swapped = medoids;
                        swapped[j] = h;
                        EXPECT_FALSE(totalCost(view, n, swapped) - total < -1e-12 * total)
                            << where << ": swapping " << h << " into position " << j << " improves";
                    }
                }
            }
        }
    }
    EXPECT_GT(searches, 200);
}

}  // namespace
