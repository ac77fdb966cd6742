#include "PamBuild.h"

#include "PamDistances.h"
#include "ThreadPool.h"

#include <cstddef>
#include <stdexcept>

namespace {

constexpr std::size_t CANDIDATE_GRAIN = 8;

struct Best {
    double gain = 0.0;
    int object = -1;
};

}  // namespace

PamBuild::PamBuild(const PamDistances& d, ThreadPool& pool)
    : d_(d), pool_(pool), isMedoid_(d.size(), 0), nearest_(d.size(), 0.0) {}

void PamBuild::add(int medoid) {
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

void PamBuild::given(const std::vector<int>& medoids, double far) {
    nearest_.assign(d_.size(), far);
    // The minimum does not depend on the order the medoids are visited in.
    for (const int m : medoids) {
        add(m);
    }
}

void PamBuild::build(int k, double far) {
    const int n = d_.size();
    nearest_.assign(n, far);
    const std::size_t chunks = ThreadPool::chunks(static_cast<std::size_t>(n), CANDIDATE_GRAIN);
    std::vector<Best> best(chunks);
    const double* nearest = nearest_.data();
    for (int step = 0; step < k; ++step) {
        pool_.forRange(static_cast<std::size_t>(n), CANDIDATE_GRAIN,
                       [&](std::size_t begin, std::size_t end, int) {
                           Best local;
                           for (std::size_t i = begin; i < end; ++i) {
                               if (isMedoid_[i]) {
                                   continue;
                               }
                               const double* row = d_.row(static_cast<int>(i));
                               double gain = 0.0;
                               for (int j = 0; j < n; ++j) {
                                   const double closer = nearest[j] - row[j];
                                   if (closer > 0.0) {
                                       gain += closer;
                                   }
                               }
                               if (local.gain <= gain) {
                                   local.gain = gain;
                                   local.object = static_cast<int>(i);
                               }
                           }
                           best[begin / CANDIDATE_GRAIN] = local;
                       });
        Best chosen;
        for (const Best& b : best) {
            if (b.object >= 0 && chosen.gain <= b.gain) {
                chosen = b;
            }
        }
        if (chosen.object < 0) {
            throw std::runtime_error("pam's BUILD found no candidate with a comparable gain.");
        }
        add(chosen.object);
    }
}

double PamBuild::total() const {
    double sky = 0.0;
    for (const double v : nearest_) {
        sky += v;
    }
    return sky;
}
