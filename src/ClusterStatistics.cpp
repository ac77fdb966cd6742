#include "ClusterStatistics.h"

#include "DistanceSource.h"
#include "ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Columns of a tile: 512 pairs per object.
constexpr int TILE_COLUMNS = 512;

// The distance between two rows of a tile buffer holding `columns` columns:
// whole cache lines, and one more, so that the rows of a tile never lie a
// multiple of 4 kB apart (a tile of 512 columns written a column at a time
// would map all of its rows onto the same few cache sets and spend most of
// the pass on misses).
std::size_t tileStride(int columns) {
    return (static_cast<std::size_t>(columns) + 7) / 8 * 8 + 8;
}

// Objects per chunk: up to 32, fewer when k is large, so that a chunk's
// sums (objects x k) stay within about 512 kB.
int chunkObjects(int k) { return std::max(1, std::min(32, 65536 / std::max(k, 1))); }

}  // namespace

ClusterStatistics::ClusterStatistics(const DistanceSource& source, std::vector<int> clustering,
                                     std::vector<int> medoids)
    : source_(source), clustering_(std::move(clustering)), medoids_(std::move(medoids)) {
    const int n = source_.size();
    const int k = static_cast<int>(medoids_.size());
    if (static_cast<int>(clustering_.size()) != n) {
        throw std::invalid_argument("the clustering must have one cluster for each of the " +
                                    std::to_string(n) + " objects");
    }
    if (k < 1) {
        throw std::invalid_argument("there must be at least one medoid");
    }
    for (const int c : clustering_) {
        if (c < 0 || c >= k) {
            throw std::invalid_argument("the clusters must be numbers between 1 and " +
                                        std::to_string(k));
        }
    }
    for (const int m : medoids_) {
        if (m < 0 || m >= n) {
            throw std::invalid_argument("the medoids must be object numbers between 1 and " +
                                        std::to_string(n));
        }
    }
}

