/*
 * Clusters objects around medoids: the initializer picks the starting set, then each pass makes
 * the single swap of a medoid and a non-medoid that lowers the total distance most. The public
 * run() sizes the per-object arrays before the search uses them. assignToNearestCluster fills them
 * and computeReassignmentCost reads them, so they must be refreshed after a swap before another is
 * priced.
 */
#include "PAM.h"

#include "BUILD.h"

#include <cfloat>
#include <cstddef>
#include <numeric>

PAM::PAM(int n, DistMatrix* dist, PAMInitializer* initializer, int k, int maxiter,
         const std::vector<int>& ids)
    : n(n), dist(dist), initializer(initializer), k(k), maxiter(maxiter), ids(ids) {
    // The default BUILD is owned by this object; an initializer passed in must outlive its use in
    // run().
    if (this->initializer == nullptr) {
        ownInitializer = std::make_unique<BUILD>(dist);
        this->initializer = ownInitializer.get();
    }
    if (this->ids.empty() && n != 0) {
        // A negative n throws the vector's length error here.
        this->ids.resize(static_cast<std::size_t>(n));
        std::iota(this->ids.begin(), this->ids.end(), 0);
    }
}

PAM::~PAM() = default;

double PAM::run() {
    std::vector<int> all(static_cast<std::size_t>(n));  // throws for a negative n
    std::iota(all.begin(), all.end(), 0);
    medoids = initializer->run(all, k);

    const std::size_t size = static_cast<std::size_t>(n);
    assignment.resize(size, -1);
    nearestDist.resize(size, -1.0);
    secondDist.resize(size, -1.0);
    return run(medoids, maxiter);
}

std::vector<int> PAM::getResults() const {
    std::vector<int> results(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Cluster numbers start at 1, so medoid position 0 is reported as 1.
        results[i] = assignment[ids[i]] + 1;
    }
    return results;
}

std::vector<int> PAM::getMedoids() const { return medoids; }

std::vector<int> PAM::getAssignement() const { return assignment; }

double PAM::assignToNearestCluster(const std::vector<int>& medoids) {
    if (n <= 0) {
        return 0.0;
    }
    const int m = static_cast<int>(medoids.size());
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        if (m == 0) {
            return 0.0;
        }
        double nearest = DBL_MAX;
        double second = DBL_MAX;
        int best = -1;
        for (int j = 0; j < m; ++j) {
            const double d = getDistance(i, medoids[j]);
            if (d < nearest) {
                // The old nearest moves down to second: distances 5, 3, 4 end with nearest 3 and
                // second 4. With one medoid, second stays DBL_MAX.
                second = nearest;
                nearest = d;
                best = j;
            } else if (d < second) {
                second = d;
            }
        }
        if (best == -1) {
            return 0.0;  // no medoid reaches object i
        }
        assignment[i] = best;
        nearestDist[i] = nearest;
        secondDist[i] = second;
        total += nearest;
    }
    return total;
}

double PAM::computeReassignmentCost(int candidate, int medoidPos) {
    double sum = 0.0;
    for (int o = 0; o < n; ++o) {
        if (o == candidate) {
            continue;
        }
        const double d = getDistance(candidate, o);
        const double d1 = nearestDist[o];
        // An object losing its medoid goes to the candidate or its second nearest: with d1 = 2, d2
        // = 5 and d = 4 it adds 2. Others move only if the candidate is nearer.
        if (assignment[o] == medoidPos) {
            const double d2 = secondDist[o];
            sum += (d2 < d ? d2 : d) - d1;
        } else if (d < d1) {
            sum += d - d1;
        }
    }
    return sum;
}

double PAM::run(std::vector<int>& medoids, int maxiter) {
    const int m = static_cast<int>(medoids.size());
    double cost = assignToNearestCluster(medoids);
    // A maxiter below 1 sets no limit on the passes.
    for (int pass = 0; maxiter < 1 || pass < maxiter; ++pass) {
        double bestChange = DBL_MAX;
        int bestObject = -1;
        int bestPos = -1;
        // The distance test below must come first, since an unassigned object's assignment of -1
        // is no valid index.
        for (int h = 0; h < n; ++h) {
            // Duplicates of their medoid and unassigned objects are no candidates.
            if (nearestDist[h] <= 0.0 || medoids[assignment[h]] == h) {
                continue;
            }
            for (int j = 0; j < m; ++j) {
                // The candidate's own distance drops to 0 once it is a medoid, a gain the sum
                // leaves out.
                const double change = computeReassignmentCost(h, j) - nearestDist[h];
                if (change < bestChange) {
                    bestChange = change;
                    bestObject = h;
                    bestPos = j;
                }
            }
        }
        // The gain must exceed a tiny share of the cost, 1e-9 at cost 1000, so rounding noise
        // cannot keep the search swapping.
        if (bestObject < 0 || !(bestChange < -1e-12 * cost)) {
            return cost;
        }
        medoids[bestPos] = bestObject;
        const double newCost = assignToNearestCluster(medoids);
        if (newCost > cost) {
            return cost;  // the swap stays made
        }
        cost = newCost;
    }
    return cost;
}
