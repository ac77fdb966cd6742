// Tests of the cluster statistics and silhouette widths: against a plain
// double loop over all pairs written from the definitions in
// ClusterStatistics.h (to the bit, since both sum in ascending object
// order), on condensed distances and on data computed on the fly, on any
// number of threads; one cluster, singletons, an empty cluster and
// duplicates; the tiles of the condensed source; refused arguments.

#include "ClusterStatistics.h"
#include "CondensedDistances.h"
#include "DataDissimilarity.h"
#include "ThreadPool.h"

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tavlin_test::uniform01;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Compares representations, so 0.0 and -0.0 differ; NaNs are dealt with in expectSameBits.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The vectors of sizes, dissimilarities, diameters, separations and average widths have one entry
// per cluster; widths, toMedoid and neighbors have one per object. Widths and neighbors stay empty
// when hasWidths is false.
struct Expected {
    std::vector<int> size;
    std::vector<double> maxDiss, avDiss, diameter, separation, avgWidth, widths, toMedoid;
    std::vector<int> neighbors;
    bool hasWidths = false;
};

// Every statistic from its definition, over a full matrix d(i, j).
template <class D>
Expected plainStatistics(int n, D d, const std::vector<int>& cl, const std::vector<int>& med) {
    // The medoids set the number of clusters, not the labels, so a cluster may turn out empty.
    // Labels must lie in 0..k-1, as they index the vectors directly.
    const int k = static_cast<int>(med.size());
    Expected e;
    e.size.assign(k, 0);
    for (const int c : cl) {
        ++e.size[c];
    }
    int nonEmpty = 0;
    for (const int s : e.size) {
        nonEmpty += s > 0;
    }
    // Counts clusters that hold objects, not k. With n = 41, 40 non-empty clusters still have
    // widths, while 41 or a single one would not.
    e.hasWidths = nonEmpty >= 2 && nonEmpty <= n - 1;
    // NaN is the final answer for an empty cluster and, until its first object comes, the mark of
    // a cluster not yet met.
    e.maxDiss.assign(k, NaN);
    e.avDiss.assign(k, NaN);
    e.diameter.assign(k, NaN);
    e.separation.assign(k, NaN);
    e.avgWidth.assign(k, NaN);
    std::vector<double> medSum(k, 0.0), widthSum(k, 0.0);
    for (int i = 0; i < n; ++i) {
        const int own = cl[i];
        std::vector<double> sums(k, 0.0);
        // These starting values settle the edge cases: a singleton keeps far = 0 as its diameter,
        // and near stays infinite when no object lies outside the cluster.
        double far = 0.0, near = INF;
        for (int j = 0; j < n; ++j) {
            const double v = i == j ? 0.0 : d(i, j);
            // Adding in ascending j fixes the rounding; another order could change the last bits
            // and break the exact comparison.
            sums[cl[j]] += v;
            if (cl[j] == own) {
                far = std::max(far, v);
            } else {
                near = std::min(near, v);
            }
        }
        const double toMed = i == med[own] ? 0.0 : d(i, med[own]);
        e.toMedoid.push_back(toMed);
        // The first object has to replace the NaN, since std::max(NaN, v) returns its first
        // argument and the NaN would never go away.
        const bool first = std::isnan(e.maxDiss[own]);
        e.maxDiss[own] = first ? toMed : std::max(e.maxDiss[own], toMed);
        e.diameter[own] = first ? far : std::max(e.diameter[own], far);
        e.separation[own] = first ? near : std::min(e.separation[own], near);
        medSum[own] += toMed;
        if (!e.hasWidths) {
            continue;
        }
        double b = INF;
        int neighbor = -1;
        for (int c = 0; c < k; ++c) {
            // Clusters are tried in ascending order with a strict <, so the lowest number wins a
            // tie. Empty clusters are passed over, which also avoids dividing by zero.
            if (c != own && e.size[c] > 0 && (neighbor < 0 || sums[c] / e.size[c] < b)) {
                b = sums[c] / e.size[c];
                neighbor = c;
            }
        }
        // An object alone in its cluster keeps width 0, as it has no others to average over.
        double w = 0.0;
        if (e.size[own] > 1) {
            // The sum includes the object's zero distance to itself, so the divisor is the number
            // of other objects. The test on the next line avoids 0 / 0 when a and b are both zero.
            const double a = sums[own] / (e.size[own] - 1);
            w = std::max(a, b) > 0 ? (b - a) / std::max(a, b) : 0.0;
        }
        e.widths.push_back(w);
        e.neighbors.push_back(neighbor);
        widthSum[own] += w;
    }
    for (int c = 0; c < k; ++c) {
        if (e.size[c] == 0) {
            continue;
        }
        e.avDiss[c] = medSum[c] / e.size[c];
        if (e.hasWidths) {
            e.avgWidth[c] = widthSum[c] / e.size[c];
        }
        // An infinite separation means that no object lay in another cluster, which can happen
        // with k above 1 when the others are empty.
        if (k == 1 || e.separation[c] == INF) {
            e.separation[c] = NaN;
        }
    }
    return e;
}

