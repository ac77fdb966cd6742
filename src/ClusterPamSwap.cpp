#include "ClusterPamSwap.h"

#include "ClusterPamDistances.h"
#include "RunMonitor.h"
#include "ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// The bounded scan keeps two values per (medoid, candidate) pair; above this
// many pairs every change is summed in pam's order instead.
constexpr std::size_t MAX_BOUNDED_PAIRS = std::size_t(1) << 23;
// Below this many objects the exact changes are cheaper than the bounds.
constexpr int MIN_BOUNDED_OBJECTS = 64;

}  // namespace

ClusterPamSwap::ClusterPamSwap(const ClusterPamDistances& d, ThreadPool& pool, int variant, double far)
    : d_(d), pool_(pool), variant_(variant), far_(far), n_(d.size()) {}

std::size_t ClusterPamSwap::grain() const {
    const std::size_t g = 32768 / static_cast<std::size_t>(std::max(n_, 1));
    return std::min<std::size_t>(std::max<std::size_t>(g, 1), 256);
}

double ClusterPamSwap::threshold() const { return -16 * DBL_EPSILON * std::fabs(sky_); }

void ClusterPamSwap::swap(int slot, int candidate) {
    isMedoid_[candidate] = 1;
    isMedoid_[medoids_[slot]] = 0;
    medoids_[slot] = candidate;
    ++swaps_;
}

void ClusterPamSwap::run(std::vector<char>& isMedoid, double total) {
    isMedoid_ = isMedoid;
    sky_ = total;
    medoids_.clear();
    for (int i = 0; i < n_; ++i) {
        if (isMedoid_[i]) {
            medoids_.push_back(i);
        }
    }
    k_ = static_cast<int>(medoids_.size());
    nearest_.assign(n_, far_);
    second_.assign(n_, far_);
    slotOf_.assign(n_, 0);
    secondSlotOf_.assign(n_, -1);
    removal_.assign(k_, 0.0);
    if (variant_ <= 2) {
        runRecomputing();
    } else if (variant_ == 3 || variant_ == 6) {
        runUpdating();
    } else {
        runPerMedoid();
    }
    isMedoid = isMedoid_;
}

void ClusterPamSwap::nearestTwoOf(int j) {
    const double* row = d_.row(j);
    double first = far_;
    double second = far_;
    int slot = slotOf_[j];
    int secondSlot = secondSlotOf_[j];
    for (int c = 0; c < k_; ++c) {
        const double dij = row[medoids_[c]];
        if (first > dij) {
            secondSlot = slot;
            second = first;
            slot = c;
            first = dij;
        } else if (second > dij) {
            secondSlot = c;
            second = dij;
        }
    }
    nearest_[j] = first;
    second_[j] = second;
    slotOf_[j] = slot;
    secondSlotOf_[j] = secondSlot;
}

void ClusterPamSwap::nearestTwo() {
    pool_.forRange(static_cast<std::size_t>(n_), 1024, [&](std::size_t begin, std::size_t end, int) {
        for (std::size_t j = begin; j < end; ++j) {
            nearestTwoOf(static_cast<int>(j));
        }
    });
}

void ClusterPamSwap::removalCosts() {
    std::fill(removal_.begin(), removal_.end(), 0.0);
    for (int j = 0; j < n_; ++j) {
        removal_[slotOf_[j]] += second_[j] - nearest_[j];
    }
}

