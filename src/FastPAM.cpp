#include "FastPAM.h"

#include "RDistMatrix.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <typeinfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::uint32_t NEAREST_MASK = 0x7FFF;
// Bit 15 of a word is always clear, so no word equals this.
constexpr int UNASSIGNED = -1;
// Candidates per block of the scan: the block's distances to an object of a
// lower number are BLOCK neighbouring doubles of that object's row.
constexpr int BLOCK = 16;
// How many objects ahead the blocked scan fetches the block's segment.
constexpr int BLOCK_AHEAD = 8;
// The sweep scan keeps k changes per object when k <= (n-1) / SWEEP_SHARE,
// that is in at most an eighth of the memory of the distances.
constexpr int SWEEP_SHARE = 16;
// Rows that the sweep scan reads side by side.
constexpr int SWEEP_ROWS = 4;
// How many objects ahead the single-candidate passes fetch the column entry.
constexpr int PREFETCH_AHEAD = 16;

int nearestOf(int word) { return static_cast<int>(static_cast<std::uint32_t>(word) & NEAREST_MASK); }

int secondOf(int word) { return static_cast<int>(static_cast<std::uint32_t>(word) >> 16); }

int makeWord(int second, int nearest) {
    return static_cast<int>((static_cast<std::uint32_t>(second) << 16) |
                            static_cast<std::uint32_t>(nearest));
}

// A change improves the cost only when strictly below this. The cost is
// carried from swap to swap, never recomputed; distances are not negative, so
// a carried cost below zero is rounding, and changes of rounding size would
// otherwise pass a threshold of zero or above: the search could swap back
// and forth for ever. Nothing improves on a negative cost.
double threshold(double cost) {
    if (cost < 0.0) {
        return -std::numeric_limits<double>::infinity();
    }
    return cost * -1e-12;
}

// The share of object o (distance d to the candidate, d1 and d2 to its
// nearest and second-nearest medoid, m the nearest position) in the changes
// of one candidate. Entry m and the other entries receive separate terms, so
// adding delta to every entry and restoring entry m gives each entry exactly
// the additions of "for j != m: changes[j] += delta", and the loop vectorises.
inline void addOthers(double* changes, int k, int m, double delta) {
    const double kept = changes[m];
    for (int j = 0; j < k; ++j) {
        changes[j] += delta;
    }
    changes[m] = kept;
}

inline void addShare(double* changes, int k, int m, double d, double d1, double d2) {
    changes[m] += (d2 < d ? d2 : d) - d1;
    if (d < d1) {
        addOthers(changes, k, m, d - d1);
    }
}

// The share of object o in the changes of candidate b of a block, whose
// entries lie B apart (block[j * B + b] for position j); as addShare.
template <int B>
inline void addShareInBlock(double* block, int b, int k, int m, double d, double d1, double d2) {
    double* col = block + b;
    col[m * B] += (d2 < d ? d2 : d) - d1;
    if (d < d1) {
        const double delta = d - d1;
        const double kept = col[m * B];
        for (int j = 0; j < k; ++j) {
            col[j * B] += delta;
        }
        col[m * B] = kept;
    }
}

// The shares of object o in the changes of all B candidates of a block, the
// distances given by dist(b) (and, in pairs, by pair(b) for lanes b, b+1).
// Entry m of every candidate gets its own term, side by side; the rarer
// other entries, for the candidates nearer to o than its medoid, one by one.
template <int B, class One, class Pair>
inline void addShares(double* block, int k, int m, double d1, double d2, One dist, Pair pair) {
    double* entries = block + m * B;
#if defined(__SSE2__)
    const __m128d vd1 = _mm_set1_pd(d1);
    const __m128d vd2 = _mm_set1_pd(d2);
    __m128d closer = _mm_setzero_pd();
    for (int b = 0; b < B; b += 2) {
        const __m128d d = pair(b);
        // MINPD(a, x) is "a < x ? a : x", lane by lane.
        const __m128d term = _mm_sub_pd(_mm_min_pd(vd2, d), vd1);
        _mm_storeu_pd(entries + b, _mm_add_pd(_mm_loadu_pd(entries + b), term));
        closer = _mm_or_pd(closer, _mm_cmplt_pd(d, vd1));
    }
    if (_mm_movemask_pd(closer) == 0) {
        return;
    }
#else
    (void)pair;
    for (int b = 0; b < B; ++b) {
        const double d = dist(b);
        entries[b] += (d2 < d ? d2 : d) - d1;
    }
#endif
    for (int b = 0; b < B; ++b) {
        const double d = dist(b);
        if (d < d1) {
            const double delta = d - d1;
            const double kept = entries[b];
            double* col = block + b;
            for (int j = 0; j < k; ++j) {
                col[j * B] += delta;
            }
            entries[b] = kept;
        }
    }
}