void expectSameBits(const std::vector<double>& got, const std::vector<double>& want,
                    const std::string& what) {
    // The assertion leaves this helper before the loop could read past the shorter vector; the
    // caller goes on to its next statistic.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Any two NaNs match, since their sign and payload bits carry no meaning here.
        ASSERT_TRUE(sameBits(got[i], want[i]) || (std::isnan(got[i]) && std::isnan(want[i])))
            << what << "[" << i << "]: " << got[i] << " vs " << want[i];
    }
}

void expectStatistics(const ClusterStatistics& s, const Expected& e, const std::string& what) {
    EXPECT_EQ(s.sizes(), e.size) << what;
    EXPECT_EQ(s.hasWidths(), e.hasWidths) << what;
    expectSameBits(s.maxDissimilarity(), e.maxDiss, what + " max_diss");
    expectSameBits(s.averageDissimilarity(), e.avDiss, what + " av_diss");
    expectSameBits(s.diameter(), e.diameter, what + " diameter");
    expectSameBits(s.separation(), e.separation, what + " separation");
    expectSameBits(s.averageWidth(), e.avgWidth, what + " avg_width");
    expectSameBits(s.widths(), e.widths, what + " widths");
    expectSameBits(s.toMedoid(), e.toMedoid, what + " to_medoid");
    EXPECT_EQ(s.neighbors(), e.neighbors) << what;
}

struct Data {
    int n;
    int columns;
    std::vector<double> x;  // column-major
};

// Points on a small grid (so there are ties and duplicates), some values
// missing, but never in the last column, so that every pair has a distance.
Data randomData(int n, int columns, unsigned seed, bool missing) {
    std::mt19937 rng(seed);
    Data d{n, columns, std::vector<double>(static_cast<std::size_t>(n) * columns)};
    for (std::size_t t = 0; t < d.x.size(); ++t) {
        // Values fall on steps of one half: a draw of 0.3 gives 2.4, rounded to 2, stored as 1.
        d.x[t] = std::round(uniform01(rng) * 8) / 2;
        // Column-major storage puts the last column in the final n entries, so this bound keeps it
        // free of missing values.
        if (missing && t < d.x.size() - n && uniform01(rng) < 0.2) {
            d.x[t] = NaN;
        }
    }
    return d;
}

// Each object in the cluster of its nearest medoid (the first on a tie),
// with the medoids chosen evenly.
void nearestClustering(const DistanceSource& src, int k, std::vector<int>* cl,
                       std::vector<int>* med) {
    const int n = src.size();
    med->clear();
    for (int c = 0; c < k; ++c) {
        // For n = 700 and k = 4 the medoids are 0, 175, 350 and 525. They are distinct as long as
        // k is at most n; the wider type keeps c * n from overflowing.
        med->push_back(static_cast<int>(static_cast<long long>(c) * n / k));
    }
    cl->assign(n, 0);
    for (int i = 0; i < n; ++i) {
        double best = INF;
        for (int c = 0; c < k; ++c) {
            const double v = src.distance(i, (*med)[c]);
            if (v < best) {
                best = v;
                (*cl)[i] = c;
            }
        }
        // A medoid that duplicates an earlier one ties with it at distance 0 and would join that
        // cluster. Putting each medoid back in its own leaves no cluster empty.
        for (int c = 0; c < k; ++c) {
            if ((*med)[c] == i) {
                (*cl)[i] = c;
            }
        }
    }
}

}  // namespace

TEST(ClusterStatistics, AgreesWithThePlainDefinitionsOnBothSourcesAndAnyThreads) {
    struct Case {
        int n, columns, k;
        bool missing;
    };
    // n above one tile of 512 columns and off multiples of the 32-object
    // chunks; k = 1 (no widths), k = n - 1 (no widths) and many clusters.
    const Case cases[] = {{700, 3, 4, false}, {533, 2, 9, true}, {90, 4, 1, false},
                          {41, 2, 40, false}, {300, 5, 60, true}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        const Data data = randomData(c.n, c.columns, seed++, c.missing);
        const DataDissimilarity onTheFly(data.x.data(), c.n, c.columns,
                                         DataDissimilarity::Metric::Euclidean);
        std::vector<double> condensed(static_cast<std::size_t>(c.n) * (c.n - 1) / 2);
        {
            ThreadPool pool(2, nullptr);
            onTheFly.fill(condensed.data(), pool);
        }
        const CondensedDistances stored(c.n, condensed.data());
        std::vector<int> cl, med;
        nearestClustering(stored, c.k, &cl, &med);
        // The expected values come from the stored distances but also serve for the source
        // computed on the fly, so both sources must agree to the bit.
        const Expected e =
            plainStatistics(c.n, [&](int i, int j) { return stored.distance(i, j); }, cl, med);
        for (const int threads : {1, 2, 5}) {
            const std::string what = "n=" + std::to_string(c.n) + " k=" + std::to_string(c.k) +
                                     " threads=" + std::to_string(threads);
            ThreadPool pool(threads, nullptr);
            ClusterStatistics fromStored(stored, cl, med);
            fromStored.compute(pool);
            expectStatistics(fromStored, e, what + " condensed");
            ClusterStatistics fromData(onTheFly, cl, med);
            fromData.compute(pool);
            expectStatistics(fromData, e, what + " data");
        }
    }
}