double ClusterPamSwap::updateNearest(int slot, int medoid) {
    const double* row = d_.row(medoid);
    pool_.forRange(static_cast<std::size_t>(n_), 1024, [&](std::size_t begin, std::size_t end, int) {
        for (std::size_t jj = begin; jj < end; ++jj) {
            const int j = static_cast<int>(jj);
            const double dnew = row[j];
            if (slotOf_[j] == slot) {
                if (dnew < second_[j]) {
                    nearest_[j] = dnew;
                } else {
                    nearestTwoOf(j);
                }
            } else if (dnew < nearest_[j]) {
                secondSlotOf_[j] = slotOf_[j];
                second_[j] = nearest_[j];
                slotOf_[j] = slot;
                nearest_[j] = dnew;
            } else if (secondSlotOf_[j] == slot) {
                nearestTwoOf(j);
            } else if (dnew < second_[j]) {
                secondSlotOf_[j] = slot;
                second_[j] = dnew;
            }
        }
    });
    double total = 0.0;
    for (int j = 0; j < n_; ++j) {
        total += nearest_[j];
    }
    return total;
}

// ---- variants 0, 1, 2 ------------------------------------------------------

double ClusterPamSwap::exactChange(int slot, int candidate) const {
    const double* rh = d_.row(candidate);
    const double* ma = nearest_.data();
    const double* mb = second_.data();
    if (variant_ == 0) {
        const double* ri = d_.row(medoids_[slot]);
        double dz = 0.0;
        for (int j = 0; j < n_; ++j) {
            if (ri[j] == ma[j]) {
                const double small = mb[j] > rh[j] ? rh[j] : mb[j];
                dz += (-ma[j] + small);
            } else if (rh[j] < ma[j]) {
                dz += (-ma[j] + rh[j]);
            }
        }
        return dz;
    }
    const int* slotOf = slotOf_.data();
    if (variant_ == 1) {
        double gain = removal_[slot];
        for (int j = 0; j < n_; ++j) {
            const double f = slotOf[j] == slot ? mb[j] : ma[j];
            if (rh[j] < f) {
                gain += (rh[j] - f);
            }
        }
        return gain;
    }
    // Variant 2 takes the candidate's own term first (its distance to itself
    // is 0), then the others in object order.
    const double fh = slotOf[candidate] == slot ? mb[candidate] : ma[candidate];
    double gain = removal_[slot] - fh;
    for (int j = 0; j < n_; ++j) {
        if (j == candidate) {
            continue;
        }
        const double f = slotOf[j] == slot ? mb[j] : ma[j];
        if (rh[j] < f) {
            gain += (rh[j] - f);
        }
    }
    return gain;
}

std::size_t ClusterPamSwap::scanPosition(int slot, int candidate) const {
    // Variant 0 scans candidates, then medoids in object order (slots are
    // kept sorted); 1 and 2 scan medoids in slot order, then candidates.
    if (variant_ == 0) {
        return static_cast<std::size_t>(candidate) * k_ + slot;
    }
    return static_cast<std::size_t>(slot) * n_ + candidate;
}

ClusterPamSwap::Choice ClusterPamSwap::exactPass() {
    const std::size_t total = static_cast<std::size_t>(n_) * k_;
    const std::size_t g = grain();
    const std::size_t chunks = ThreadPool::chunks(total, g);
    std::vector<Choice> best(chunks);
    pool_.forRange(total, g, [&](std::size_t begin, std::size_t end, int) {
        Choice local;
        for (std::size_t p = begin; p < end; ++p) {
            const int slot = static_cast<int>(variant_ == 0 ? p % k_ : p / n_);
            const int h = static_cast<int>(variant_ == 0 ? p / k_ : p % n_);
            if (isMedoid_[h]) {
                continue;
            }
            const double dz = exactChange(slot, h);
            if (local.change > dz) {
                local.change = dz;
                local.slot = slot;
                local.candidate = h;
            }
        }
        best[begin / g] = local;
    });
    Choice chosen;
    for (const Choice& c : best) {
        if (c.slot >= 0 && chosen.change > c.change) {
            chosen = c;
        }
    }
    return chosen;
}