// Distance from `candidate` to each object o in ascending order, for a pass
// that visits every object but the candidate: f(o, d). Objects below the
// candidate lie down a column of the condensed layout, so their entries are
// fetched a few steps ahead.
template <class F>
inline void forEachDistance(const RDistMatrix& dm, int candidate, F f) {
    const int n = dm.size();
    const double* data = dm.data();
    for (int o = 0; o < candidate; ++o) {
        if (o + PREFETCH_AHEAD < candidate) {
            __builtin_prefetch(data + (dm.rowOffset(o + PREFETCH_AHEAD) + candidate));
        }
        f(o, data[dm.rowOffset(o) + candidate]);
    }
    const double* row = data + (dm.rowOffset(candidate) + 1);
    for (int o = candidate + 1; o < n; ++o) {
        f(o, row[o - 1]);
    }
}

template <class F>
inline void forEachDistance(const DistMatrix& dm, int n, int candidate, F f) {
    for (int o = 0; o < n; ++o) {
        if (o != candidate) {
            f(o, dm.getDistance(candidate, o));
        }
    }
}

}  // namespace

FastPAM::FastPAM(int n, DistMatrix* dist, PAMInitializer* initializer, int k, int maxiter,
                 double fasttol, const std::vector<int>& ids)
    : PAM(n, dist, initializer, k, maxiter, ids), acceptFactor(1.0 - fasttol), fasttol(fasttol) {}

FastPAM::~FastPAM() = default;

double FastPAM::run() { return PAM::run(); }

const RDistMatrix* FastPAM::plainView() const {
    const RDistMatrix* view = dynamic_cast<const RDistMatrix*>(dist);
    return view != nullptr && !view->usesIds() ? view : nullptr;
}

bool FastPAM::isMedoid(const std::vector<int>& medoids, int o) const {
    return medoids[nearestOf(assignment[o])] == o;
}

double FastPAM::assignToNearestCluster(const std::vector<int>& medoids) {
    if (const RDistMatrix* view = plainView()) {
        return assignAll(*view, medoids);
    }
    return assignAll(*dist, medoids);
}

template <class Matrix>
double FastPAM::assignAll(const Matrix& dm, const std::vector<int>& medoids) {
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
            const double d = dm.getDistance(i, medoids[j]);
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
    if (const RDistMatrix* view = plainView()) {
        return singleCost(*view, candidate, medoidPos);
    }
    return singleCost(*dist, candidate, medoidPos);
}

template <class Matrix>
double FastPAM::singleCost(const Matrix& dm, int candidate, int medoidPos) const {
    double sum = 0.0;
    const auto add = [&](int o, double d) {
        const double d1 = nearestDist[o];
        if (nearestOf(assignment[o]) == medoidPos) {
            const double d2 = secondDist[o];
            sum += (d2 < d ? d2 : d) - d1;
        } else if (d < d1) {
            sum += d - d1;
        }
    };
    if constexpr (std::is_same<Matrix, RDistMatrix>::value) {
        forEachDistance(dm, candidate, add);
    } else {
        forEachDistance(dm, n, candidate, add);
    }
    return sum;
}

