#include "ClusterPamBuild.h"

#include "ClusterPamDistances.h"
#include "ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace {

constexpr std::size_t CANDIDATE_GRAIN = 16;

}  // namespace

ClusterPamBuild::ClusterPamBuild(const ClusterPamDistances& d, ThreadPool& pool)
    : d_(d), pool_(pool), isMedoid_(d.size(), 0), nearest_(d.size(), 0.0) {}

void ClusterPamBuild::add(int medoid) {
    isMedoid_[medoid] = 1;
    order_.push_back(medoid);
    const double* row = d_.row(medoid);
    const int n = d_.size();
    for (int j = 0; j < n; ++j) {
        if (nearest_[j] > row[j]) {
            nearest_[j] = row[j];
        }
    }
}

void ClusterPamBuild::given(const std::vector<int>& medoids, double far) {
    nearest_.assign(d_.size(), far);
    // The minimum does not depend on the order the medoids are visited in.
    for (const int m : medoids) {
        add(m);
    }
}

void ClusterPamBuild::gains(const std::vector<int>& list, std::size_t begin, std::size_t end) {
    const int n = d_.size();
    const double* nearest = nearest_.data();
    pool_.forRange(end - begin, CANDIDATE_GRAIN / 4, [&](std::size_t from, std::size_t to, int) {
        // Four candidates at a time, each summed on its own in object
        // order: four independent chains of additions instead of one.
        for (std::size_t q = begin + from; q < begin + to; q += 4) {
            const std::size_t filled = std::min<std::size_t>(4, begin + to - q);
            double gain[4] = {0.0, 0.0, 0.0, 0.0};
            const double* row[4];
            for (std::size_t g = 0; g < 4; ++g) {
                row[g] = d_.row(list[q + (g < filled ? g : 0)]);
            }
            for (int j = 0; j < n; ++j) {
                const double near = nearest[j];
                for (int g = 0; g < 4; ++g) {
                    const double closer = near - row[g][j];
                    // Adding +0 leaves a sum that starts at +0 unchanged,
                    // as pam's skipped term does.
                    gain[g] += closer > 0.0 ? closer : 0.0;
                }
            }
            for (std::size_t g = 0; g < filled; ++g) {
                gain_[list[q + g]] = gain[g];
            }
        }
    });
}

// Each step adds the candidate of largest gain, the last of equal ones. A
// gain can only shrink from one step to the next, in floating point too:
// every term max(nearest_j - d(i, j), 0) shrinks or stays as nearest_j
// does, and rounded addition is monotone in its operands, so the rounded
// sum of smaller terms in the same order is no larger. The gain of the
// previous step is therefore an upper bound, and a step sums anew, in
// descending order of bound, only until the bounds left fall below the
// largest gain found: a candidate left out has a gain below it and can
// neither be the largest nor tie with it. A NaN gain (pam skips it) is
// always summed anew.
void ClusterPamBuild::build(int k, double far) {
    const int n = d_.size();
    nearest_.assign(n, far);
    gain_.assign(n, 0.0);
    std::vector<int> list;
    for (int step = 0; step < k; ++step) {
        list.clear();
        for (int i = 0; i < n; ++i) {
            if (!isMedoid_[i]) {
                list.push_back(i);
            }
        }
        std::size_t done = list.size();
        if (step == 0) {
            gains(list, 0, list.size());
        } else {
            auto bound = [&](int i) {
                const double g = gain_[i];
                return std::isnan(g) ? std::numeric_limits<double>::infinity() : g;
            };
            std::stable_sort(list.begin(), list.end(),
                             [&](int a, int b) { return bound(a) > bound(b); });
            const std::size_t batch = std::max<std::size_t>(16, 4 * pool_.size());
            double largest = 0.0;
            done = 0;
            while (done < list.size() && !(bound(list[done]) < largest)) {
                const std::size_t end = std::min(list.size(), done + batch);
                gains(list, done, end);
                for (std::size_t q = done; q < end; ++q) {
                    if (largest < gain_[list[q]]) {
                        largest = gain_[list[q]];
                    }
                }
                done = end;
            }
        }
        // pam's choice: the last object, in object order, of the largest
        // gain, starting from 0 and taking equal ones (`<=`).
        double chosenGain = 0.0;
        int chosen = -1;
        for (std::size_t q = 0; q < done; ++q) {
            const int i = list[q];
            const double g = gain_[i];
            if (chosenGain < g || (chosenGain == g && i > chosen)) {
                chosenGain = g;
                chosen = i;
            }
        }
        if (chosen < 0) {
            throw std::runtime_error("pam's BUILD found no candidate with a comparable gain.");
        }
        add(chosen);
    }
}

double ClusterPamBuild::total() const {
    double sky = 0.0;
    for (const double v : nearest_) {
        sky += v;
    }
    return sky;
}