// One pass over the objects per candidate h gives, for every medoid slot c
// at once, an approximation V of pam's change T(c, h) and a bound B with
// |V - T| <= B; only the pairs with V - B <= U, U the least V + B of all
// pairs, can hold the smallest T, and only they are summed in pam's order.
//
// Why the bound is safe. pam's change is the sum, in object order, of n
// rounded terms t_j: for the objects nearest to medoid c its removal term
// r_j, for the others the term a_j = min(d(h, j) - nearest_j, 0); an object
// at equal distance to several medoids has second == nearest, so its
// removal term equals a_j and the slot it is counted under does not matter.
// The scan computes the same rounded a_j and r_j and forms V = A + D_c (1
// and 2: R_c + A + D_c), A the sum of all a_j, D_c the sum of the rounded
// r_j - a_j over slot c's objects, R_c the removal cost pam adds first.
// With u the unit roundoff and M = |R_c| + sum |a_j| + sum over slot c of
// (|r_j| + |a_j|), the recursive sum of m terms is within (m - 1) u of its
// absolute sum from the real one (to first order), so pam's T is within
// n u M of the real sum of its terms and V within (2n + 4) u M of it; the
// rounding of M itself and of V - B and V + B adds at most a few u M.
// B = 4 (n + 2) DBL_EPSILON M = 8 (n + 2) u M more than covers all of it.
// A pair left out has T >= V - B > U >= T of the pair attaining U, so it
// can neither be the smallest nor tie with it, and the first smallest in
// pam's scan order is among those summed. Non-finite bounds keep the pair.
ClusterPamSwap::Choice ClusterPamSwap::boundedPass() {
    const int k = k_;
    const std::size_t pairs = static_cast<std::size_t>(n_) * k;
    std::vector<double> value(pairs, 0.0);
    std::vector<double> bound(pairs, 0.0);
    const double factor = 4.0 * (static_cast<double>(n_) + 2.0) * DBL_EPSILON;
    const std::size_t g = grain();
    const std::size_t chunks = ThreadPool::chunks(static_cast<std::size_t>(n_), g);
    std::vector<double> chunkLeast(chunks, std::numeric_limits<double>::infinity());
    std::vector<double> scratch(static_cast<std::size_t>(pool_.size()) * 2 * k);
    const bool original = variant_ == 0;
    pool_.forRange(static_cast<std::size_t>(n_), g, [&](std::size_t begin, std::size_t end,
                                                        int slotOfThread) {
        double* delta = scratch.data() + static_cast<std::size_t>(slotOfThread) * 2 * k;
        double* mag = delta + k;
        double least = std::numeric_limits<double>::infinity();
        const double* ma = nearest_.data();
        const double* mb = second_.data();
        const int* slotOf = slotOf_.data();
        for (std::size_t hh = begin; hh < end; ++hh) {
            const int h = static_cast<int>(hh);
            if (isMedoid_[h]) {
                continue;
            }
            std::fill(delta, delta + 2 * k, 0.0);
            const double* rh = d_.row(h);
            double sumA = 0.0;
            double absA = 0.0;
            for (int j = 0; j < n_; ++j) {
                const double dh = rh[j];
                const double a = dh < ma[j] ? (-ma[j] + dh) : 0.0;
                double other;
                if (original) {
                    other = (-ma[j] + (mb[j] > dh ? dh : mb[j]));
                } else {
                    other = dh < mb[j] ? (dh - mb[j]) : 0.0;
                }
                sumA += a;
                absA += std::fabs(a);
                const int c = slotOf[j];
                delta[c] += other - a;
                mag[c] += std::fabs(other) + std::fabs(a);
            }
            for (int c = 0; c < k; ++c) {
                const double removal = original ? 0.0 : removal_[c];
                const double v = removal + sumA + delta[c];
                const double b = factor * (std::fabs(removal) + absA + mag[c]);
                value[hh * k + c] = v;
                bound[hh * k + c] = b;
                const double upper = v + b;
                if (upper < least) {
                    least = upper;
                }
            }
        }
        chunkLeast[begin / g] = least;
    });
    double least = std::numeric_limits<double>::infinity();
    for (const double l : chunkLeast) {
        if (l < least) {
            least = l;
        }
    }
    // The pairs that may hold the smallest change, in pam's scan order.
    std::vector<std::pair<int, int>> kept;
    auto consider = [&](int c, int h) {
        if (isMedoid_[h]) {
            return;
        }
        const std::size_t p = static_cast<std::size_t>(h) * k + c;
        if (!(value[p] - bound[p] > least)) {
            kept.emplace_back(c, h);
        }
    };
    if (original) {
        for (int h = 0; h < n_; ++h) {
            for (int c = 0; c < k; ++c) {
                consider(c, h);
            }
        }
    } else {
        for (int c = 0; c < k; ++c) {
            for (int h = 0; h < n_; ++h) {
                consider(c, h);
            }
        }
    }
    std::vector<double> exact(kept.size());
    pool_.forRange(kept.size(), std::max<std::size_t>(1, g / 4),
                   [&](std::size_t begin, std::size_t end, int) {
                       for (std::size_t q = begin; q < end; ++q) {
                           exact[q] = exactChange(kept[q].first, kept[q].second);
                       }
                   });
    Choice chosen;
    for (std::size_t q = 0; q < kept.size(); ++q) {
        if (chosen.change > exact[q]) {
            chosen.change = exact[q];
            chosen.slot = kept[q].first;
            chosen.candidate = kept[q].second;
        }
    }
    return chosen;
}

