#include "BuildPass.h"

#include "RDistMatrix.h"
#include "RunMonitor.h"
#include "ThreadPool.h"
#include "Unroll.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Rows of the condensed layout that one pass reads side by side: their
// candidates' totals are independent chains of additions.
constexpr int ROWS = 8;

// Pairs of adjacent columns that one iteration of passColumnPairs() takes
// side by side (where SSE2 is there): their totals too are independent
// chains. On the 15-core development machine, one thread's pass takes a
// third less time with 2 pairs than with 1 (4 pairs: no better); 16 rows of
// 1 pair are a little faster still on one thread but slower on 8 and 15,
// where the pass waits for memory.
constexpr int PAIRS = 2;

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

#if defined(__SSE2__)
// term() on both lanes: _mm_min_pd(a, b) is a < b ? a : b per lane, b when
// either is NaN or they are equal, as term<false> is.
template <bool FIRST, bool W>
inline __m128d termPair(__m128d a, __m128d b, __m128d w) {
    const __m128d t = FIRST ? b : _mm_min_pd(a, b);
    if constexpr (W) {
        return _mm_mul_pd(w, t);
    } else {
        (void)w;
        return t;
    }
}

// The columns from, from+1, ... of passRows() 2Q at a time, as far as they
// go: returns the first column left (rows[i][j - colFirst] is row i's
// distance to object j). Each pair of adjacent columns is a vector whose
// lanes are the two columns' totals, taking the rows' terms in ascending
// order of the rows, as in the scalar loop. Rows 2p and 2p+1 share a vector
// of their own totals, which takes the terms of the columns in ascending
// order; own[] holds the rows' totals before and after.
template <bool FIRST, int R, bool W, int Q>
int passColumnPairs(const double* const* rows, int colFirst, int from, int colEnd,
                    const double* near, const double* wr, const double* nearest,
                    const double* weights, double* own, double* totals) {
    constexpr int P = R / 2;
    __m128d nearv[R];
    __m128d wrv[R];
    for (int i = 0; i < R; ++i) {
        nearv[i] = _mm_set1_pd(near[i]);
        wrv[i] = _mm_set1_pd(wr[i]);
    }
    __m128d ownv[P];
    for (int p = 0; p < P; ++p) {
        ownv[p] = _mm_loadu_pd(own + 2 * p);
    }
    int j = from;
    for (; j + 2 * Q <= colEnd; j += 2 * Q) {
        const int t = j - colFirst;
        __m128d n0[Q], n1[Q], w0[Q], w1[Q], other[Q];
        TAVLIN_UNROLL
        for (int q = 0; q < Q; ++q) {
            const int c = j + 2 * q;
            n0[q] = _mm_set1_pd(FIRST ? 0.0 : nearest[c]);
            n1[q] = _mm_set1_pd(FIRST ? 0.0 : nearest[c + 1]);
            w0[q] = _mm_set1_pd(W ? weights[c] : 1.0);
            w1[q] = _mm_set1_pd(W ? weights[c + 1] : 1.0);
            other[q] = _mm_loadu_pd(totals + c);
        }
        TAVLIN_UNROLL
        for (int p = 0; p < P; ++p) {
            TAVLIN_UNROLL
            for (int q = 0; q < Q; ++q) {
                // a: row 2p at the columns j+2q and j+2q+1; b: row 2p+1.
                const __m128d a = _mm_loadu_pd(rows[2 * p] + t + 2 * q);
                const __m128d b = _mm_loadu_pd(rows[2 * p + 1] + t + 2 * q);
                other[q] = _mm_add_pd(other[q], termPair<FIRST, W>(nearv[2 * p], a, wrv[2 * p]));
                other[q] =
                    _mm_add_pd(other[q], termPair<FIRST, W>(nearv[2 * p + 1], b, wrv[2 * p + 1]));
                ownv[p] =
                    _mm_add_pd(ownv[p], termPair<FIRST, W>(n0[q], _mm_unpacklo_pd(a, b), w0[q]));
                ownv[p] =
                    _mm_add_pd(ownv[p], termPair<FIRST, W>(n1[q], _mm_unpackhi_pd(a, b), w1[q]));
            }
        }
        TAVLIN_UNROLL
        for (int q = 0; q < Q; ++q) {
            _mm_storeu_pd(totals + j + 2 * q, other[q]);
        }
    }
    for (int p = 0; p < P; ++p) {
        _mm_storeu_pd(own + 2 * p, ownv[p]);
    }
    return j;
}
#endif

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
    int j = colFirst;
