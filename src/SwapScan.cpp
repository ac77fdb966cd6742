#include "SwapScan.h"

#include "AssignmentWord.h"
#include "RDistMatrix.h"
#include "RunMonitor.h"
#include "ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int BLOCK = SwapScan::BLOCK;
// How many objects ahead the blocked scan fetches the block's segment.
constexpr int BLOCK_AHEAD = 8;
// The sweep scan keeps k changes per object when k <= (n-1) / SWEEP_SHARE,
// that is in at most an eighth of the memory of the distances.
constexpr int SWEEP_SHARE = 16;
// Rows that the sweep scan reads side by side.
constexpr int SWEEP_ROWS = 4;
// Objects per side of a tile of the sweep (a multiple of SWEEP_ROWS).
constexpr int SWEEP_TILE = 512;
// Chunks per thread of the parallel scan: enough to even out the threads'
// work, few enough that the chunks' bests (k entries each) stay small.
constexpr std::size_t CHUNKS_PER_THREAD = 8;

// The doubles of one thread's scratch, rounded up to whole cache lines and
// one line more, so that no two threads ever write to the same line.
inline std::size_t slotStride(std::size_t doubles) {
    constexpr std::size_t LINE = 64 / sizeof(double);
    return (doubles + LINE - 1) / LINE * LINE + LINE;
}

using AssignmentWord::nearestOf;

// How the kernels weigh an object's share: Unweighted leaves every share as
// it is (the kernels compile to exactly the unweighted arithmetic), Weighted
// multiplies object o's share, and each of its terms, by its weight w[o].
struct Unweighted {
    static constexpr bool on = false;
    double of(int) const { return 1.0; }
};

struct Weighted {
    static constexpr bool on = true;
    const double* w;
    double of(int o) const { return w[o]; }
};

template <class W>
inline double weigh(double w, double x) {
    if constexpr (W::on) {
        return w * x;
    } else {
        (void)w;
        return x;
    }
}

inline bool isMedoid(const SwapScan::State& s, const std::vector<int>& medoids, int o) {
    return AssignmentWord::isMedoid(s.words, medoids, o);
}