void ClusterPamSwap::runRecomputing() {
    const bool bounded = n_ >= MIN_BOUNDED_OBJECTS && k_ >= 2 &&
                         static_cast<std::size_t>(n_) * k_ <= MAX_BOUNDED_PAIRS;
    for (;;) {
        if (maxPasses_ >= 0 && passes_ >= maxPasses_) {
            converged_ = false;
            break;
        }
        ++passes_;
        if (variant_ == 0) {
            // pam visits the medoids in object order.
            std::sort(medoids_.begin(), medoids_.end());
        }
        nearestTwo();
        if (variant_ != 0) {
            removalCosts();
        }
        const Choice c = bounded ? boundedPass() : exactPass();
        const bool improves = c.slot >= 0 && c.change < threshold();
        if (improves) {
            swap(c.slot, c.candidate);
            sky_ += c.change;
        }
        if (RunMonitor* m = pool_.monitor()) {
            if (m->tracing()) {
                char line[160];
                std::snprintf(line, sizeof line, "iteration %d: %d swap%s, cost %.10g, %.2f s",
                              passes_, improves ? 1 : 0, improves ? "" : "s", sky_, m->elapsed());
                m->trace(line);
            }
            m->poll();
        }
        if (!improves) {
            break;
        }
    }
}

// ---- variants 3 ... 6 ------------------------------------------------------

void ClusterPamSwap::losses(int candidate, double* scratch, double* out) const {
    const int k = k_;
    std::fill(scratch, scratch + k, 0.0);
    const double* rh = d_.row(candidate);
    const double* ma = nearest_.data();
    const double* mb = second_.data();
    const int* slotOf = slotOf_.data();
    double acc = 0.0;
    auto term = [&](int j) {
        const double dh = rh[j];
        const double cur = ma[j];
        const double sec = mb[j];
        if (dh < cur) {
            acc += dh - cur;
            scratch[slotOf[j]] += cur - sec;
        } else if (dh < sec) {
            scratch[slotOf[j]] += dh - sec;
        }
    };
    if (variant_ <= 4) {
        for (int j = 0; j < n_; ++j) {
            term(j);
        }
    } else {
        // 5 and 6 take the candidate's own term first, then the others.
        acc = -ma[candidate];
        scratch[slotOf[candidate]] += ma[candidate] - mb[candidate];
        for (int j = 0; j < candidate; ++j) {
            term(j);
        }
        for (int j = candidate + 1; j < n_; ++j) {
            term(j);
        }
    }
    for (int c = 0; c < k; ++c) {
        out[c] = scratch[c] + acc + removal_[c];
    }
}

