/*
 * Turns a set of medoid flags into a clustering and its statistics. compute() runs the stages in a
 * fixed order: assign() gives each object a medoid and a cluster number, describe() collects the
 * members of each cluster and derives its size, distances and isolation, and silhouette() uses
 * those numbers and member lists for the widths. The scans over the distances run on the pool,
 * with each task writing just its own objects' entries. The sums and choices per cluster follow on
 * the calling thread in a fixed order, so they do not depend on the number of threads.
 */
#include "ClusterPamStatistics.h"

#include "ClusterPamDistances.h"
#include "ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace {

// For loops in which each object scans a whole row of n distances. assign() uses larger chunks,
// since an object there costs one comparison per medoid.
constexpr std::size_t OBJECT_GRAIN = 16;

}  // namespace

ClusterPamStatistics::ClusterPamStatistics(const ClusterPamDistances& d, ThreadPool& pool)
    : d_(d), pool_(pool), n_(d.size()) {}

// `k` must be the number of flags set in `isMedoid`, and `largest` the largest distance, from
// which the starting value of the minimum searches is derived. With `all` false only the
// assignment is made.
void ClusterPamStatistics::compute(const std::vector<char>& isMedoid, int k, double largest, bool all) {
    k_ = k;
    // Above every finite distance, even when all are 0 (then it is 1), so a strict comparison
    // against it accepts any of them.
    const double far = largest * 1.1 + 1.;
    assign(isMedoid, far);
    // Emptied before the early return, so that results of a previous call do not survive next to a
    // new assignment.
    info_.clear();
    isolation_.clear();
    silhouette_.clear();
    clusterWidth_.clear();
    averageWidth_ = 0.0;
    if (!all) {
        return;
    }
    describe(largest, far);
    // Silhouettes compare a cluster with another one, so they need at least two; with k = n every
    // cluster is a single object.
    if (1 < k_ && k_ < n_) {
        silhouette(far);
    }
}

void ClusterPamStatistics::assign(const std::vector<char>& isMedoid, double far) {
    std::vector<int> medoids;
    for (int i = 0; i < n_; ++i) {
        if (isMedoid[i]) {
            medoids.push_back(i);
        }
    }
    // -1 stands for undecided and is settled by the serial loop further down.
    nearestMedoid_.assign(n_, -1);
    // Each object goes to the first medoid, in object order, of least distance.
    pool_.forRange(static_cast<std::size_t>(n_), 256, [&](std::size_t begin, std::size_t end, int) {
        for (std::size_t jj = begin; jj < end; ++jj) {
            const int j = static_cast<int>(jj);
            // A medoid belongs to itself without a search; otherwise another medoid at distance 0
            // and earlier in order could take it and leave its cluster empty.
            if (isMedoid[j]) {
                nearestMedoid_[j] = j;
                continue;
            }
            const double* row = d_.row(j);
            double least = far;
            int chosen = -1;
            for (const int m : medoids) {
                if (least > row[m]) {
                    least = row[m];
                    chosen = m;
                }
            }
            nearestMedoid_[j] = chosen;
        }
    });
    // An object no medoid is strictly nearer to than `far` (only possible
    // with infinite distances) goes where the object before it went, as
    // pam's loop keeps its last choice; with none before it, pam has no
    // answer.
    int carried = -1;
    // Serial, because an undecided object depends on the one before it. Medoids are skipped and do
    // not change `carried`, so an undecided object preceded only by medoids still ends in the
    // error.
    for (int j = 0; j < n_; ++j) {
        if (isMedoid[j]) {
            continue;
        }
        if (nearestMedoid_[j] < 0) {
            if (carried < 0) {
                throw std::runtime_error("pam() cannot assign object " + std::to_string(j + 1) +
                                         ": no medoid is at a finite distance from it.");
            }
            nearestMedoid_[j] = carried;
        }
        carried = nearestMedoid_[j];
    }
    // Clusters are numbered by the first object of each.
    cluster_.assign(n_, 0);
    std::vector<int> number(n_, 0);  // per medoid object
    int next = 0;
    // 0 means not numbered yet. If objects 0 to 3 have medoids 3, 1, 1, 3, medoid 3 gets number 1
    // and medoid 1 gets 2, so the clusters are 1, 2, 2, 1.
    for (int j = 0; j < n_ && next < k_; ++j) {
        const int m = nearestMedoid_[j];
        if (m >= 0 && number[m] == 0) {
            number[m] = ++next;
        }
    }
    for (int j = 0; j < n_; ++j) {
        const int m = nearestMedoid_[j];
        cluster_[j] = m >= 0 ? number[m] : 0;
    }
}

