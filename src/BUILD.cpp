#include "BUILD.h"

#include "RDistMatrix.h"
#include "RunMonitor.h"
#include "SourceBuild.h"
#include "SourceMatrix.h"
#include "ThreadPool.h"
#include "Unroll.h"

#include <cfloat>
#include <algorithm>
#include <cstddef>
#include <set>
#include <utility>

namespace {

// Rows of the condensed layout that one pass of a selection step reads side
// by side: their candidates' totals are independent chains of additions.
constexpr int ROWS = 8;

// The term of object j in a candidate's total: its distance b to the
// candidate in the first step, the smaller of it and the current nearest
// distance a later on (b whenever either is NaN).
template <bool FIRST>
inline double term(double a, double b) {
    return FIRST ? b : (a < b ? a : b);
}

// The term of an object of weight w: its term times w. W false: the
// unweighted term itself, w never read.
template <bool FIRST, bool W>
inline double term(double a, double b, double w) {
    if constexpr (W) {
        return w * term<FIRST>(a, b);
    } else {
        (void)w;
        return term<FIRST>(a, b);
    }
}

// Rows first ... first+R-1 of a selection step's pass over the layout,
// against the objects colFirst ... colEnd-1 above them. Row a holds d(a, j)
// for j > a: the term of object j in candidate a's total and of object a in
// candidate j's. `totals` holds, per candidate, the sum of its terms so far.
// A candidate adds its terms in ascending order of the objects, as the plain
// loop does: those of lower objects from their rows, then its own (distance
// 0), then those of its row. With `diagonal` the rows start here: their own
// terms and those among them come first, and colFirst is first+R.
template <bool FIRST, int R, bool W>
void passRows(const RDistMatrix& dm, int first, int colFirst, int colEnd, bool diagonal,
              const double* nearest, const double* weights, double* totals) {
    const double* data = dm.data();
    const int top = first + R;  // the first object above the rows
    // rows[i][j - colFirst] is the distance of candidate first + i to object j.
    const double* rows[R];
    double own[R];
    for (int i = 0; i < R; ++i) {
        const int c = first + i;
        rows[i] = data + (dm.rowOffset(c) + colFirst);
        double total = totals[c];
        if (diagonal) {
            const double wc = W ? weights[c] : 1.0;
            total += term<FIRST, W>(nearest[c], 0.0, wc);
            const std::ptrdiff_t row = dm.rowOffset(c);  // -1 for row 0: index, not pointer
            for (int j = c + 1; j < top; ++j) {
                const double d = data[row + j];
                total += term<FIRST, W>(nearest[j], d, W ? weights[j] : 1.0);
                totals[j] += term<FIRST, W>(nearest[c], d, wc);
            }
        }
        own[i] = total;
    }
    double near[R];
    double wr[R];
    for (int i = 0; i < R; ++i) {
        near[i] = FIRST ? 0.0 : nearest[first + i];
        wr[i] = W ? weights[first + i] : 1.0;
    }
    for (int j = colFirst; j < colEnd; ++j) {
        const double nj = FIRST ? 0.0 : nearest[j];
        const double wj = W ? weights[j] : 1.0;
        const int t = j - colFirst;
        double other = totals[j];
        TAVLIN_UNROLL
        for (int i = 0; i < R; ++i) {
            const double d = rows[i][t];
            own[i] += term<FIRST, W>(nj, d, wj);
            other += term<FIRST, W>(near[i], d, wr[i]);
        }
        totals[j] = other;
    }
    for (int i = 0; i < R; ++i) {
        totals[first + i] = own[i];
    }
}

// The rows rowFirst ... rowEnd-1 against the objects colFirst ... colEnd-1:
// one tile of the pass. A diagonal tile (the same objects both ways) holds
// the rows' own terms and those among them.
template <bool FIRST, bool W>
void passTileAs(const RDistMatrix& dm, int rowFirst, int rowEnd, int colFirst, int colEnd,
                const double* nearest, const double* weights, double* totals) {
    const bool diagonal = rowFirst == colFirst;
    int c = rowFirst;
    for (; c + ROWS <= rowEnd; c += ROWS) {
        passRows<FIRST, ROWS, W>(dm, c, diagonal ? c + ROWS : colFirst, colEnd, diagonal, nearest,
                                 weights, totals);
    }
    for (; c < rowEnd; ++c) {
        passRows<FIRST, 1, W>(dm, c, diagonal ? c + 1 : colFirst, colEnd, diagonal, nearest,
                              weights, totals);
    }
}

// A tile with every object's term times its weight (weights not null) or as it is.
template <bool FIRST>
void passTile(const RDistMatrix& dm, int rowFirst, int rowEnd, int colFirst, int colEnd,
              const double* nearest, const double* weights, double* totals) {
    if (weights != nullptr) {
        passTileAs<FIRST, true>(dm, rowFirst, rowEnd, colFirst, colEnd, nearest, weights, totals);
    } else {
        passTileAs<FIRST, false>(dm, rowFirst, rowEnd, colFirst, colEnd, nearest, weights, totals);
    }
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
    const int n = dm.size();
    std::fill(totals.begin(), totals.end(), 0.0);
    int c = 0;
    for (; c + ROWS <= n; c += ROWS) {
        if (monitor != nullptr && c % (8 * ROWS) == 0) {
            monitor->poll();
        }
        if (weights != nullptr) {
            passRows<FIRST, ROWS, true>(dm, c, c + ROWS, n, true, nearest.data(), weights,
                                        totals.data());
        } else {
            passRows<FIRST, ROWS, false>(dm, c, c + ROWS, n, true, nearest.data(), weights,
                                         totals.data());
        }
    }
    for (; c < n; ++c) {
        if (weights != nullptr) {
            passRows<FIRST, 1, true>(dm, c, c + 1, n, true, nearest.data(), weights, totals.data());
        } else {
            passRows<FIRST, 1, false>(dm, c, c + 1, n, true, nearest.data(), weights, totals.data());
        }
    }
    int bestId = pickCandidate(totals, chosen, lastOnTies);
    if (bestId >= 0) {
        forEachDistance(dm, bestId, [&](int j, double d) { nearest[j] = term<FIRST>(nearest[j], d); });
    }
    return bestId;
}

// The rows of one strip of the parallel pass, and the objects of one piece
// of a strip: the unit in which a strip reports how far it has come. With
// pieces as wide as a strip is high, the first piece after a strip's
// triangle ends where the next strip's rows end: all that strip waits for
// before it starts. The strips start one after the other, each after such a
// triangle and piece of the one before it (and after a wake-up, when its
// thread came too early), so narrower pieces start them sooner; wider ones
// cost fewer reports.
constexpr int STRIP_ROWS = 128;
constexpr int PIECE = STRIP_ROWS;

// selectStep on the pool's threads, still reading each distance once. The
// pass is cut into strips of rows; strip s (rows r0 ... r1-1) first runs
// the triangle of its rows among themselves, then the objects above them
// piece by piece in ascending order. A candidate of strip s takes the terms
// of the objects below it from the strips 0 ... s-1 as an object above
// their rows, and then those from its own strip: so strip s runs a piece
// only once strip s-1 has run the same objects (ThreadPool::forStrips), and
// a candidate's terms still come in ascending order of the objects. Every
// total is that of the sequential pass, bit for bit.
template <bool FIRST>
int parallelStep(ThreadPool& pool, const RDistMatrix& dm, const std::set<int>& chosen,
                 std::vector<double>& nearest, const double* weights, std::vector<double>& totals,
                 bool lastOnTies) {
    const int n = dm.size();
    std::fill(totals.begin(), totals.end(), 0.0);
    const int strips = (n + STRIP_ROWS - 1) / STRIP_ROWS;
    // A strip reads up to STRIP_ROWS * n distances, the step n(n-1)/2.
    const double steps = 0.5 * n * static_cast<double>(n);
    pool.forStrips(
        strips,
        [&](int s, int slot) {
            const int r0 = s * STRIP_ROWS;
            const int r1 = std::min(n, r0 + STRIP_ROWS);
            pool.follow(s - 1, r1, slot);
            passTile<FIRST>(dm, r0, r1, r0, r1, nearest.data(), weights, totals.data());
            pool.report(s, r1);
            for (int a = r1; a < n; a += PIECE) {
                const int b = std::min(n, a + PIECE);
                pool.checkpoint(slot);
                pool.follow(s - 1, b, slot);
                passTile<FIRST>(dm, r0, r1, a, b, nearest.data(), weights, totals.data());
                pool.report(s, b);
            }
        },
        ThreadPool::threadsFor(steps));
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
    const bool parallel = pool_ != nullptr && pool_->size() > 1 && view.size() >= 2 * STRIP_ROWS;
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