#if defined(__SSE2__)
    if constexpr (R % 2 == 0) {
        j = passColumnPairs<FIRST, R, W, PAIRS>(rows, colFirst, j, colEnd, near, wr, nearest,
                                                weights, own, totals);
        j = passColumnPairs<FIRST, R, W, 1>(rows, colFirst, j, colEnd, near, wr, nearest, weights,
                                            own, totals);
    }
#endif
    for (; j < colEnd; ++j) {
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

// The rows rowFirst ... rowEnd-1 against the objects colFirst ... colEnd-1,
// ROWS at a time, then one at a time. A diagonal tile (the same objects both
// ways) holds the rows' own terms and those among them. colEnd is n for a
// pass over whole rows.
template <bool FIRST, bool W>
void passTile(const RDistMatrix& dm, int rowFirst, int rowEnd, int colFirst, int colEnd,
              const double* nearest, const double* weights, double* totals, RunMonitor* monitor) {
    const bool diagonal = rowFirst == colFirst;
    int c = rowFirst;
    for (; c + ROWS <= rowEnd; c += ROWS) {
        if (monitor != nullptr && (c - rowFirst) % (8 * ROWS) == 0) {
            monitor->poll();
        }
        passRows<FIRST, ROWS, W>(dm, c, diagonal ? c + ROWS : colFirst, colEnd, diagonal, nearest,
                                 weights, totals);
    }
    for (; c < rowEnd; ++c) {
        passRows<FIRST, 1, W>(dm, c, diagonal ? c + 1 : colFirst, colEnd, diagonal, nearest,
                              weights, totals);
    }
}

// passTile() with the step and the weights' presence as template arguments.
void passTileOf(bool first, const RDistMatrix& dm, int rowFirst, int rowEnd, int colFirst,
                int colEnd, const double* nearest, const double* weights, double* totals,
                RunMonitor* monitor) {
    if (first) {
        if (weights != nullptr) {
            passTile<true, true>(dm, rowFirst, rowEnd, colFirst, colEnd, nearest, weights, totals,
                                 monitor);
        } else {
            passTile<true, false>(dm, rowFirst, rowEnd, colFirst, colEnd, nearest, weights, totals,
                                  monitor);
        }
    } else if (weights != nullptr) {
        passTile<false, true>(dm, rowFirst, rowEnd, colFirst, colEnd, nearest, weights, totals,
                              monitor);
    } else {
        passTile<false, false>(dm, rowFirst, rowEnd, colFirst, colEnd, nearest, weights, totals,
                               monitor);
    }
}

}  // namespace

BuildPass::BuildPass(const RDistMatrix& view, bool first, const double* nearest,
                     const double* weights)
    : view_(view), first_(first), nearest_(nearest), weights_(weights) {}

void BuildPass::tile(int rowFirst, int rowEnd, int colFirst, int colEnd, double* totals) const {
    passTileOf(first_, view_, rowFirst, rowEnd, colFirst, colEnd, nearest_, weights_, totals,
               nullptr);
}

// Whole rows, ROWS at a time: the rows' own terms and those among them, then
// the objects above them.
void BuildPass::run(double* totals, RunMonitor* monitor) const {
    const int n = view_.size();
    std::fill(totals, totals + n, 0.0);
    passTileOf(first_, view_, 0, n, 0, n, nearest_, weights_, totals, monitor);
}

// The pass is cut into strips of rows; strip s (rows r0 ... r1-1) first runs
// the triangle of its rows among themselves, then the objects above them
// piece by piece in ascending order. A candidate of strip s takes the terms
// of the objects below it from the strips 0 ... s-1 as an object above
// their rows, and then those from its own strip: so strip s runs a piece
// only once strip s-1 has run the same objects (ThreadPool::forStrips), and
// a candidate's terms still come in ascending order of the objects. Every
// total is that of the pass on the calling thread, bit for bit.
void BuildPass::run(double* totals, ThreadPool& pool) const {
    const int n = view_.size();
    std::fill(totals, totals + n, 0.0);
    const int strips = (n + STRIP_ROWS - 1) / STRIP_ROWS;
    // A strip reads up to STRIP_ROWS * n distances, the step n(n-1)/2.
    const double steps = 0.5 * n * static_cast<double>(n);
    pool.forStrips(
        strips,
        [&](int s, int slot) {
            const int r0 = s * STRIP_ROWS;
            const int r1 = std::min(n, r0 + STRIP_ROWS);
            pool.follow(s - 1, r1, slot);
            tile(r0, r1, r0, r1, totals);
            pool.report(s, r1);
            for (int a = r1; a < n; a += PIECE) {
                const int b = std::min(n, a + PIECE);
                pool.checkpoint(slot);
                pool.follow(s - 1, b, slot);
                tile(r0, r1, a, b, totals);
                pool.report(s, b);
            }
        },
        ThreadPool::threadsFor(steps));
}
