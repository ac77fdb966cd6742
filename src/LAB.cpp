#include "LAB.h"

#include "RunMonitor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <utility>

LAB::LAB(DistMatrix* dist, int seed) : PAMInitializer(dist), random(seed) {}

LAB::~LAB() = default;

void LAB::setMonitor(RunMonitor* monitor) { monitor_ = monitor; }

void LAB::setWeights(const double* weights) { weights_ = weights; }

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

// Each candidate's total is summed over the sample in sample order, as the
// method prescribes; but the nearest-distance array is not rebuilt for every
// candidate. What a step leaves in it is the winner's values for the sample
// objects that count (marker everywhere else), so a candidate keeps its
// values per sample position only, and after the step those of the winner
// are written and the entries set before are reset: a step costs O(s^2) and
// not O(s n), with the same distance reads.
std::vector<int> LAB::run(const std::vector<int>& ids, int k) {
    const int n = static_cast<int>(ids.size());
    int s = sampleSize(n);
    std::vector<int> work(ids);  // not yet chosen in 0 ... end-1, medoids after
    std::vector<double> nearest(ids.size(), NOT_COMPUTED);
    std::vector<int> cached;      // objects whose entry in nearest may be set
    std::vector<double> sampleMin;  // per sample position, its nearest distance
    // Per sample position, the candidate's value and the best candidate's.
    std::vector<double> values(static_cast<std::size_t>(s));
    std::vector<double> bestValues(static_cast<std::size_t>(s));
    std::set<int> chosen;
    std::vector<int> result;
    cached.reserve(static_cast<std::size_t>(s) * 2);
    sampleMin.reserve(static_cast<std::size_t>(s));

    shuffle(work, s, n);

    // First medoid: the smallest sum of distances within the sample.
    double best = DBL_MAX;
    int bestPos = -1;
    for (int i = 0; i < s; ++i) {
        double total = 0.0;
        for (int j = 0; j < s; ++j) {
            const double v = dist->getDistance(work[i], work[j]);
            total += weights_ != nullptr ? weights_[work[j]] * v : v;
            values[static_cast<std::size_t>(j)] = v;
        }
        if (best > total) {
            best = total;
            bestPos = i;
            std::swap(values, bestValues);
        }
    }
    if (bestPos < 0) {
        return result;  // no objects, or every total infinite or NaN
    }
    for (int j = 0; j < s; ++j) {
        nearest[work[j]] = bestValues[static_cast<std::size_t>(j)];
        cached.push_back(work[j]);
    }
    result.push_back(work[bestPos]);
    chosen.insert(work[bestPos]);
    std::swap(work[n - 1], work[bestPos]);
    int end = n - 1;

    while (static_cast<int>(result.size()) < k) {
        if (monitor_ != nullptr) {
            monitor_->poll();
        }
        s = std::min(s, end);
        shuffle(work, s, end);
        if (s <= 0) {
            break;  // every object has been chosen
        }
        best = DBL_MAX;
        bestPos = -1;
        sampleMin.clear();
        for (int i = 0; i < s; ++i) {
            const int c = work[i];
            if (chosen.count(c) != 0) {
                continue;
            }
            if (sampleMin.empty()) {
                // The nearest distances of the sample, cached as the first
                // candidate's pass would cache them.
                for (int j = 0; j < s; ++j) {
                    const int o = work[j];
                    sampleMin.push_back(getMinDist(o, result, nearest));
                    cached.push_back(o);
                }
            }
            double total = 0.0;
            for (int j = 0; j < s; ++j) {
                const double m = sampleMin[static_cast<std::size_t>(j)];
                if (m == 0.0) {
                    continue;  // o lies on a chosen medoid: it adds nothing
                }
                const double x = dist->getDistance(c, work[j]);
                const double v = m < x ? m : x;
                total += weights_ != nullptr ? weights_[work[j]] * v : v;
                values[static_cast<std::size_t>(j)] = v;
            }
            if (best > total) {
                best = total;
                bestPos = i;
                std::swap(values, bestValues);
            }
        }
        if (bestPos < 0) {
            break;
        }
        // The winner's values become the nearest-distance array.
        const int winner = work[bestPos];
        for (const int o : cached) {
            nearest[o] = NOT_COMPUTED;
        }
        cached.clear();
        for (int j = 0; j < s; ++j) {
            if (sampleMin[static_cast<std::size_t>(j)] != 0.0) {
                nearest[work[j]] = bestValues[static_cast<std::size_t>(j)];
                cached.push_back(work[j]);
            }
        }
        result.push_back(winner);
        chosen.insert(winner);
        std::swap(work[end - 1], work[bestPos]);
        --end;
    }
    return result;
}