void ClusterPamSwap::runUpdating() {
    const int k = k_;
    const std::size_t threads = static_cast<std::size_t>(pool_.size());
    std::vector<double> scratch(threads * 2 * k);
    nearestTwo();
    int start = 0;  // where "faster" resumes its scan
    // "faster" evaluates the candidates of a block in parallel, then replays
    // pam's sequential scan over them; a block grows while nothing improves.
    // A candidate costs about n steps; a parallel block is worth its start
    // when each thread gets some 2^15 steps of it.
    const std::size_t perThread =
        std::max<std::size_t>(2, (std::size_t(1) << 15) / static_cast<std::size_t>(n_));
    const std::size_t serialCandidates = threads > 1 ? perThread : static_cast<std::size_t>(n_);
    const std::size_t firstBlock = threads * perThread;
    const std::size_t maxBlock =
        std::max<std::size_t>(firstBlock, std::min<std::size_t>(4096, (std::size_t(1) << 22) / k));
    std::vector<double> block;
    for (;;) {
        removalCosts();
        Choice chosen;
        if (variant_ == 3) {
            const std::size_t g = grain();
            const std::size_t chunks = ThreadPool::chunks(static_cast<std::size_t>(n_), g);
            std::vector<Choice> best(chunks);
            pool_.forRange(static_cast<std::size_t>(n_), g,
                           [&](std::size_t begin, std::size_t end, int slot) {
                               double* s = scratch.data() + static_cast<std::size_t>(slot) * 2 * k;
                               double* out = s + k;
                               Choice local;
                               for (std::size_t h = begin; h < end; ++h) {
                                   if (isMedoid_[h]) {
                                       continue;
                                   }
                                   losses(static_cast<int>(h), s, out);
                                   for (int c = 0; c < k; ++c) {
                                       if (out[c] < local.change) {
                                           local.change = out[c];
                                           local.slot = c;
                                           local.candidate = static_cast<int>(h);
                                       }
                                   }
                               }
                               best[begin / g] = local;
                           });
            for (const Choice& c : best) {
                if (c.slot >= 0 && c.change < chosen.change) {
                    chosen = c;
                }
            }
        } else {
            // pam's scan in blocks: the first few candidates on this
            // thread, one by one; then blocks evaluated in parallel, each
            // replayed in order, growing while nothing improves. Only the
            // rest of the block in which the first improvement lies is
            // evaluated in vain.
            const std::size_t n = static_cast<std::size_t>(n_);
            std::size_t done = 0;
            bool found = false;
            auto replay = [&](int h, const double* out) {
                for (int c = 0; c < k; ++c) {
                    if (out[c] < chosen.change) {
                        chosen.change = out[c];
                        chosen.slot = c;
                        chosen.candidate = h;
                    }
                }
                found = chosen.change < 0;
            };
            const std::size_t inline_ = std::min(n, serialCandidates);
            block.resize(2 * static_cast<std::size_t>(k));
            while (done < inline_ && !found) {
                const int h = static_cast<int>((start + done) % n);
                ++done;
                if (!isMedoid_[h]) {
                    losses(h, block.data(), block.data() + k);
                    replay(h, block.data() + k);
                }
            }
            std::size_t size = firstBlock;
            while (done < n && !found) {
                const std::size_t len = std::min(size, n - done);
                block.resize(len * k);
                pool_.forRange(len, 1, [&](std::size_t begin, std::size_t end, int slot) {
                    double* s = scratch.data() + static_cast<std::size_t>(slot) * 2 * k;
                    for (std::size_t q = begin; q < end; ++q) {
                        const int h = static_cast<int>((start + done + q) % n);
                        if (!isMedoid_[h]) {
                            losses(h, s, block.data() + q * k);
                        }
                    }
                });
                for (std::size_t q = 0; q < len && !found; ++q) {
                    const int h = static_cast<int>((start + done + q) % n);
                    if (!isMedoid_[h]) {
                        replay(h, block.data() + q * k);
                    }
                }
                done += len;
                size = std::min(size * 2, maxBlock);
            }
        }
        if (!(chosen.slot >= 0 && chosen.change < threshold())) {
            break;
        }
        swap(chosen.slot, chosen.candidate);
        start = (chosen.candidate + 1) % n_;
        sky_ = updateNearest(chosen.slot, chosen.candidate);
        if (RunMonitor* m = pool_.monitor()) {
            m->poll();
        }
    }
}

