/*
 * Chooses k medoids greedily from a distance source that is read in tiles. Each step of run() has
 * totals() compute what the summed nearest distances would be with each candidate added, lets
 * pick() take the smallest, and then folds the winner's row into nearest_. The workers only read
 * nearest_ and the chosen marks, which change between steps on the calling thread. The source and
 * the weights are not copied, so they must outlive this object.
 */
#include "SourceBuild.h"

#include "DistanceSource.h"
#include "RunMonitor.h"
#include "ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>

SourceBuild::SourceBuild(const DistanceSource& source, ThreadPool* pool, const double* weights,
                         bool lastOnTies)
    : source_(source), pool_(pool), weights_(weights), lastOnTies_(lastOnTies) {}

// Every candidate's total of the step: in the first, the (weighted) sum of
// its distances; later, of the smaller of each object's nearest distance and
// its distance to the candidate (the nearest one whenever it is smaller).
template <bool FIRST, bool W>
void SourceBuild::totals(const std::vector<char>& chosen, std::vector<double>& out) {
    const int n = source_.size();
    // Rounds up, so n = 40 gives 3 blocks, the last with 8 candidates.
    const std::size_t blocks = static_cast<std::size_t>((n + BLOCK - 1) / BLOCK);
    const std::size_t slots = pool_ != nullptr ? static_cast<std::size_t>(pool_->size()) : 1;
    // One scratch tile per pool slot, so that threads never write to the same tile.
    std::vector<std::vector<double>> tiles(slots, std::vector<double>(BLOCK * STRIP));
    const double* nearest = nearest_.data();
    const double* w = weights_;
    const auto body = [&](std::size_t begin, std::size_t end, int slot) {
        double* tile = tiles[static_cast<std::size_t>(slot)].data();
        for (std::size_t b = begin; b < end; ++b) {
            const int first = static_cast<int>(b) * BLOCK;
            const int last = std::min(n, first + BLOCK);
            double sums[BLOCK];
            bool any = false;
            for (int c = first; c < last; ++c) {
                sums[c - first] = 0.0;
                any = any || !chosen[static_cast<std::size_t>(c)];
            }
            // A block whose candidates are all chosen needs no distances; its old totals stay in
            // `out`, where pick() passes over them.
            if (!any) {
                continue;
            }
            // Strips run in ascending order and each sum carries on from the last strip, so the
            // additions happen in object order as if there were no strips.
            for (int s = 0; s < n; s += STRIP) {
                const int e = std::min(n, s + STRIP);
                source_.tile(first, last, s, e, tile, STRIP);
                for (int c = first; c < last; ++c) {
                    if (chosen[static_cast<std::size_t>(c)]) {
                        continue;
                    }
                    // Shifted back by s so that d can be indexed by object number: for c = 18,
                    // first = 16 and s = 1024, d[1024] is tile[2048], the start of the third row.
                    const double* d = tile + static_cast<std::size_t>(c - first) * STRIP - s;
                    double total = sums[c - first];
                    for (int j = s; j < e; ++j) {
                        const double a = nearest[j];
                        // In the first step nearest_ is still all zeros, and taking the minimum
                        // would make every total 0.
                        const double v = FIRST ? d[j] : (a < d[j] ? a : d[j]);
                        if constexpr (W) {
                            total += w[j] * v;
                        } else {
                            total += v;
                        }
                    }
                    sums[c - first] = total;
                }
            }
            for (int c = first; c < last; ++c) {
                // A chosen candidate gets 0.0 here, which would beat the others if pick() did not
                // check `chosen`.
                out[static_cast<std::size_t>(c)] = sums[c - first];
            }
        }
    };
    if (pool_ != nullptr) {
        // Computed in double because n * n can overflow an int.
        const double steps = static_cast<double>(n) * static_cast<double>(n);
        pool_->forRange(blocks, 1, body, ThreadPool::threadsFor(steps));
    } else {
        body(0, blocks, 0);
    }
}

int SourceBuild::pick(const std::vector<double>& totals, const std::vector<char>& chosen) const {
    double best = DBL_MAX;
    int bestId = -1;
    for (std::size_t c = 0; c < totals.size(); ++c) {
        const double t = totals[c];
        // Totals 7, 4, 4 give index 1, or index 2 with lastOnTies_. The bestId test keeps a total
        // equal to DBL_MAX from passing as a tie with the starting value.
        if (!chosen[c] && (best > t || (lastOnTies_ && bestId >= 0 && best == t))) {
            best = t;
            bestId = static_cast<int>(c);
        }
    }
    return bestId;
}

std::vector<int> SourceBuild::run(int k) {
    const int n = source_.size();
    std::vector<int> result;
    if (n < 1 || k < 1) {
        return result;
    }
    nearest_.assign(static_cast<std::size_t>(n), 0.0);
    std::vector<char> chosen(static_cast<std::size_t>(n), 0);
    std::vector<double> sums(static_cast<std::size_t>(n), 0.0);
    std::vector<double> row(static_cast<std::size_t>(n));
    for (bool first = true;; first = false) {
        if (pool_ != nullptr && pool_->monitor() != nullptr) {
            // Polled on the calling thread before each step; a stop leaves run() by exception.
            pool_->monitor()->poll();
        }
        if (weights_ != nullptr) {
            first ? totals<true, true>(chosen, sums) : totals<false, true>(chosen, sums);
        } else {
            first ? totals<true, false>(chosen, sums) : totals<false, false>(chosen, sums);
        }
        const int bestId = pick(sums, chosen);
        if (bestId < 0) {
            // The list is empty in both cases: a partial selection is dropped. With k > n this
            // happens after n choices, when no candidate is left.
            return first ? result : std::vector<int>();
        }
        result.push_back(bestId);
        chosen[static_cast<std::size_t>(bestId)] = 1;
        // The winner's terms become the objects' nearest distances.
        source_.tile(bestId, bestId + 1, 0, n, row.data(), static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) {
            const double a = nearest_[static_cast<std::size_t>(j)];
            const double d = row[static_cast<std::size_t>(j)];
            // Kept unweighted, since totals() applies the weights itself. The first medoid's
            // distances replace the initial zeros.
            nearest_[static_cast<std::size_t>(j)] = first ? d : (a < d ? a : d);
        }
        if (static_cast<int>(result.size()) == k) {
            return result;
        }
    }
}