// Needs the assignment in place, and leaves the member lists that silhouette() reads. Members are
// listed in ascending object order.
void ClusterPamStatistics::describe(double largest, double far) {
    const int k = k_;
    members_.assign(k, {});
    for (int j = 0; j < n_; ++j) {
        if (cluster_[j] >= 1) {
            members_[cluster_[j] - 1].push_back(j);
        }
    }
    // A k x 5 table stored by columns, addressed through the five pointers below. With k = 3 the
    // diameters start at index 9, so that of the second cluster is info_[10].
    info_.assign(static_cast<std::size_t>(k) * 5, 0.0);
    isolation_.assign(k, 0);
    medoid_.assign(k, 0);
    double* size = info_.data();
    double* radius = size + k;
    double* mean = radius + k;
    double* diameter = mean + k;
    double* separation = diameter + k;
    for (int c = 0; c < k; ++c) {
        const std::vector<int>& mem = members_[c];
        // Each medoid is a member of its own cluster, so an empty one means that k exceeds the
        // number of medoids.
        if (mem.empty()) {
            throw std::runtime_error("pam(): Bug in C level cstat(), k=" + std::to_string(c + 1) +
                                     ": ntt=0");
        }
        double sum = 0.0;
        // Below any distance, so that a cluster whose distances are all 0 gets radius 0.
        double max = -1.;
        int m = -1;
        for (const int j : mem) {
            m = nearestMedoid_[j];
            const double djm = d_(j, m);
            sum += djm;
            if (max < djm) {
                max = djm;
            }
        }
        radius[c] = max;
        // The medoid counts with its distance of 0: distances 0, 2 and 4 give a mean of 2.
        mean[c] = sum / static_cast<double>(mem.size());
        // All members share one medoid, so the value left by the last of them serves; it is stored
        // 1-based.
        medoid_[c] = m + 1;
    }
    // With one cluster there is nothing outside to scan, and the diameter is the largest distance
    // overall.
    if (k == 1) {
        diameter[0] = largest;
        size[0] = n_;
        isolation_[0] = 0;
        separation[0] = 0.;
        return;
    }
    // Per object its largest distance within its cluster and least outside.
    std::vector<double> within(n_), outside(n_);
    pool_.forRange(static_cast<std::size_t>(n_), OBJECT_GRAIN,
                   [&](std::size_t begin, std::size_t end, int) {
                       for (std::size_t jj = begin; jj < end; ++jj) {
                           const int j = static_cast<int>(jj);
                           const double* row = d_.row(j);
                           const int own = cluster_[j];
                           // The zero on the diagonal lifts `a` to at least 0, while `b` stays at
                           // `far` if nothing outside is nearer.
                           double a = -1., b = far;
                           for (int l = 0; l < n_; ++l) {
                               if (cluster_[l] == own) {
                                   if (a < row[l]) {
                                       a = row[l];
                                   }
                               } else if (b > row[l]) {
                                   b = row[l];
                               }
                           }
                           within[j] = a;
                           outside[j] = b;
                       }
                   });
    for (int c = 0; c < k; ++c) {
        const std::vector<int>& mem = members_[c];
        size[c] = static_cast<double>(mem.size());
        // A single object is reported as not isolated, although the test below would find its 0
        // smaller than any positive separation.
        if (mem.size() == 1) {
            diameter[c] = 0.;
            separation[c] = outside[mem[0]];
            isolation_[c] = 0;
            continue;
        }
        double dam = -1., sep = far;
        bool isolated = true;
        for (const int j : mem) {
            // Isolation requires every member to be nearer to its farthest fellow member than to
            // its nearest outsider.
            if (isolated && within[j] >= outside[j]) {
                isolated = false;
            }
            if (dam < within[j]) {
                dam = within[j];
            }
            if (sep > outside[j]) {
                sep = outside[j];
            }
        }
        separation[c] = sep;
        diameter[c] = dam;
        // 2 is the stronger form, with the diameter below the separation. Members can pass one by
        // one and still give 1: two with within 5 and outside 6 and a third with 3 and 4 make
        // diameter 5 and separation 4.
        isolation_[c] = isolated ? (dam >= sep ? 1 : 2) : 0;
    }
}