void ClusterPamSwap::runPerMedoid() {
    const int k = k_;
    const std::size_t threads = static_cast<std::size_t>(pool_.size());
    std::vector<double> scratch(threads * 2 * k);
    const std::size_t g = grain();
    const std::size_t chunks = ThreadPool::chunks(static_cast<std::size_t>(n_), g);
    std::vector<double> chunkBest(chunks * k);
    std::vector<int> chunkCandidate(chunks * k);
    std::vector<double> bestD(k);
    std::vector<int> bestH(k, -1);
    int kbest = -1;
    for (;;) {
        nearestTwo();
        removalCosts();
        pool_.forRange(static_cast<std::size_t>(n_), g,
                       [&](std::size_t begin, std::size_t end, int slot) {
                           double* s = scratch.data() + static_cast<std::size_t>(slot) * 2 * k;
                           double* out = s + k;
                           double* cb = chunkBest.data() + (begin / g) * k;
                           int* ch = chunkCandidate.data() + (begin / g) * k;
                           std::fill(cb, cb + k, 1.0);
                           std::fill(ch, ch + k, -1);
                           for (std::size_t h = begin; h < end; ++h) {
                               if (isMedoid_[h]) {
                                   continue;
                               }
                               losses(static_cast<int>(h), s, out);
                               for (int c = 0; c < k; ++c) {
                                   if (out[c] < cb[c]) {
                                       cb[c] = out[c];
                                       ch[c] = static_cast<int>(h);
                                   }
                               }
                           }
                       });
        std::fill(bestD.begin(), bestD.end(), 1.0);
        for (std::size_t q = 0; q < chunks; ++q) {
            for (int c = 0; c < k; ++c) {
                if (chunkCandidate[q * k + c] >= 0 && chunkBest[q * k + c] < bestD[c]) {
                    bestD[c] = chunkBest[q * k + c];
                    bestH[c] = chunkCandidate[q * k + c];
                }
            }
        }
        double dz = 1.0;
        for (int c = 0; c < k; ++c) {
            if (bestD[c] < dz) {
                dz = bestD[c];
                kbest = c;
            }
        }
        if (!(kbest >= 0 && dz < threshold())) {
            break;
        }
        swap(kbest, bestH[kbest]);
        sky_ += dz;
        // Further swaps of this pass, best first, each rechecked on the
        // medoids as they are now.
        for (;;) {
            bestD[kbest] = 1.0;
            dz = 1.0;
            for (int c = 0; c < k; ++c) {
                if (bestD[c] < dz) {
                    dz = bestD[c];
                    kbest = c;
                }
            }
            if (!(dz < threshold())) {
                break;
            }
            const int h = bestH[kbest];
            const int out = medoids_[kbest];
            nearestTwo();
            dz = 0.0;
            const double* rh = d_.row(h);
            const double* ri = d_.row(out);
            for (int j = 0; j < n_; ++j) {
                if (ri[j] == nearest_[j]) {
                    dz += (-nearest_[j] + (second_[j] < rh[j] ? second_[j] : rh[j]));
                } else if (rh[j] < nearest_[j]) {
                    dz += (-nearest_[j] + rh[j]);
                }
            }
            if (!(dz < threshold())) {
                break;
            }
            swap(kbest, h);
            sky_ += dz;
        }
        if (RunMonitor* m = pool_.monitor()) {
            m->poll();
        }
    }
}