void FastPAM::computeReassignmentCost(int candidate, std::vector<double>& changes) {
    const int k = static_cast<int>(changes.size());
    if (const RDistMatrix* view = plainView()) {
        allCosts(*view, candidate, changes.data(), k);
    } else {
        allCosts(*dist, candidate, changes.data(), k);
    }
}

template <class Matrix>
void FastPAM::allCosts(const Matrix& dm, int candidate, double* changes, int k) const {
    const double* d1s = nearestDist.data();
    const double* d2s = secondDist.data();
    const int* words = assignment.data();
    const auto add = [&](int o, double d) {
        addShare(changes, k, nearestOf(words[o]), d, d1s[o], d2s[o]);
    };
    if constexpr (std::is_same<Matrix, RDistMatrix>::value) {
        forEachDistance(dm, candidate, add);
    } else {
        forEachDistance(dm, n, candidate, add);
    }
}

void FastPAM::findBestSwaps(const std::vector<int>& medoids, std::vector<int>& bestObject,
                            std::vector<double>& bestChange, std::vector<double>& changes) {
    // A derived class may replace the all-positions pass: then it is called
    // for every candidate, as the plain scan does.
    const RDistMatrix* view = plainView();
    if (view != nullptr && typeid(*this) == typeid(FastPAM)) {
        // The pass keeps k changes per object: worth it while they take a
        // small part of the memory that the distances take.
        const std::size_t k = medoids.size();
        if (n > 1 && k <= static_cast<std::size_t>(n - 1) / SWEEP_SHARE) {
            sweepScan(*view, medoids, bestObject, bestChange, changes);
        } else {
            blockedScan(*view, medoids, bestObject, bestChange, changes);
        }
        return;
    }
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

// The changes of the candidates first ... first+B-1 (medoids among them
// too; the caller ignores theirs) into block, entry j of candidate b at
// block[j * B + b], each preset to -nearestDist of its candidate. Every
// candidate takes the objects in ascending order, as allCosts does: first
// the objects below the block, whose distances to the block are B
// neighbouring values of their own row; then the objects within the block;
// then the objects above it, each candidate reading its own row.
template <int B>
void FastPAM::scanBlock(const RDistMatrix& dm, int first, double* block, int k) const {
    const double* data = dm.data();
    const double* d1s = nearestDist.data();
    const double* d2s = secondDist.data();
    const int* words = assignment.data();
    for (int o = 0; o < first; ++o) {
        if (o + BLOCK_AHEAD < first) {
            const double* ahead = data + (dm.rowOffset(o + BLOCK_AHEAD) + first);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + (B - 1));
        }
        const double* seg = data + (dm.rowOffset(o) + first);
        addShares<B>(
            block, k, nearestOf(words[o]), d1s[o], d2s[o], [seg](int b) { return seg[b]; },
#if defined(__SSE2__)
            [seg](int b) { return _mm_loadu_pd(seg + b); }
#else
            nullptr
#endif
        );
    }
    for (int b = 0; b < B; ++b) {
        const int c = first + b;
        for (int o = first; o < first + B; ++o) {
            if (o != c) {
                const double d = o < c ? data[dm.rowOffset(o) + c] : data[dm.rowOffset(c) + o];
                addShareInBlock<B>(block, b, k, nearestOf(words[o]), d, d1s[o], d2s[o]);
            }
        }
    }
    // rows[b][t] is the distance of candidate b to object first + B + t.
    const double* rows[B];
    for (int b = 0; b < B; ++b) {
        rows[b] = data + (dm.rowOffset(first + b) + first + B);
    }
    const int above = dm.size() - (first + B);
    for (int t = 0; t < above; ++t) {
        const int o = first + B + t;
        addShares<B>(
            block, k, nearestOf(words[o]), d1s[o], d2s[o], [&rows, t](int b) { return rows[b][t]; },
#if defined(__SSE2__)
            [&rows, t](int b) { return _mm_loadh_pd(_mm_load_sd(rows[b] + t), rows[b + 1] + t); }
#else
            nullptr
#endif
        );
    }
}