TEST(ClusterStatistics, SingletonsEmptyClustersAndDuplicates) {
    // Points 0, 0, 1, 10, 11, 30 on a line; cluster 2 holds the single
    // object 5, cluster 3 (medoid 1, a duplicate of 0) none.
    const std::vector<double> x = {0, 0, 1, 10, 11, 30};
    const DataDissimilarity line(x.data(), 6, 1, DataDissimilarity::Metric::Manhattan);
    const std::vector<int> cl = {0, 0, 0, 1, 1, 2};
    const std::vector<int> med = {0, 3, 5, 1};
    ThreadPool pool(2, nullptr);
    ClusterStatistics s(line, cl, med);
    s.compute(pool);
    EXPECT_EQ(s.sizes(), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_TRUE(s.hasWidths());
    EXPECT_EQ(s.widths()[5], 0.0);  // alone in its cluster
    // Object 5 lies on average 19.5 from cluster 1, (20 + 19) / 2, and about 29.7 from cluster 0.
    // The empty cluster 3 is no candidate.
    EXPECT_EQ(s.neighbors()[5], 1);
    EXPECT_TRUE(std::isnan(s.maxDissimilarity()[3]));
    EXPECT_TRUE(std::isnan(s.averageWidth()[3]));
    EXPECT_EQ(s.diameter()[2], 0.0);
    // From 30 to the nearest outside point, 11; for cluster 0 below it is from 1 to 10.
    EXPECT_EQ(s.separation()[2], 19.0);
    EXPECT_EQ(s.separation()[0], 9.0);
    // The distances to medoid 0 are 0, 0 and 1; the medoid itself counts in the mean.
    EXPECT_DOUBLE_EQ(s.averageDissimilarity()[0], 1.0 / 3.0);
    EXPECT_EQ(s.maxDissimilarity()[1], 1.0);
    // Object 0: a = (0 + 1) / 2, b = (10 + 11) / 2.
    EXPECT_DOUBLE_EQ(s.widths()[0], (10.5 - 0.5) / 10.5);

    // All objects in one place: a = b = 0 gives width 0.
    const std::vector<double> same = {2, 2, 2, 2};
    const DataDissimilarity flat(same.data(), 4, 1, DataDissimilarity::Metric::Euclidean);
    ClusterStatistics f(flat, {0, 0, 1, 1}, {0, 2});
    f.compute(pool);
    EXPECT_EQ(f.widths(), (std::vector<double>{0, 0, 0, 0}));
}

TEST(ClusterStatistics, CondensedTilesHoldTheirPairs) {
    const int n = 37;
    std::vector<double> d = tavlin_test::randomPlaneDistances(n, 5);
    const CondensedDistances src(n, d.data());
    const std::size_t stride = 20;
    // Each entry is first row, end row, first column, end column, with the ends excluded. The
    // ranges take in the whole width, a part crossing the diagonal, one wholly below it and one
    // wholly above.
    for (const auto& r : std::vector<std::vector<int>>{{0, 5, 0, 37}, {10, 20, 3, 15},
                                                        {30, 37, 0, 8}, {4, 9, 20, 37}}) {
        // 37 columns per row are enough for every case, as the stride below is 37 for the full
        // width and 20 otherwise.
        std::vector<double> tile(static_cast<std::size_t>(r[1] - r[0]) * 37, -1.0);
        const std::size_t s = std::max<std::size_t>(stride, r[3] - r[2]);
        src.tile(r[0], r[1], r[2], r[3], tile.data(), s);
        for (int i = r[0]; i < r[1]; ++i) {
            for (int j = r[2]; j < r[3]; ++j) {
                ASSERT_EQ(tile[(i - r[0]) * s + (j - r[2])], src.distance(i, j))
                    << i << " " << j;
            }
        }
    }
}

TEST(ClusterStatistics, RefusesClusteringsThatDoNotFit) {
    const std::vector<double> x = {0, 1, 2};
    const DataDissimilarity line(x.data(), 3, 1, DataDissimilarity::Metric::Euclidean);
    // In turn: two labels for three objects, label 2 with only two medoids, medoid 3 where the
    // objects are 0 to 2, and no medoid at all.
    EXPECT_THROW(ClusterStatistics(line, {0, 0}, {0}), std::invalid_argument);
    EXPECT_THROW(ClusterStatistics(line, {0, 1, 2}, {0, 1}), std::invalid_argument);
    EXPECT_THROW(ClusterStatistics(line, {0, 0, 0}, {3}), std::invalid_argument);
    EXPECT_THROW(ClusterStatistics(line, {0, 0, 0}, {}), std::invalid_argument);
}
