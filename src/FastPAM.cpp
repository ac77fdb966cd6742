#include "FastPAM.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>

namespace {

constexpr std::uint32_t NEAREST_MASK = 0x7FFF;
// Bit 15 of a word is always clear, so no word equals this.
constexpr int UNASSIGNED = -1;

int nearestOf(int word) { return static_cast<int>(static_cast<std::uint32_t>(word) & NEAREST_MASK); }

int secondOf(int word) { return static_cast<int>(static_cast<std::uint32_t>(word) >> 16); }

int makeWord(int second, int nearest) {
    return static_cast<int>((static_cast<std::uint32_t>(second) << 16) |
                            static_cast<std::uint32_t>(nearest));
}

// A change improves the cost only when strictly below this. It never exceeds
// zero: a cost that rounding has pushed below zero would otherwise let swaps
// of change 0 pass, and the search could swap back and forth for ever.
double threshold(double cost) {
    const double t = cost * -1e-12;
    return t > 0.0 ? 0.0 : t;
}

}  // namespace

FastPAM::FastPAM(int n, DistMatrix* dist, PAMInitializer* initializer, int k, int maxiter,
                 double fasttol, const std::vector<int>& ids)
    : PAM(n, dist, initializer, k, maxiter, ids), acceptFactor(1.0 - fasttol), fasttol(fasttol) {}

FastPAM::~FastPAM() = default;

double FastPAM::run() { return PAM::run(); }

bool FastPAM::isMedoid(const std::vector<int>& medoids, int o) const {
    return medoids[nearestOf(assignment[o])] == o;
}

double FastPAM::assignToNearestCluster(const std::vector<int>& medoids) {
    if (n <= 0) {
        return 0.0;
    }
    const int k = static_cast<int>(medoids.size());
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        if (k == 0) {
            return 0.0;
        }
        int nearest = -1;
        int second = -1;
        double d1 = DBL_MAX;
        double d2 = DBL_MAX;
        for (int j = 0; j < k; ++j) {
            const double d = getDistance(i, medoids[j]);
            if (d < d1) {
                second = nearest;
                d2 = d1;
                nearest = j;
                d1 = d;
            } else if (d < d2) {
                second = j;
                d2 = d;
            }
        }
        if (nearest == -1) {
            return 0.0;  // no medoid reaches object i; later objects are not visited
        }
        assignment[i] = makeWord(second, nearest);
        nearestDist[i] = d1;
        secondDist[i] = d2;
        total += d1;
    }
    return total;
}

double FastPAM::computeReassignmentCost(int candidate, int medoidPos) {
    double sum = 0.0;
    for (int o = 0; o < n; ++o) {
        if (o == candidate) {
            continue;
        }
        const double d = getDistance(candidate, o);
        const double d1 = nearestDist[o];
        if (nearestOf(assignment[o]) == medoidPos) {
            const double d2 = secondDist[o];
            sum += (d2 < d ? d2 : d) - d1;
        } else if (d < d1) {
            sum += d - d1;
        }
    }
    return sum;
}

void FastPAM::computeReassignmentCost(int candidate, std::vector<double>& changes) {
    const int k = static_cast<int>(changes.size());
    for (int o = 0; o < n; ++o) {
        if (o == candidate) {
            continue;
        }
        const double d = getDistance(candidate, o);
        const double d1 = nearestDist[o];
        const double d2 = secondDist[o];
        const int m = nearestOf(assignment[o]);
        // Should o's own medoid go, o moves to the nearer of its second and the candidate.
        changes[m] += (d2 < d ? d2 : d) - d1;
        // Whichever other medoid goes, o moves to the candidate if it is nearer.
        if (d < d1) {
            const double delta = d - d1;
            for (int j = 0; j < k; ++j) {
                if (j != m) {
                    changes[j] += delta;
                }
            }
        }
    }
}

void FastPAM::findBestSwaps(const std::vector<int>& medoids, std::vector<int>& bestObject,
                            std::vector<double>& bestChange, std::vector<double>& changes) {
    const std::size_t k = medoids.size();
    bestChange.assign(k, DBL_MAX);
    changes.resize(k);
    for (int h = 0; h < n; ++h) {
        if (isMedoid(medoids, h)) {
            continue;
        }
        std::fill(changes.begin(), changes.end(), -nearestDist[h]);
        computeReassignmentCost(h, changes);
        for (std::size_t j = 0; j < k; ++j) {
            if (changes[j] < bestChange[j]) {
                bestChange[j] = changes[j];
                bestObject[j] = h;
            }
        }
    }
}

int FastPAM::argmin(const std::vector<double>& values) {
    int best = -1;
    double min = DBL_MAX;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] < min) {
            min = values[i];
            best = static_cast<int>(i);
        }
    }
    return best;
}