void FastPAM::blockedScan(const RDistMatrix& dm, const std::vector<int>& medoids,
                          std::vector<int>& bestObject, std::vector<double>& bestChange,
                          std::vector<double>& changes) {
    const int k = static_cast<int>(medoids.size());
    bestChange.assign(static_cast<std::size_t>(k), DBL_MAX);
    changes.resize(static_cast<std::size_t>(k));
    blockChanges.resize(static_cast<std::size_t>(BLOCK) * static_cast<std::size_t>(k));
    double* block = blockChanges.data();

    // Candidates in ascending order, each compared with the best so far as
    // soon as its changes are complete: the lowest number wins every tie.
    const auto record = [&](int h, const double* entries, int stride) {
        for (int j = 0; j < k; ++j) {
            const double v = entries[j * stride];
            if (v < bestChange[j]) {
                bestChange[j] = v;
                bestObject[j] = h;
            }
        }
    };
    int h = 0;
    for (; h + BLOCK <= n; h += BLOCK) {
        bool any = false;
        for (int b = 0; b < BLOCK; ++b) {
            any = any || !isMedoid(medoids, h + b);
            for (int j = 0; j < k; ++j) {
                block[j * BLOCK + b] = -nearestDist[h + b];
            }
        }
        if (!any) {
            continue;
        }
        scanBlock<BLOCK>(dm, h, block, k);
        int last = -1;  // the block's last candidate; its changes stay in `changes`
        for (int b = 0; b < BLOCK; ++b) {
            if (!isMedoid(medoids, h + b)) {
                record(h + b, block + b, BLOCK);
                last = b;
            }
        }
        if (last >= 0) {
            for (int j = 0; j < k; ++j) {
                changes[j] = block[j * BLOCK + last];
            }
        }
    }
    for (; h < n; ++h) {
        if (isMedoid(medoids, h)) {
            continue;
        }
        std::fill(changes.begin(), changes.end(), -nearestDist[h]);
        allCosts(dm, h, changes.data(), k);
        record(h, changes.data(), 1);
    }
}

// What the sweep scan reads and writes: the distances, the per-object state,
// and the changes of every candidate, entry j of candidate c at
// all[j * stride + c].
struct Sweep {
    const RDistMatrix& dm;
    const double* d1s;
    const double* d2s;
    const int* words;
    double* all;
    std::size_t stride;
    int n;
    int k;

    // Object a's share in candidate b's changes for the entries other than
    // a's nearest position m: the candidate b is nearer to a than a's medoid.
    void others(int b, int m, double delta) const {
        double* entry = all + b;
        const std::size_t step = stride;
        const int count = k;
        for (int j = 0; j < count; ++j, entry += step) {
            if (j != m) {
                *entry += delta;
            }
        }
    }
};

