#include "BUILD.h"

#include "BuildPass.h"
#include "RDistMatrix.h"
#include "RunMonitor.h"
#include "SourceBuild.h"
#include "SourceMatrix.h"
#include "ThreadPool.h"

#include <cfloat>
#include <algorithm>
#include <cstddef>
#include <set>
#include <utility>

namespace {

// The term of object j in a candidate's total: its distance b to the
// candidate in the first step, the smaller of it and the current nearest
// distance a later on (b whenever either is NaN).
template <bool FIRST>
inline double term(double a, double b) {
    return FIRST ? b : (a < b ? a : b);
}

// Distance of candidate c to every object j in ascending order: f(j, d).
template <class F>
void forEachDistance(const RDistMatrix& dm, int c, F f) {
    const double* data = dm.data();
    for (int j = 0; j < c; ++j) {
        f(j, data[dm.rowOffset(j) + c]);
    }
    f(c, 0.0);
    const double* row = data + (dm.rowOffset(c) + c + 1);  // row[t]: the object c + 1 + t
    for (int j = c + 1; j < dm.size(); ++j) {
        f(j, row[j - c - 1]);
    }
}

// The candidate (not yet chosen) with the smallest total below DBL_MAX: the
// earliest among equal totals, or with `lastOnTies` the latest; -1 if none.
int pickCandidate(const std::vector<double>& totals, const std::set<int>& chosen, bool lastOnTies) {
    double best = DBL_MAX;
    int bestId = -1;
    const int n = static_cast<int>(totals.size());
    for (int c = 0; c < n; ++c) {
        const double t = totals[c];
        if ((best > t || (lastOnTies && bestId >= 0 && best == t)) && chosen.count(c) == 0) {
            best = t;
            bestId = c;
        }
    }
    return bestId;
}

// One selection step over the objects 0 ... n-1 of a plain view, in one
// sequential pass over the distances: the candidate with the smallest
// total, the earliest among equal totals; -1 when no total is below
// DBL_MAX. Afterwards `nearest` holds the winner's terms.
template <bool FIRST>
int selectStep(const RDistMatrix& dm, const std::set<int>& chosen, std::vector<double>& nearest,
               const double* weights, std::vector<double>& totals, RunMonitor* monitor,
               bool lastOnTies) {
    BuildPass(dm, FIRST, nearest.data(), weights).run(totals.data(), monitor);
    int bestId = pickCandidate(totals, chosen, lastOnTies);
    if (bestId >= 0) {
        forEachDistance(dm, bestId, [&](int j, double d) { nearest[j] = term<FIRST>(nearest[j], d); });
    }
    return bestId;
}

// selectStep on the pool's threads, still reading each distance once (the
// strips of BuildPass), and the winner's terms on them too.
template <bool FIRST>
int parallelStep(ThreadPool& pool, const RDistMatrix& dm, const std::set<int>& chosen,
                 std::vector<double>& nearest, const double* weights, std::vector<double>& totals,
                 bool lastOnTies) {
    const int n = dm.size();
    BuildPass(dm, FIRST, nearest.data(), weights).run(totals.data(), pool);
    const int bestId = pickCandidate(totals, chosen, lastOnTies);
    if (bestId >= 0) {
        // One distance per object, most of them a cache miss of their own
        // (the winner's column): a chunk of 2048 objects pays for its thread.
        constexpr std::size_t GRAIN = 2048;
        pool.forRange(static_cast<std::size_t>(n), GRAIN, [&](std::size_t begin, std::size_t end, int) {
            for (std::size_t j = begin; j < end; ++j) {
                const int o = static_cast<int>(j);
                const double d = o == bestId ? 0.0 : dm.getDistance(o, bestId);
                nearest[j] = term<FIRST>(nearest[j], d);
            }
        });
    }
    return bestId;
}

// Whether `ids` is 0, 1, ..., size-1, the list PAM hands over.
bool isIdentity(const std::vector<int>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] != static_cast<int>(i)) {
            return false;
        }
    }
    return true;
}

}  // namespace

BUILD::BUILD(DistMatrix* dist) : PAMInitializer(dist) {}

BUILD::~BUILD() = default;

void BUILD::setPool(ThreadPool* pool) { pool_ = pool; }

void BUILD::setLastOnTies(bool last) { lastOnTies_ = last; }

void BUILD::setWeights(const double* weights) { weights_ = weights; }

std::vector<int> BUILD::run(const std::vector<int>& ids, int k) {
    const RDistMatrix* view = dynamic_cast<const RDistMatrix*>(dist);
    if (view != nullptr && !view->usesIds() && view->size() == static_cast<int>(ids.size()) &&
        isIdentity(ids)) {
        return runOnView(*view, k);
    }
    const SourceMatrix* source = dynamic_cast<const SourceMatrix*>(dist);
    if (source != nullptr && !source->usesIds() && source->size() == static_cast<int>(ids.size()) &&
        isIdentity(ids)) {
        return SourceBuild(source->source(), pool_, weights_, lastOnTies_).run(k);
    }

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
            total += weights_ != nullptr ? weights_[ids[j]] * v : v;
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
                total += weights_ != nullptr ? weights_[o] * v : v;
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

// The same steps on a view read from storage directly. Each candidate's total
// is summed over the objects in ascending order exactly as above, but all
// totals of a step come from one pass that reads each distance once; only
// the winner's nearest distances are kept, computed once after its step.
std::vector<int> BUILD::runOnView(const RDistMatrix& view, int k) const {
    std::vector<double> nearest(static_cast<std::size_t>(view.size()), 0.0);
    std::vector<double> totals(static_cast<std::size_t>(view.size()));
    std::set<int> chosen;
    std::vector<int> result;
    // Below two strips the pipeline would have one strip.
    const bool parallel =
        pool_ != nullptr && pool_->size() > 1 && view.size() >= 2 * BuildPass::STRIP_ROWS;
    const auto step = [&](bool first) {
        if (pool_ != nullptr && pool_->monitor() != nullptr) {
            pool_->monitor()->poll();
        }
        if (parallel) {
            return first ? parallelStep<true>(*pool_, view, chosen, nearest, weights_, totals,
                                              lastOnTies_)
                         : parallelStep<false>(*pool_, view, chosen, nearest, weights_, totals,
                                               lastOnTies_);
        }
        RunMonitor* monitor = pool_ != nullptr ? pool_->monitor() : nullptr;
        return first ? selectStep<true>(view, chosen, nearest, weights_, totals, monitor,
                                        lastOnTies_)
                     : selectStep<false>(view, chosen, nearest, weights_, totals, monitor,
                                         lastOnTies_);
    };
    int bestId = step(true);
    if (bestId < 0) {
        return result;
    }
    result.push_back(bestId);
    chosen.insert(bestId);
    if (k <= 1) {
        return result;
    }
    for (;;) {
        bestId = step(false);
        if (bestId < 0) {
            return std::vector<int>();
        }
        result.push_back(bestId);
        chosen.insert(bestId);
        if (static_cast<int>(result.size()) == k) {
            return result;
        }
    }
}
