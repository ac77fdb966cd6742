/*
 * Picks starting medoids greedily from distance rows, or takes a given set, and sums each object's
 * distance to its nearest medoid. build() and given() both fill nearest_ with `far`; add() then
 * marks one medoid at a time and lowers nearest_ by that medoid's row. build() scores candidates
 * in parallel against nearest_, which changes only between the parallel passes. Neither call
 * clears isMedoid_ or order_, so one object serves one selection.
 */
#include "PamBuild.h"

#include "PamDistances.h"
#include "ThreadPool.h"

#include <cstddef>
#include <stdexcept>

namespace {

// A chunk holds four full groups of four while none of its objects is a medoid.
constexpr std::size_t CANDIDATE_GRAIN = 16;

struct Best {
    double gain = 0.0;
    // Stays -1 when a chunk has no candidate left, which the merge in build() tests for.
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
                           // Four candidates at a time, each summed on its
                           // own in object order: four independent chains of
                           // additions instead of one.
                           int group[4];
                           int filled = 0;
                           Best local;
                           auto flush = [&]() {
                               double gain[4] = {0.0, 0.0, 0.0, 0.0};
                               const double* row[4];
                               for (int g = 0; g < 4; ++g) {
                                   // A partly filled group repeats its first row so that the loop
                                   // below keeps a fixed width of four; with filled = 3, lane 3
                                   // sums group[0] again and is ignored afterwards.
                                   row[g] = d_.row(group[g < filled ? g : 0]);
                               }
                               for (int j = 0; j < n; ++j) {
                                   const double near = nearest[j];
                                   for (int g = 0; g < 4; ++g) {
                                       const double closer = near - row[g][j];
                                       // Adding +0 leaves a sum that starts at +0
                                       // unchanged, as pam's skipped term does.
                                       gain[g] += closer > 0.0 ? closer : 0.0;
                                   }
                               }
                               for (int g = 0; g < filled; ++g) {
                                   // With <= the later object wins a tie, and a gain of 0 still
                                   // counts: gains 3, 5, 5 select the third.
                                   if (local.gain <= gain[g]) {
                                       local.gain = gain[g];
                                       local.object = group[g];
                                   }
                               }
                               filled = 0;
                           };
                           for (std::size_t i = begin; i < end; ++i) {
                               if (!isMedoid_[i]) {
                                   group[filled++] = static_cast<int>(i);
                                   if (filled == 4) {
                                       flush();
                                   }
                               }
                           }
                           if (filled > 0) {
                               flush();
                           }
                           // Each chunk writes its own entry, so no lock is needed. This relies on
                           // ranges starting at multiples of the grain: begin = 32 gives entry 2.
                           best[begin / CANDIDATE_GRAIN] = local;
                       });
        Best chosen;
        // Merging in chunk order with the same <= keeps the highest index on ties, whichever
        // thread finished first.
        for (const Best& b : best) {
            if (b.object >= 0 && chosen.gain <= b.gain) {
                chosen = b;
            }
        }
        // Gains are sums of non-negative terms, so any remaining candidate is accepted; this is
        // reached when every object is already a medoid, as with k > n.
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