// Rows first ... first+R-1 of the sweep. Row a holds d(a, b) for b > a, and
// each value is the share of object b in candidate a's changes and of
// object a in candidate b's. The R candidates of the rows gather their
// entries into mine (entry j of candidate first + i at mine[j * R + i]) when their row starts: by then they hold
// the shares of all objects below them, in ascending order (from the earlier
// rows). Then each adds the shares of the objects above it in ascending
// order, within the block first, then side by side with the other rows,
// which gives independent chains of additions; each row in turn adds its
// object's share to the entries of the candidates above the block.
template <int R>
void sweepRows(const Sweep& sw, int first, double* mine) {
    const int k = sw.k;
    const int top = first + R;  // the first object above the block
    // rows[i][b - top] is the distance of candidate first + i to object b > first + i.
    const double* rows[R];
    double* entries[R];  // the row's object's nearest position, for all candidates
    int near[R];
    double d1[R];
    double d2[R];
    // The share of the row's object in candidate b's changes.
    const auto inCandidate = [&](int i, int b, double d) {
        entries[i][b] += (d2[i] < d ? d2[i] : d) - d1[i];
        if (d < d1[i]) {
            sw.others(b, near[i], d - d1[i]);
        }
    };
    for (int i = 0; i < R; ++i) {
        const int c = first + i;
        rows[i] = sw.dm.data() + (sw.dm.rowOffset(c) + top);
        near[i] = nearestOf(sw.words[c]);
        d1[i] = sw.d1s[c];
        d2[i] = sw.d2s[c];
        entries[i] = sw.all + static_cast<std::size_t>(near[i]) * sw.stride;
        for (int j = 0; j < k; ++j) {
            mine[j * R + i] = sw.all[static_cast<std::size_t>(j) * sw.stride + c];
        }
        for (int b = c + 1; b < top; ++b) {
            const double d = rows[i][b - top];
            addShareInBlock<R>(mine, i, k, nearestOf(sw.words[b]), d, sw.d1s[b], sw.d2s[b]);
            inCandidate(i, b, d);
        }
    }
    const int n = sw.n;
    // The objects above the block in the R candidates, side by side: entry
    // j of the R candidates lies at mine[j * R ... j * R + R - 1].
    for (int b = top; b < n; ++b) {
        const int t = b - top;
        const int m = nearestOf(sw.words[b]);
        if constexpr (R % 2 == 0) {
            addShares<R>(
                mine, k, m, sw.d1s[b], sw.d2s[b], [rows, t](int i) { return rows[i][t]; },
#if defined(__SSE2__)
                [rows, t](int i) { return _mm_loadh_pd(_mm_load_sd(rows[i] + t), rows[i + 1] + t); }
#else
                nullptr
#endif
            );
        } else {
            for (int i = 0; i < R; ++i) {
                addShareInBlock<R>(mine, i, k, m, rows[i][t], sw.d1s[b], sw.d2s[b]);
            }
        }
    }
    // Each row's object in the candidates above the block, row after row.
    for (int i = 0; i < R; ++i) {
        const double* row = rows[i];  // row[t]: the object top + t
        int t = 0;
        const int above = n - top;
#if defined(__SSE2__)
        double* cand = entries[i] + top;  // cand[t]: entry of candidate top + t
        const __m128d v1 = _mm_set1_pd(d1[i]);
        const __m128d v2 = _mm_set1_pd(d2[i]);
        for (; t + 1 < above; t += 2) {
            // Two candidates side by side; MINPD(a, x) is "a < x ? a : x".
            const __m128d d = _mm_loadu_pd(row + t);
            const __m128d term = _mm_sub_pd(_mm_min_pd(v2, d), v1);
            _mm_storeu_pd(cand + t, _mm_add_pd(_mm_loadu_pd(cand + t), term));
            const int closer = _mm_movemask_pd(_mm_cmplt_pd(d, v1));
            if (closer & 1) {
                sw.others(top + t, near[i], row[t] - d1[i]);
            }
            if (closer & 2) {
                sw.others(top + t + 1, near[i], row[t + 1] - d1[i]);
            }
        }
#endif
        for (; t < above; ++t) {
            inCandidate(i, top + t, row[t]);
        }
    }
}

