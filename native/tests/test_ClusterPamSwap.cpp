// pam's swap search on threads: the same medoids and the same total, bit for
// bit, whatever the number of threads, for every variant; an interrupt stops
// a run cleanly.

#include "ClusterPamBuild.h"
#include "ClusterPamDistances.h"
#include "ClusterPamStatistics.h"
#include "ClusterPamSwap.h"
#include "RunMonitor.h"
#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Points on a small integer grid, many at equal distances: the ties that
// decide pam's choices when sums are added in a different order.
std::vector<double> gridData(int n, unsigned seed) {
    // The seed alone decides the data, so every run on one x compares like with like.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(0, 6);
    // Three columns of seven values give 343 cells, so 700 points must include duplicates.
    std::vector<double> x(static_cast<std::size_t>(n) * 3);
    for (double& v : x) {
        v = value(rng);
    }
    return x;
}

// What one run leaves behind, held by value because the objects it comes from end with run().
struct Fit {
    std::vector<char> medoids;
    double build = 0.0;
    double swap = 0.0;
    std::vector<int> clustering;
    std::vector<double> silhouette;
};

// Runs distances, build, swap and statistics on one pool; fit.medoids is what the swap starts from
// and what the statistics are computed on. With given set, k no longer steers the build but still
// reaches the statistics, so it has to be 8, the length of the fixed list.
Fit run(const std::vector<double>& x, int n, int k, int variant, int threads, bool given) {
    ThreadPool pool(threads, nullptr);
    const int missing[3] = {0, 0, 0};
    const double marks[3] = {0, 0, 0};
    bool complete = false;
    const ClusterPamDistances d = ClusterPamDistances::fromData(x.data(), n, 3, true, missing, marks, pool,
                                                  complete);
    EXPECT_TRUE(complete);
    const double largest = d.largest(pool);
    ClusterPamBuild build(d, pool);
    if (given) {
        // The bound lies above every distance: 1.1 times the largest, plus 1 so that it stays
        // positive when all points coincide (0 * 1.1 + 1 = 1).
        build.given({0, 1, 2, 3, 4, 5, 6, 7}, largest * 1.1 + 1.);
    } else {
        build.build(k, largest * 1.1 + 1.);
    }
    Fit fit;
    fit.medoids = build.isMedoid();
    fit.build = build.total();
    ClusterPamSwap swap(d, pool, variant, largest * 1.1 + 1.);
    swap.run(fit.medoids, fit.build);
    fit.swap = swap.total();
    ClusterPamStatistics stats(d, pool);
    stats.compute(fit.medoids, k, largest, true);
    fit.clustering = stats.clustering();
    fit.silhouette = stats.silhouette();
    return fit;
}

// Stricter than ==, which takes 0.0 and -0.0 as equal.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(ClusterPamSwap, EveryVariantGivesTheSameFitOnAnyNumberOfThreads) {
    const int n = 700;
    const int k = 8;
    const std::vector<double> x = gridData(n, 11);
    for (int variant = 0; variant <= 6; ++variant) {
        for (const bool given : {false, true}) {
            // The run on one thread is the reference, made anew for each variant and each kind of
            // start.
            const Fit one = run(x, n, k, variant, 1, given);
            for (const int threads : {2, 5}) {
                const Fit many = run(x, n, k, variant, threads, given);
                SCOPED_TRACE("variant " + std::to_string(variant) + ", threads " +
                             std::to_string(threads));
                EXPECT_EQ(many.medoids, one.medoids);
                EXPECT_TRUE(sameBits(many.build, one.build));
                EXPECT_TRUE(sameBits(many.swap, one.swap));
                EXPECT_EQ(many.clustering, one.clustering);
                EXPECT_EQ(many.silhouette.size(), one.silhouette.size());
                // One flag for all 700 widths, so a difference shows as one failure and not as
                // hundreds.
                bool same = true;
                for (std::size_t i = 0; i < one.silhouette.size(); ++i) {
                    same = same && sameBits(many.silhouette[i], one.silhouette[i]);
                }
                EXPECT_TRUE(same);
            }
        }
    }
}

TEST(ClusterPamSwap, AnInterruptStopsTheSearch) {
    const int n = 600;
    const std::vector<double> x = gridData(n, 3);
    int asked = 0;
    // The first question is answered no and every later one yes.
    RunMonitor monitor([&] { return ++asked >= 2; }, RunMonitor::TraceSink(),
                       std::chrono::milliseconds(0));
    ThreadPool pool(2, &monitor);
    const int missing[3] = {0, 0, 0};
    const double marks[3] = {0, 0, 0};
    bool complete = false;
    // Distances, build and swap stand in one block because the second question may come during any
    // of them; all three work on the monitored pool.
    EXPECT_THROW(
        {
            const ClusterPamDistances d = ClusterPamDistances::fromData(x.data(), n, 3, true, missing, marks,
                                                          pool, complete);
            ClusterPamBuild build(d, pool);
            build.build(10, d.largest(pool) * 1.1 + 1.);
            std::vector<char> medoids = build.isMedoid();
            ClusterPamSwap swap(d, pool, 0, d.largest(pool) * 1.1 + 1.);
            swap.run(medoids, build.total());
        },
        Interrupted);
}