void ClusterStatistics::compute(ThreadPool& pool) {
    const int n = source_.size();
    const int k = clusters();
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::size_t kk = static_cast<std::size_t>(k);

    sizes_.assign(kk, 0);
    for (const int c : clustering_) {
        ++sizes_[static_cast<std::size_t>(c)];
    }
    const double* w = weights_;
    weightSums_.assign(w != nullptr ? kk : 0, 0.0);
    if (w != nullptr) {
        for (std::size_t i = 0; i < nn; ++i) {
            weightSums_[static_cast<std::size_t>(clustering_[i])] += w[i];
        }
    }
    const int nonEmpty =
        static_cast<int>(std::count_if(sizes_.begin(), sizes_.end(), [](int s) { return s > 0; }));
    hasWidths_ = nonEmpty >= 2 && nonEmpty <= n - 1;

    toMedoid_.assign(nn, 0.0);
    std::vector<double> farSame(nn, 0.0);   // largest d(i, j) within i's cluster
    std::vector<double> nearOther(nn, INF);  // smallest d(i, j) to another cluster
    widths_.assign(hasWidths_ ? nn : 0, 0.0);
    neighbors_.assign(hasWidths_ ? nn : 0, 0);

    const int rows = chunkObjects(k);
    const std::size_t stride = tileStride(std::min(n, TILE_COLUMNS));
    const std::size_t slots = static_cast<std::size_t>(pool.size());
    std::vector<std::vector<double>> tiles(slots);
    std::vector<std::vector<double>> sums(slots);

    // Every object against every object: n * n steps.
    const int threads = ThreadPool::threadsFor(static_cast<double>(n) * static_cast<double>(n));
    pool.forRange(nn, static_cast<std::size_t>(rows), [&](std::size_t begin, std::size_t end,
                                                          int slot) {
        std::vector<double>& tile = tiles[static_cast<std::size_t>(slot)];
        std::vector<double>& sum = sums[static_cast<std::size_t>(slot)];
        const int count = static_cast<int>(end - begin);
        tile.resize(static_cast<std::size_t>(rows) * stride);
        sum.assign(static_cast<std::size_t>(count) * kk, 0.0);
        for (int j0 = 0; j0 < n; j0 += TILE_COLUMNS) {
            const int j1 = std::min(n, j0 + TILE_COLUMNS);
            source_.tile(static_cast<int>(begin), static_cast<int>(end), j0, j1, tile.data(),
                         stride);
            // Eight rows of the tile at a time (ROWS, then one by one): each
            // row's sums, largest and smallest are taken over j in ascending
            // order as for one row alone, but the rows' chains of dependent
            // steps overlap (8 rows measured 20 % faster than one at n = 150
            // and 1000; 4 no faster than one).
            // With case weights, each distance enters the cluster sums times
            // the other object's weight (the loop is compiled apart for each
            // case).
            const auto sweep = [&](auto rowsOfGroup, auto weighted, int r0) {
                constexpr int ROWS = decltype(rowsOfGroup)::value;
                int own[ROWS];
                double* s[ROWS];
                const double* d[ROWS];
                double far[ROWS];
                double near[ROWS];
                for (int q = 0; q < ROWS; ++q) {
                    const std::size_t i = begin + static_cast<std::size_t>(r0 + q);
                    own[q] = clustering_[i];
                    s[q] = sum.data() + static_cast<std::size_t>(r0 + q) * kk;
                    d[q] = tile.data() + static_cast<std::size_t>(r0 + q) * stride - j0;
                    far[q] = farSame[i];
                    near[q] = nearOther[i];
                }
                for (int j = j0; j < j1; ++j) {
                    const int c = clustering_[static_cast<std::size_t>(j)];
                    for (int q = 0; q < ROWS; ++q) {
                        const double v = d[q][j];
                        if constexpr (decltype(weighted)::value) {
                            s[q][c] += w[j] * v;
                        } else {
                            s[q][c] += v;
                        }
                        // Selects rather than a branch on the cluster, which
                        // would be mispredicted at every change of cluster.
                        const bool same = c == own[q];
                        const double inside = same ? v : 0.0;
                        const double outside = same ? INF : v;
                        far[q] = inside > far[q] ? inside : far[q];
                        near[q] = outside < near[q] ? outside : near[q];
                    }
                }
                for (int q = 0; q < ROWS; ++q) {
                    const std::size_t i = begin + static_cast<std::size_t>(r0 + q);
                    farSame[i] = far[q];
                    nearOther[i] = near[q];
                    const int medoid = medoids_[static_cast<std::size_t>(own[q])];
                    if (medoid >= j0 && medoid < j1) {
                        toMedoid_[i] = d[q][medoid];
                    }
                }
            };
            const auto rowsOf = [&](auto weighted) {
                int r = 0;
                for (; r + 8 <= count; r += 8) {
                    sweep(std::integral_constant<int, 8>(), weighted, r);
                }
                for (; r < count; ++r) {
                    sweep(std::integral_constant<int, 1>(), weighted, r);
                }
            };
            if (w != nullptr) {
                rowsOf(std::true_type());
            } else {
                rowsOf(std::false_type());
            }
        }
        if (!hasWidths_) {
            return;
        }
        for (int r = 0; r < count; ++r) {
            const std::size_t i = begin + static_cast<std::size_t>(r);
            const int own = clustering_[i];
            const double* s = sum.data() + static_cast<std::size_t>(r) * kk;
            double b = INF;
            int neighbor = -1;
            int firstOther = -1;
            for (int c = 0; c < k; ++c) {
                const int size = sizes_[static_cast<std::size_t>(c)];
                if (c == own || size == 0) {
                    continue;
                }
                firstOther = firstOther < 0 ? c : firstOther;
                const double mass = w != nullptr ? weightSums_[static_cast<std::size_t>(c)]
                                                 : static_cast<double>(size);
                if (!(mass > 0.0)) {
                    continue;  // a cluster of weight 0 has no mean
                }
                const double mean = s[c] / mass;
                if (neighbor < 0 || mean < b) {
                    b = mean;
                    neighbor = c;
                }
            }
            const int ownSize = sizes_[static_cast<std::size_t>(own)];
            if (neighbor < 0) {
                // Every other cluster weighs 0: nothing to compare with.
                neighbors_[i] = firstOther;
                widths_[i] = 0.0;
                continue;
            }
            neighbors_[i] = neighbor;
            const double ownMass = w != nullptr ? weightSums_[static_cast<std::size_t>(own)]
                                                : static_cast<double>(ownSize);
            if (w != nullptr ? !(ownMass > 1.0) : ownSize == 1) {
                widths_[i] = 0.0;
                continue;
            }
            const double a = w != nullptr ? s[own] / (ownMass - 1.0) : s[own] / (ownSize - 1);
            const double top = std::max(a, b);
            widths_[i] = top > 0.0 ? (b - a) / top : 0.0;
        }
    }, threads);

    // Per cluster, over the objects in ascending order.
    maxDiss_.assign(kk, NaN);
    avDiss_.assign(kk, NaN);
    diameter_.assign(kk, NaN);
    separation_.assign(kk, NaN);
    avgWidth_.assign(kk, NaN);
    std::vector<double> medoidSum(kk, 0.0);
    std::vector<double> widthSum(kk, 0.0);
    // An L-cluster: every object lies nearer to all of its cluster than to
    // any object outside it.
    std::vector<char> everyNearer(kk, 1);
    for (std::size_t i = 0; i < nn; ++i) {
        const std::size_t c = static_cast<std::size_t>(clustering_[i]);
        everyNearer[c] = everyNearer[c] && farSame[i] < nearOther[i];
        const bool first = std::isnan(maxDiss_[c]);
        maxDiss_[c] = first ? toMedoid_[i] : std::max(maxDiss_[c], toMedoid_[i]);
        diameter_[c] = first ? farSame[i] : std::max(diameter_[c], farSame[i]);
        separation_[c] = first ? nearOther[i] : std::min(separation_[c], nearOther[i]);
        medoidSum[c] += w != nullptr ? w[i] * toMedoid_[i] : toMedoid_[i];
        if (hasWidths_) {
            widthSum[c] += w != nullptr ? w[i] * widths_[i] : widths_[i];
        }
    }
    isolation_.assign(kk, 0);
    for (std::size_t c = 0; c < kk; ++c) {
        if (sizes_[c] == 0) {
            continue;
        }
        if (k > 1) {
            isolation_[c] = diameter_[c] < separation_[c] ? 2 : everyNearer[c] ? 1 : 0;
        }
        if (w != nullptr) {
            // NaN for a cluster of weight 0.
            avDiss_[c] = medoidSum[c] / weightSums_[c];
            if (hasWidths_) {
                avgWidth_[c] = widthSum[c] / weightSums_[c];
            }
        } else {
            avDiss_[c] = medoidSum[c] / sizes_[c];
            if (hasWidths_) {
                avgWidth_[c] = widthSum[c] / sizes_[c];
            }
        }
        if (k == 1 || separation_[c] == INF) {
            separation_[c] = NaN;
        }
    }
}