// The scan as one pass over the rows of the condensed layout, each distance
// read once for both objects of its pair. Candidate c's entries receive, in
// ascending order of the objects, first the shares of the objects a < c
// (from rows a, before row c) and then those of the objects b > c (from its
// own row): the order of the plain scan. Candidates are compared as soon as
// their row is done, in ascending order.
void FastPAM::sweepScan(const RDistMatrix& dm, const std::vector<int>& medoids,
                        std::vector<int>& bestObject, std::vector<double>& bestChange,
                        std::vector<double>& changes) {
    const int k = static_cast<int>(medoids.size());
    const std::size_t stride = static_cast<std::size_t>(n);
    bestChange.assign(static_cast<std::size_t>(k), DBL_MAX);
    changes.resize(static_cast<std::size_t>(k));
    blockChanges.resize(static_cast<std::size_t>(k) * (stride + SWEEP_ROWS));
    double* all = blockChanges.data();
    double* mine = all + static_cast<std::size_t>(k) * stride;
    const Sweep sw{dm, nearestDist.data(), secondDist.data(), assignment.data(), all, stride, n, k};

    for (int j = 0; j < k; ++j) {
        double* entries = all + static_cast<std::size_t>(j) * stride;
        for (int c = 0; c < n; ++c) {
            entries[c] = -nearestDist[c];
        }
    }
    // Candidate c's entry j at own[j * stride].
    const auto record = [&](int c, const double* own, int stride) {
        if (isMedoid(medoids, c)) {
            return;
        }
        for (int j = 0; j < k; ++j) {
            const double v = own[j * stride];
            if (v < bestChange[j]) {
                bestChange[j] = v;
                bestObject[j] = c;
            }
            changes[j] = v;
        }
    };
    int a = 0;
    for (; a + SWEEP_ROWS <= n; a += SWEEP_ROWS) {
        sweepRows<SWEEP_ROWS>(sw, a, mine);
        for (int i = 0; i < SWEEP_ROWS; ++i) {
            record(a + i, mine + i, SWEEP_ROWS);
        }
    }
    for (; a < n; ++a) {
        sweepRows<1>(sw, a, mine);
        record(a, mine, 1);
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
    if (const RDistMatrix* view = plainView()) {
        return secondNearest(*view, o, medoids, medoidPos, distance, skip);
    }
    return secondNearest(*dist, o, medoids, medoidPos, distance, skip);
}

template <class Matrix>
int FastPAM::secondNearest(const Matrix& dm, int o, const std::vector<int>& medoids,
                           int medoidPos, double distance, int skip) {
    const int k = static_cast<int>(medoids.size());
    int best = medoidPos;
    double x = distance;
    for (int i = 0; i < k; ++i) {
        if (i == medoidPos || i == skip) {
            continue;
        }
        const double a = dm.getDistance(o, medoids[i]);
        if (a < x) {
            best = i;
            x = a;
        }
    }
    secondDist[o] = x;
    return best;
}

void FastPAM::updateAssignment(std::vector<int>& medoids, int candidate, int medoidPos) {
    if (const RDistMatrix* view = plainView()) {
        swapIn(*view, medoids, candidate, medoidPos);
    } else {
        swapIn(*dist, medoids, candidate, medoidPos);
    }
}

template <class Matrix>
void FastPAM::swapIn(const Matrix& dm, std::vector<int>& medoids, int candidate, int medoidPos) {
    const int h = candidate;
    const int m = medoidPos;
    const int numMedoids = static_cast<int>(medoids.size());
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

    // No object's update depends on another's, so every object may be
    // visited with its distance as the pass delivers it.
    const auto update = [&](int o, double d) {
        const double d1 = nearestDist[o];
        const double d2 = secondDist[o];
        const int nr = nearestOf(assignment[o]);
        const int sc = secondOf(assignment[o]);
        if (nr == m) {
            // o's medoid has been replaced. Without a second-nearest medoid
            // (sc names no position) o has nowhere else to go and stays.
            if (d < d2 || sc >= numMedoids) {
                nearestDist[o] = d;
            } else {
                nearestDist[o] = d2;
                const int s = secondNearest(dm, o, medoids, m, d, sc);
                assignment[o] = makeWord(s, sc);
            }
        } else if (d < d1) {
            nearestDist[o] = d;
            secondDist[o] = d1;
            assignment[o] = makeWord(nr, m);
        } else if (sc == m) {
            // o's second-nearest medoid has been replaced.
            const int s = secondNearest(dm, o, medoids, m, d, nr);
            assignment[o] = makeWord(s, nr);
        } else if (d < d2) {
            secondDist[o] = d;
            assignment[o] = makeWord(m, nr);
        }
    };
    if constexpr (std::is_same<Matrix, RDistMatrix>::value) {
        forEachDistance(dm, h, update);
    } else {
        forEachDistance(dm, n, h, update);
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
    blockChanges.reserve(static_cast<std::size_t>(BLOCK) * k);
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