int FastPAM::updateSecondNearest(int o, const std::vector<int>& medoids, int medoidPos,
                                 double distance, int skip) {
    const int k = static_cast<int>(medoids.size());
    int best = medoidPos;
    double x = distance;
    for (int i = 0; i < k; ++i) {
        if (i == medoidPos || i == skip) {
            continue;
        }
        const double a = getDistance(o, medoids[i]);
        if (a < x) {
            best = i;
            x = a;
        }
    }
    secondDist[o] = x;
    return best;
}

void FastPAM::updateAssignment(std::vector<int>& medoids, int candidate, int medoidPos) {
    const int h = candidate;
    const int m = medoidPos;
    medoids[m] = h;

    const double old = nearestDist[h];
    nearestDist[h] = 0.0;
    if (nearestOf(assignment[h]) == m) {
        assignment[h] = static_cast<int>((static_cast<std::uint32_t>(assignment[h]) & 0x7FFF0000u) |
                                         static_cast<std::uint32_t>(m));
    } else {
        assignment[h] = makeWord(nearestOf(assignment[h]), m);
        secondDist[h] = old;
    }

    for (int o = 0; o < n; ++o) {
        if (o == h) {
            continue;
        }
        const double d = getDistance(h, o);
        const double d1 = nearestDist[o];
        const double d2 = secondDist[o];
        const int nr = nearestOf(assignment[o]);
        const int sc = secondOf(assignment[o]);
        if (nr == m) {
            // o's medoid has been replaced.
            if (d < d2) {
                nearestDist[o] = d;
            } else {
                nearestDist[o] = d2;
                const int s = updateSecondNearest(o, medoids, m, d, sc);
                assignment[o] = makeWord(s, sc);
            }
        } else if (d < d1) {
            nearestDist[o] = d;
            secondDist[o] = d1;
            assignment[o] = makeWord(nr, m);
        } else if (sc == m) {
            // o's second-nearest medoid has been replaced.
            const int s = updateSecondNearest(o, medoids, m, d, nr);
            assignment[o] = makeWord(s, nr);
        } else if (d < d2) {
            secondDist[o] = d;
            assignment[o] = makeWord(m, nr);
        }
    }
}

int FastPAM::nextSwap(const std::vector<int>& medoids, const std::vector<int>& bestObject,
                      std::vector<double>& bestChange, double cost) {
    for (;;) {
        const int f = argmin(bestChange);
        if (f < 0 || !(bestChange[f] < threshold(cost))) {
            return -1;
        }
        const int h = bestObject[f];
        if (isMedoid(medoids, h)) {
            bestChange[f] = DBL_MAX;  // an earlier swap of this iteration brought h in
            continue;
        }
        // The estimate predates this iteration's swaps: recompute it.
        const double delta = computeReassignmentCost(h, f) - nearestDist[h];
        if (delta <= bestChange[f] * acceptFactor) {
            bestChange[f] = delta;
            return delta < threshold(cost) ? f : -1;
        }
        bestChange[f] = DBL_MAX;
    }
}

bool FastPAM::assignmentIsComplete(int numMedoids) const {
    for (int o = 0; o < n; ++o) {
        const int word = assignment[o];
        if (word == UNASSIGNED || nearestOf(word) >= numMedoids) {
            return false;
        }
    }
    return true;
}

double FastPAM::run(std::vector<int>& medoids, int maxiter) {
    double cost = assignToNearestCluster(medoids);
    const int k = static_cast<int>(medoids.size());
    // Without medoids, or with an object that no medoid reaches, not every
    // word names a medoid: there is nothing to search.
    if (k > 0 && assignmentIsComplete(k)) {
        cost = search(medoids, maxiter, cost);
    }
    for (int o = 0; o < n; ++o) {
        if (assignment[o] != UNASSIGNED) {
            assignment[o] = nearestOf(assignment[o]);
        }
    }
    return cost;
}

double FastPAM::search(std::vector<int>& medoids, int maxiter, double cost) {
    const std::size_t k = medoids.size();
    std::vector<int> bestObject(k);
    std::vector<double> bestChange(k);
    std::vector<double> changes(k);
    for (int iterations = 1;; ++iterations) {
        findBestSwaps(medoids, bestObject, bestChange, changes);
        int f = argmin(bestChange);
        if (f < 0 || !(bestChange[f] < threshold(cost))) {
            return cost;  // converged
        }
        // The first swap goes by its scanned change; each later one is recomputed.
        while (f >= 0) {
            updateAssignment(medoids, bestObject[f], f);
            cost += bestChange[f];
            bestChange[f] = DBL_MAX;
            f = nextSwap(medoids, bestObject, bestChange, cost);
        }
        if (maxiter > 0 && iterations >= maxiter) {
            return cost;
        }
    }
}