void ClusterPamStatistics::silhouette(double far) {
    const int k = k_;
    std::vector<double> width(n_);
    std::vector<int> neighbor(n_);
    // One row of k sums per pool slot, so tasks running at once do not share sums and none has to
    // allocate.
    std::vector<double> scratch(static_cast<std::size_t>(pool_.size()) * k);
    pool_.forRange(static_cast<std::size_t>(n_), OBJECT_GRAIN,
                   [&](std::size_t begin, std::size_t end, int slot) {
                       double* sums = scratch.data() + static_cast<std::size_t>(slot) * k;
                       for (std::size_t jj = begin; jj < end; ++jj) {
                           const int j = static_cast<int>(jj);
                           const double* row = d_.row(j);
                           // Each cluster's sum in object order, as pam adds it.
                           std::fill(sums, sums + k, 0.0);
                           for (int l = 0; l < n_; ++l) {
                               if (l != j) {
                                   sums[cluster_[l] - 1] += row[l];
                               }
                           }
                           const int own = cluster_[j] - 1;
                           double dysb = far;
                           int nb = -1;
                           for (int c = 0; c < k; ++c) {
                               if (c == own) {
                                   continue;
                               }
                               const double db =
                                   sums[c] / static_cast<double>(members_[c].size());
                               // Strict, so of equally near clusters the lowest-numbered one
                               // becomes the neighbor.
                               if (dysb > db) {
                                   dysb = db;
                                   nb = c;
                               }
                           }
                           neighbor[j] = nb >= 0 ? nb + 1 : -1;  // pam's -1: none nearer than far
                           const std::size_t ntt = members_[own].size();
                           double s;
                           if (ntt > 1) {
                               // The object itself was left out of the sum, hence ntt - 1; the
                               // averages for other clusters divide by their full size.
                               const double dysa = sums[own] / static_cast<double>(ntt - 1);
                               // `dysa` is the average distance to the own cluster, `dysb` that to
                               // the nearest other one. 2 and 4 give 1 - 2/4 = 0.5, and 4 and 2
                               // give 2/4 - 1 = -0.5. Zero averages are handled apart, which keeps
                               // them out of the divisions.
                               if (dysa > 0.) {
                                   if (dysb > 0.) {
                                       if (dysb > dysa) {
                                           s = 1. - dysa / dysb;
                                       } else if (dysb < dysa) {
                                           s = dysb / dysa - 1.;
                                       } else {
                                           s = 0.;
                                       }
                                       if (s < -1.) {
                                           s = -1.;
                                       } else if (s > 1.) {
                                           s = 1.;
                                       }
                                   } else {
                                       s = -1.;
                                   }
                               } else if (dysb > 0.) {
                                   s = 1.;
                               } else {
                                   s = 0.;
                               }
                           } else {
                               s = 0.;
                           }
                           width[j] = s;
                       }
                   });
    // An n x 4 table by columns: cluster, neighbor, width and 1-based object. Rows run cluster by
    // cluster, widest first within each.
    silhouette_.assign(static_cast<std::size_t>(n_) * 4, 0.0);
    clusterWidth_.assign(k, 0.0);
    double total = 0.0;
    std::size_t row = 0;
    const std::size_t nn = static_cast<std::size_t>(n_);
    std::vector<int> order;
    for (int c = 0; c < k; ++c) {
        const std::vector<int>& mem = members_[c];
        // pam picks the first largest width again and again: a stable sort,
        // widest first. (A NaN width sorts last.)
        order.assign(mem.begin(), mem.end());
        // Widths that are numbers lie in -1 to 1, so -2.5 puts NaN last. Comparing NaN itself
        // would break the strict ordering the sort requires.
        auto key = [&](int j) { return std::isnan(width[j]) ? -2.5 : width[j]; };
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return key(a) > key(b); });
        double sum = 0.0;
        // Added in sorted order, since rounding depends on the order of the terms.
        for (const int j : order) {
            sum += width[j];
        }
        total += sum;
        clusterWidth_[c] = sum / static_cast<double>(mem.size());
        for (const int j : order) {
            silhouette_[row] = c + 1;
            silhouette_[row + nn] = neighbor[j];
            silhouette_[row + 2 * nn] = mem.size() == 1 ? 0. : width[j];
            silhouette_[row + 3 * nn] = j + 1;
            ++row;
        }
    }
    // Averages over objects, not clusters: three objects averaging 0.6 and a single one at 0 give
    // 1.8 / 4 = 0.45, not 0.3.
    averageWidth_ = total / static_cast<double>(n_);
}