// The share of object o in the changes of candidate b of a block, whose
// entries lie B apart (block[j * B + b] for position j); as addShare.
template <int B, class W = Unweighted>
inline void addShareInBlock(double* block, int b, int k, int m, double d, double d1, double d2,
                            double w = 1.0) {
    double* col = block + b;
    col[m * B] += weigh<W>(w, (d2 < d ? d2 : d) - d1);
    if (d < d1) {
        const double delta = weigh<W>(w, d - d1);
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
template <int B, class W, class One, class Pair>
inline void addShares(double* block, int k, int m, double d1, double d2, double w, One dist,
                      Pair pair) {
    double* entries = block + m * B;
#if defined(__SSE2__)
    const __m128d vd1 = _mm_set1_pd(d1);
    const __m128d vd2 = _mm_set1_pd(d2);
    [[maybe_unused]] const __m128d vw = _mm_set1_pd(w);
    __m128d closer = _mm_setzero_pd();
    for (int b = 0; b < B; b += 2) {
        const __m128d d = pair(b);
        // MINPD(a, x) is "a < x ? a : x", lane by lane.
        __m128d term = _mm_sub_pd(_mm_min_pd(vd2, d), vd1);
        if constexpr (W::on) {
            term = _mm_mul_pd(vw, term);
        }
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
        entries[b] += weigh<W>(w, (d2 < d ? d2 : d) - d1);
    }
#endif
    for (int b = 0; b < B; ++b) {
        const double d = dist(b);
        if (d < d1) {
            const double delta = weigh<W>(w, d - d1);
            const double kept = entries[b];
            double* col = block + b;
            for (int j = 0; j < k; ++j) {
                col[j * B] += delta;
            }
            entries[b] = kept;
        }
    }
}

// The changes of the candidates first ... first+B-1 (medoids among them
// too; the caller ignores theirs) into block, entry j of candidate b at
// block[j * B + b], each preset to -nearest of its candidate. Every
// candidate takes the objects in ascending order, as candidateChanges does:
// first the objects below the block, whose distances to the block are B
// neighbouring values of their own row; then the objects within the block;
// then the objects above it, each candidate reading its own row.
template <int B, class W>
void scanBlock(const RDistMatrix& dm, const SwapScan::State& s, const W& wt, int first,
               double* block, int k) {
    const double* data = dm.data();
    const double* d1s = s.nearest;
    const double* d2s = s.second;
    const int* words = s.words;
    for (int b = 0; b < B; ++b) {
        for (int j = 0; j < k; ++j) {
            block[j * B + b] = -weigh<W>(wt.of(first + b), d1s[first + b]);
        }
    }
    for (int o = 0; o < first; ++o) {
        if (o + BLOCK_AHEAD < first) {
            const double* ahead = data + (dm.rowOffset(o + BLOCK_AHEAD) + first);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + (B - 1));
        }
        const double* seg = data + (dm.rowOffset(o) + first);
        addShares<B, W>(
            block, k, nearestOf(words[o]), d1s[o], d2s[o], wt.of(o), [seg](int b) { return seg[b]; },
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
                addShareInBlock<B, W>(block, b, k, nearestOf(words[o]), d, d1s[o], d2s[o],
                                      wt.of(o));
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
        addShares<B, W>(
            block, k, nearestOf(words[o]), d1s[o], d2s[o], wt.of(o),
            [&rows, t](int b) { return rows[b][t]; },
#if defined(__SSE2__)
            [&rows, t](int b) { return _mm_loadh_pd(_mm_load_sd(rows[b] + t), rows[b + 1] + t); }
#else
            nullptr
#endif
        );
    }
}

// The best change per position of the candidates seen so far, and who gave it.
struct Best {
    double* change;
    int* object;
    int k;

    void reset() const { std::fill(change, change + k, DBL_MAX); }

    void record(int h, const double* entries, int stride) const {
        for (int j = 0; j < k; ++j) {
            const double v = entries[j * stride];
            if (v < change[j]) {
                change[j] = v;
                object[j] = h;
            }
        }
    }
};

// The candidates of blocks [firstBlock, endBlock) and, when `tail`, those
// after the last whole block, in ascending order into `best`.
// Polls `monitor` (when not null) between blocks.
template <class W>
void scanRange(const RDistMatrix& dm, const SwapScan::State& s, const W& wt,
               const std::vector<int>& medoids, int firstBlock, int endBlock, bool tail,
               double* block, double* one, const Best& best, RunMonitor* monitor) {
    const int k = best.k;
    const int n = dm.size();
    for (int blk = firstBlock; blk < endBlock; ++blk) {
        if (monitor != nullptr) {
            monitor->poll();
        }
        const int h = blk * BLOCK;
        bool any = false;
        for (int b = 0; b < BLOCK; ++b) {
            any = any || !isMedoid(s, medoids, h + b);
        }
        if (!any) {
            continue;
        }
        scanBlock<BLOCK>(dm, s, wt, h, block, k);
        for (int b = 0; b < BLOCK; ++b) {
            if (!isMedoid(s, medoids, h + b)) {
                best.record(h + b, block + b, BLOCK);
            }
        }
    }
    if (tail) {
        for (int h = (n / BLOCK) * BLOCK; h < n; ++h) {
            if (isMedoid(s, medoids, h)) {
                continue;
            }
            std::fill(one, one + k, -weigh<W>(wt.of(h), s.nearest[h]));
            SwapScan::candidateChanges(dm, s, h, one, k);
            best.record(h, one, 1);
        }
    }
}

// The changes of the last candidate, which the scans leave in `changes`.
void lastCandidate(const RDistMatrix& dm, const SwapScan::State& s,
                   const std::vector<int>& medoids, std::vector<double>& changes) {
    const int k = static_cast<int>(changes.size());
    for (int h = dm.size() - 1; h >= 0; --h) {
        if (!isMedoid(s, medoids, h)) {
            const double d1 = s.nearest[h];
            std::fill(changes.begin(), changes.end(), s.weights != nullptr ? -(s.weights[h] * d1) : -d1);
            SwapScan::candidateChanges(dm, s, h, changes.data(), k);
            return;
        }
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
    const double* weights;  // null: unweighted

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

// Rows first ... first+R-1 of the sweep, against the objects colFirst ...
// colEnd-1 above them. Row a holds d(a, b) for b > a, and each value is the
// share of object b in candidate a's changes and of object a in candidate
// b's. The R candidates of the rows gather their entries into mine (entry j
// of candidate first + i at mine[j * R + i]) when their row starts, and put
// them back at the end. With `diagonal` the rows start here: each row first
// takes the objects of the rows after it (colFirst is then first+R), and its
// own object's share goes to those rows' candidates before they gather
// theirs; by then every candidate holds the shares of all objects below it,
// in ascending order. Then the R candidates add the shares of the objects
// colFirst ... colEnd-1 in ascending order, side by side, which gives
// independent chains of additions; and each row in turn adds its object's
// share to the entries of those objects' candidates.
template <int R, class W>
void sweepRows(const Sweep& sw, const W& wt, int first, int colFirst, int colEnd, bool diagonal,
               double* mine) {
    const int k = sw.k;
    const int top = first + R;  // the first object above the rows
    // rows[i][b - colFirst] is the distance of candidate first + i to object b.
    const double* rows[R];
    double* entries[R];  // the row's object's nearest position, for all candidates
    int near[R];
    double d1[R];
    double d2[R];
    double w[R];
    // The share of the row's object in candidate b's changes.
    const auto inCandidate = [&](int i, int b, double d) {
        entries[i][b] += weigh<W>(w[i], (d2[i] < d ? d2[i] : d) - d1[i]);
        if (d < d1[i]) {
            sw.others(b, near[i], weigh<W>(w[i], d - d1[i]));
        }
    };
    for (int i = 0; i < R; ++i) {
        const int c = first + i;
        rows[i] = sw.dm.data() + (sw.dm.rowOffset(c) + colFirst);
        near[i] = nearestOf(sw.words[c]);
        d1[i] = sw.d1s[c];
        d2[i] = sw.d2s[c];
        w[i] = wt.of(c);
        entries[i] = sw.all + static_cast<std::size_t>(near[i]) * sw.stride;
        for (int j = 0; j < k; ++j) {
            mine[j * R + i] = sw.all[static_cast<std::size_t>(j) * sw.stride + c];
        }
        if (diagonal) {
            const double* data = sw.dm.data();
            const std::ptrdiff_t row = sw.dm.rowOffset(c);  // -1 for row 0: index, not pointer
            for (int b = c + 1; b < top; ++b) {
                const double d = data[row + b];
                addShareInBlock<R, W>(mine, i, k, nearestOf(sw.words[b]), d, sw.d1s[b], sw.d2s[b],
                                      wt.of(b));
                inCandidate(i, b, d);
            }
        }
    }
    // The objects colFirst ... colEnd-1 in the R candidates, side by side:
    // entry j of the R candidates lies at mine[j * R ... j * R + R - 1].
    for (int b = colFirst; b < colEnd; ++b) {
        const int t = b - colFirst;
        const int m = nearestOf(sw.words[b]);
        if constexpr (R % 2 == 0) {
            addShares<R, W>(
                mine, k, m, sw.d1s[b], sw.d2s[b], wt.of(b), [rows, t](int i) { return rows[i][t]; },
#if defined(__SSE2__)
                [rows, t](int i) { return _mm_loadh_pd(_mm_load_sd(rows[i] + t), rows[i + 1] + t); }
#else
                nullptr
#endif
            );
        } else {
            for (int i = 0; i < R; ++i) {
                addShareInBlock<R, W>(mine, i, k, m, rows[i][t], sw.d1s[b], sw.d2s[b], wt.of(b));
            }
        }
    }
    // Each row's object in the candidates colFirst ... colEnd-1, row after row.
    const int count = colEnd - colFirst;
    for (int i = 0; i < R; ++i) {
        const double* row = rows[i];  // row[t]: the object colFirst + t
        int t = 0;
#if defined(__SSE2__)
        double* cand = entries[i] + colFirst;  // cand[t]: entry of candidate colFirst + t
        const __m128d v1 = _mm_set1_pd(d1[i]);
        const __m128d v2 = _mm_set1_pd(d2[i]);
        [[maybe_unused]] const __m128d vw = _mm_set1_pd(w[i]);
        for (; t + 1 < count; t += 2) {
            // Two candidates side by side; MINPD(a, x) is "a < x ? a : x".
            const __m128d d = _mm_loadu_pd(row + t);
            __m128d term = _mm_sub_pd(_mm_min_pd(v2, d), v1);
            if constexpr (W::on) {
                term = _mm_mul_pd(vw, term);
            }
            _mm_storeu_pd(cand + t, _mm_add_pd(_mm_loadu_pd(cand + t), term));
            const int closer = _mm_movemask_pd(_mm_cmplt_pd(d, v1));
            if (closer & 1) {
                sw.others(colFirst + t, near[i], weigh<W>(w[i], row[t] - d1[i]));
            }
            if (closer & 2) {
                sw.others(colFirst + t + 1, near[i], weigh<W>(w[i], row[t + 1] - d1[i]));
            }
        }
#endif
        for (; t < count; ++t) {
            inCandidate(i, colFirst + t, row[t]);
        }
    }
    for (int i = 0; i < R; ++i) {
        for (int j = 0; j < k; ++j) {
            sw.all[static_cast<std::size_t>(j) * sw.stride + first + i] = mine[j * R + i];
        }
    }
}

// The rows rowFirst ... rowEnd-1 against the objects colFirst ... colEnd-1:
// one tile of the sweep (diagonal when both are the same objects).
template <class W>
void sweepTileAs(const Sweep& sw, const W& wt, int rowFirst, int rowEnd, int colFirst, int colEnd,
                 double* mine) {
    const bool diagonal = rowFirst == colFirst;
    int a = rowFirst;
    for (; a + SWEEP_ROWS <= rowEnd; a += SWEEP_ROWS) {
        sweepRows<SWEEP_ROWS>(sw, wt, a, diagonal ? a + SWEEP_ROWS : colFirst, colEnd, diagonal,
                              mine);
    }
    for (; a < rowEnd; ++a) {
        sweepRows<1>(sw, wt, a, diagonal ? a + 1 : colFirst, colEnd, diagonal, mine);
    }
}

void sweepTile(const Sweep& sw, int rowFirst, int rowEnd, int colFirst, int colEnd, double* mine) {
    if (sw.weights != nullptr) {
        sweepTileAs(sw, Weighted{sw.weights}, rowFirst, rowEnd, colFirst, colEnd, mine);
    } else {
        sweepTileAs(sw, Unweighted{}, rowFirst, rowEnd, colFirst, colEnd, mine);
    }
}

// scanRange with the weighting of the state.
void scanRangeOf(const RDistMatrix& dm, const SwapScan::State& s, const std::vector<int>& medoids,
                 int firstBlock, int endBlock, bool tail, double* block, double* one,
                 const Best& best, RunMonitor* monitor) {
    if (s.weights != nullptr) {
        scanRange(dm, s, Weighted{s.weights}, medoids, firstBlock, endBlock, tail, block, one,
                  best, monitor);
    } else {
        scanRange(dm, s, Unweighted{}, medoids, firstBlock, endBlock, tail, block, one, best,
                  monitor);
    }
}

}  // namespace

SwapScan::SwapScan(const RDistMatrix& dm) : dm_(dm) {}

void SwapScan::setMonitor(RunMonitor* monitor) { monitor_ = monitor; }

bool SwapScan::sweepFits(int n, std::size_t k) {
    return n > 1 && k <= static_cast<std::size_t>(n - 1) / SWEEP_SHARE;
}

void SwapScan::candidateChanges(const RDistMatrix& dm, const State& s, int candidate,
                                double* changes, int k) {
    const double* d1s = s.nearest;
    const double* d2s = s.second;
    const int* words = s.words;
    if (const double* w = s.weights) {
        dm.forEachOther(candidate, [&](int o, double d) {
            SwapScan::addShare(changes, k, nearestOf(words[o]), d, d1s[o], d2s[o], w[o]);
        });
        return;
    }
    dm.forEachOther(candidate, [&](int o, double d) {
        SwapScan::addShare(changes, k, nearestOf(words[o]), d, d1s[o], d2s[o]);
    });
}

void SwapScan::blocked(const State& state, const std::vector<int>& medoids,
                       std::vector<int>& bestObject, std::vector<double>& bestChange,
                       std::vector<double>& changes) {
    const int k = static_cast<int>(medoids.size());
    const int n = dm_.size();
    bestChange.assign(static_cast<std::size_t>(k), DBL_MAX);
    changes.resize(static_cast<std::size_t>(k));
    buffer_.resize(static_cast<std::size_t>(BLOCK + 1) * static_cast<std::size_t>(k));
    const Best best{bestChange.data(), bestObject.data(), k};
    scanRangeOf(dm_, state, medoids, 0, n / BLOCK, n % BLOCK != 0, buffer_.data(),
              buffer_.data() + static_cast<std::size_t>(BLOCK) * k, best, monitor_);
    lastCandidate(dm_, state, medoids, changes);
}

void SwapScan::parallel(ThreadPool& pool, const State& state, const std::vector<int>& medoids,
                        std::vector<int>& bestObject, std::vector<double>& bestChange,
                        std::vector<double>& changes) {
    const int k = static_cast<int>(medoids.size());
    const std::size_t kk = static_cast<std::size_t>(k);
    const int n = dm_.size();
    bestChange.assign(kk, DBL_MAX);
    changes.resize(kk);
    // Work items: the whole blocks, then the tail of fewer than BLOCK candidates.
    const int blocks = n / BLOCK;
    const std::size_t items = static_cast<std::size_t>(blocks) + (n % BLOCK != 0 ? 1 : 0);
    const std::size_t threads = static_cast<std::size_t>(pool.size());
    // A block is BLOCK candidates against every object: BLOCK * n steps.
    // A chunk holds at least a thread's worth of them.
    const std::size_t least = static_cast<std::size_t>(
        ThreadPool::STEPS_PER_THREAD / (static_cast<double>(BLOCK) * (n > 0 ? n : 1))) + 1;
    std::size_t grain = items / (threads * CHUNKS_PER_THREAD);
    grain = std::max(grain, least);
    const std::size_t chunks = ThreadPool::chunks(items, grain);

    // Per slot the scratch of a block and of one candidate; per chunk its bests.
    const std::size_t scratch = slotStride(static_cast<std::size_t>(BLOCK + 1) * kk);
    std::vector<double> slots(scratch * threads);
    const std::size_t stride = slotStride(kk);
    std::vector<double> chunkChange(chunks * stride);
    std::vector<int> chunkObject(chunks * stride);
    pool.forRange(items, grain, [&](std::size_t begin, std::size_t end, int slot) {
        const std::size_t chunk = begin / grain;
        const Best best{chunkChange.data() + chunk * stride, chunkObject.data() + chunk * stride, k};
        best.reset();
        double* block = slots.data() + scratch * static_cast<std::size_t>(slot);
        const int last = static_cast<int>(end < static_cast<std::size_t>(blocks) ? end : blocks);
        const bool tail = end > static_cast<std::size_t>(blocks);
        // The calling thread polls between its blocks.
        scanRangeOf(dm_, state, medoids, static_cast<int>(begin), last, tail, block,
                  block + static_cast<std::size_t>(BLOCK) * kk, best,
                  slot == 0 ? pool.monitor() : nullptr);
    });
    // In block order, strictly: the lowest candidate keeps every tie.
    for (std::size_t c = 0; c < chunks; ++c) {
        for (std::size_t j = 0; j < kk; ++j) {
            if (chunkChange[c * stride + j] < bestChange[j]) {
                bestChange[j] = chunkChange[c * stride + j];
                bestObject[j] = chunkObject[c * stride + j];
            }
        }
    }
    lastCandidate(dm_, state, medoids, changes);
}

// The k changes of every candidate, entry j of candidate c at
// all[j * n + c], each preset to -nearest of its candidate.
void SwapScan::presetAll(const State& state, int k) {
    const int n = dm_.size();
    buffer_.resize(static_cast<std::size_t>(k) * (static_cast<std::size_t>(n) + SWEEP_ROWS));
    for (int j = 0; j < k; ++j) {
        double* entries = buffer_.data() + static_cast<std::size_t>(j) * n;
        if (const double* w = state.weights) {
            for (int c = 0; c < n; ++c) {
                entries[c] = -(w[c] * state.nearest[c]);
            }
        } else {
            for (int c = 0; c < n; ++c) {
                entries[c] = -state.nearest[c];
            }
        }
    }
}

// The candidates in ascending order, compared as the plain scan compares
// them, from the complete changes of the sweep.
void SwapScan::recordAll(const State& state, const std::vector<int>& medoids,
                         std::vector<int>& bestObject, std::vector<double>& bestChange,
                         std::vector<double>& changes) const {
    const int k = static_cast<int>(medoids.size());
    const std::size_t n = static_cast<std::size_t>(dm_.size());
    const double* all = buffer_.data();
    for (std::size_t c = 0; c < n; ++c) {
        if (isMedoid(state, medoids, static_cast<int>(c))) {
            continue;
        }
        for (int j = 0; j < k; ++j) {
            const double v = all[static_cast<std::size_t>(j) * n + c];
            if (v < bestChange[j]) {
                bestChange[j] = v;
                bestObject[j] = static_cast<int>(c);
            }
            changes[j] = v;
        }
    }
}

// The scan as one pass over the rows of the condensed layout, each distance
// read once for both objects of its pair. Candidate c's entries receive, in
// ascending order of the objects, first the shares of the objects a < c
// (from rows a, before row c) and then those of the objects b > c (from its
// own row): the order of the plain scan.
void SwapScan::sweep(const State& state, const std::vector<int>& medoids,
                     std::vector<int>& bestObject, std::vector<double>& bestChange,
                     std::vector<double>& changes) {
    const int k = static_cast<int>(medoids.size());
    const int n = dm_.size();
    bestChange.assign(static_cast<std::size_t>(k), DBL_MAX);
    changes.resize(static_cast<std::size_t>(k));
    presetAll(state, k);
    double* all = buffer_.data();
    double* mine = all + static_cast<std::size_t>(k) * static_cast<std::size_t>(n);
    const Sweep sw{dm_, state.nearest, state.second, state.words, all,
                   static_cast<std::size_t>(n), n, k, state.weights};
    for (int a = 0; a < n; a += SWEEP_TILE) {
        if (monitor_ != nullptr) {
            monitor_->poll();
        }
        sweepTile(sw, a, std::min(n, a + SWEEP_TILE), a, n, mine);
    }
    recordAll(state, medoids, bestObject, bestChange, changes);
}

// The sweep on the pool's threads, still reading each distance once. The
// pass is cut into tiles: rows of block I against the objects of block
// J >= I. A candidate of block J takes the shares of the objects below it
// from the tiles (0, J), (1, J), ..., (J, J), and those above it from
// (J, J), (J, J+1), ...: each tile waits for the one above it and the one
// to its left (ThreadPool::forTiles), and no two tiles that may run at once
// share a candidate. Every candidate's changes are those of the sequential
// sweep, bit for bit.
void SwapScan::parallelSweep(ThreadPool& pool, const State& state,
                             const std::vector<int>& medoids, std::vector<int>& bestObject,
                             std::vector<double>& bestChange, std::vector<double>& changes) {
    const int k = static_cast<int>(medoids.size());
    const int n = dm_.size();
    bestChange.assign(static_cast<std::size_t>(k), DBL_MAX);
    changes.resize(static_cast<std::size_t>(k));
    presetAll(state, k);
    const Sweep sw{dm_, state.nearest, state.second, state.words, buffer_.data(),
                   static_cast<std::size_t>(n), n, k, state.weights};
    const std::size_t scratch = slotStride(SWEEP_ROWS * static_cast<std::size_t>(k));
    std::vector<double> mines(static_cast<std::size_t>(pool.size()) * scratch);
    const int tile = ThreadPool::tileSide(n, pool.size(), 64, SWEEP_TILE);
    const int blocks = (n + tile - 1) / tile;
    // Each of the n(n-1)/2 pairs gives two shares.
    const double steps = static_cast<double>(n) * static_cast<double>(n);
    pool.forTiles(
        blocks,
        [&](int I, int J, int slot) {
            double* mine = mines.data() + static_cast<std::size_t>(slot) * scratch;
            sweepTile(sw, I * tile, std::min(n, (I + 1) * tile), J * tile,
                      std::min(n, (J + 1) * tile), mine);
        },
        ThreadPool::threadsFor(steps));
    recordAll(state, medoids, bestObject, bestChange, changes);
}
