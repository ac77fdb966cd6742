#include "BUILD.h"

#include <cfloat>
#include <set>
#include <utility>

BUILD::BUILD(DistMatrix* dist) : PAMInitializer(dist) {}

BUILD::~BUILD() = default;

std::vector<int> BUILD::run(const std::vector<int>& ids, int k) {
    const int n = static_cast<int>(ids.size());
    // All three arrays are indexed by object index, not by position in ids.
    std::vector<double> nearest(ids.size(), 0.0);
    std::vector<double> candidate(ids.size(), 0.0);
    std::vector<double> bestCandidate(ids.size(), 0.0);
    std::set<int> chosen;
    std::vector<int> result;

    // First medoid: the smallest sum of distances to all objects.
    double best = DBL_MAX;
    int bestId = -1;
    for (int i = 0; i < n; ++i) {
        const int c = ids[i];
        double total = 0.0;
        for (int j = 0; j < n; ++j) {
            const double v = dist->getDistance(c, ids[j]);
            candidate[ids[j]] = v;
            total += v;
        }
        if (best > total) {
            best = total;
            bestId = c;
            std::swap(candidate, nearest);
        }
    }
    if (bestId < 0) {
        return result;  // no objects, or every total infinite or NaN
    }
    result.push_back(bestId);
    chosen.insert(bestId);
    if (k <= 1) {
        return result;
    }

    // Each later step: the candidate that leaves the smallest new total.
    for (;;) {
        best = DBL_MAX;
        bestId = -1;
        for (int i = 0; i < n; ++i) {
            const int c = ids[i];
            if (chosen.count(c) != 0) {
                continue;
            }
            double total = 0.0;
            for (int j = 0; j < n; ++j) {
                const int o = ids[j];
                const double a = nearest[o];
                const double b = dist->getDistance(c, o);
                const double v = a < b ? a : b;
                candidate[o] = v;
                total += v;
            }
            if (best > total) {
                best = total;
                bestId = c;
                std::swap(candidate, bestCandidate);
            }
        }
        if (bestId < 0) {
            return std::vector<int>();
        }
        result.push_back(bestId);
        chosen.insert(bestId);
        std::swap(bestCandidate, nearest);
        if (static_cast<int>(result.size()) == k) {
            return result;
        }
    }
}
