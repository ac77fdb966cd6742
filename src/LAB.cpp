#include "LAB.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <utility>

LAB::LAB(DistMatrix* dist, int seed) : PAMInitializer(dist), random(seed) {}

LAB::~LAB() = default;

int LAB::sampleSize(int n) {
    const int s = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))) + 10;
    return s > n ? n : s;
}

void LAB::shuffle(std::vector<int>& list, int ssize, int end) {
    ssize = std::min(ssize, end);
    if (ssize <= 1) {
        return;
    }
    for (int c = 1; c < ssize; ++c) {
        const int idx = c + random.nextInt(end - c);
        std::swap(list[c - 1], list[idx]);
    }
}

double LAB::getMinDist(int j, const std::vector<int>& medoids, std::vector<double>& nearest) const {
    const double v = nearest[j];
    if (v != NOT_COMPUTED) {
        return v;
    }
    double cur = DBL_MAX;
    for (const int m : medoids) {
        const double x = dist->getDistance(j, m);
        if (x < cur) {
            cur = x;
        }
    }
    nearest[j] = cur;
    return cur;
}

std::vector<int> LAB::run(const std::vector<int>& ids, int k) {
    const int n = static_cast<int>(ids.size());
    int s = sampleSize(n);
    std::vector<int> work(ids);  // not yet chosen in 0 ... end-1, medoids after
    std::vector<double> nearest(ids.size(), NOT_COMPUTED);
    std::vector<double> candidate(ids.size(), NOT_COMPUTED);
    std::vector<double> bestCandidate(ids.size(), 0.0);
    std::set<int> chosen;
    std::vector<int> result;

    shuffle(work, s, n);

    // First medoid: the smallest sum of distances within the sample.
    double best = DBL_MAX;
    int bestPos = -1;
    for (int i = 0; i < s; ++i) {
        std::fill(candidate.begin(), candidate.end(), NOT_COMPUTED);
        double total = 0.0;
        for (int j = 0; j < s; ++j) {
            const double v = dist->getDistance(work[i], work[j]);
            total += v;
            candidate[work[j]] = v;
        }
        if (best > total) {
            best = total;
            bestPos = i;
            std::swap(candidate, nearest);
        }
    }
    if (bestPos < 0) {
        return result;  // no objects, or every total infinite or NaN
    }
    result.push_back(work[bestPos]);
    chosen.insert(work[bestPos]);
    std::swap(work[n - 1], work[bestPos]);
    int end = n - 1;

    while (static_cast<int>(result.size()) < k) {
        s = std::min(s, end);
        shuffle(work, s, end);
        if (s <= 0) {
            break;  // every object has been chosen
        }
        best = DBL_MAX;
        bestPos = -1;
        for (int i = 0; i < s; ++i) {
            const int c = work[i];
            if (chosen.count(c) != 0) {
                continue;
            }
            std::fill(candidate.begin(), candidate.end(), NOT_COMPUTED);
            double total = 0.0;
            for (int j = 0; j < s; ++j) {
                const int o = work[j];
                const double m = getMinDist(o, result, nearest);
                if (m == 0.0) {
                    continue;  // o lies on a chosen medoid: it adds nothing
                }
                const double x = dist->getDistance(c, o);
                const double v = m < x ? m : x;
                total += v;
                candidate[o] = v;
            }
            if (best > total) {
                best = total;
                bestPos = i;
                std::swap(candidate, bestCandidate);
            }
        }
        if (bestPos < 0) {
            break;
        }
        result.push_back(work[bestPos]);
        chosen.insert(work[bestPos]);
        std::swap(work[end - 1], work[bestPos]);
        std::swap(bestCandidate, nearest);
        --end;
    }
    return result;
}
