/*
 * Turns the one-row primitive rowsTo() into passes over many pairs, either within one table or
 * from a table of points to the rows of this one. Work is split into ranges handed to the pool,
 * and results go to places fixed by row or block number, so that the threads' timing does not
 * affect them. The triangle and nearest-row passes do not throw from inside a range: they lower a
 * shared atomic to the earliest undefined pair or point, and the calling thread reads it after the
 * pass and throws UndefinedDistance. Sums are kept per row or per block and added in order at the
 * end, because floating-point addition depends on its order.
 */
#include "Dissimilarity.h"

#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

UndefinedDistance::UndefinedDistance(int row, int other)
    : std::runtime_error("rows " + std::to_string(row + 1) + " and " +
                         std::to_string(other + 1) + " have no variable in common"),
      row_(row),
      other_(other) {}

namespace {

// Where column i of the strict lower triangle of n objects starts.
std::size_t columnStart(std::size_t n, std::size_t i) { return i * (2 * n - i - 1) / 2; }

// Lowers `target` to `value` if that is smaller.
void lowerTo(std::atomic<std::int64_t>& target, std::int64_t value) {
    // A failed exchange reloads `seen`, so the loop tests again and a larger value cannot
    // overwrite a smaller one. Relaxed order is enough because no other data is published through
    // the minimum.
    std::int64_t seen = target.load(std::memory_order_relaxed);
    while (value < seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Larger than any pair key i * n + j or point index, so the first real one always lowers it.
constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::max();

}  // namespace

void Dissimilarity::row(int i, int first, int last, double* out) const {
    // d(i, i) is 0 by definition, even for a row that could not be compared
    // with itself (all missing, say).
    const auto part = [&](int from, int to, double* o) {
        if (to <= from) {
            return;
        }
        // The offset counts from `from`, not from the row's first column, hence from + bad below.
        const int bad = rowsTo(i, *this, from, to, o);
        if (bad >= 0) {
            throw UndefinedDistance(i, from + bad);
        }
    };
    if (first <= i && i < last) {
        // The run is split around the diagonal: row 3 over [0, 5) computes columns 0 to 2, writes
        // 0 to out[3], then computes column 4 into out[4].
        part(first, i, out);
        out[i - first] = 0.0;
        part(i + 1, last, out + (i + 1 - first));
    } else {
        part(first, last, out);
    }
}

double Dissimilarity::distance(int i, int j) const {
    double d = 0.0;
    // A run of one column, so i == j gives 0 without calling rowsTo(), and an undefined pair
    // throws.
    row(i, j, j + 1, &d);
    return d;
}

void Dissimilarity::tile(int rowBegin, int rowEnd, int first, int last, double* out,
                         std::size_t stride) const {
    for (int i = rowBegin; i < rowEnd; ++i) {
        // The cast comes before the product so that large tiles do not overflow int. With a stride
        // above last - first, the gap between rows is left untouched.
        row(i, first, last, out + static_cast<std::size_t>(i - rowBegin) * stride);
    }
}

void Dissimilarity::fill(double* out, ThreadPool& pool) const {
    const int n = size();
    if (n < 2) {
        return;
    }
    const std::size_t nn = static_cast<std::size_t>(n);
    // Rows per chunk: about 2^16 pairs for the longest rows, so that chunks
    // are short enough to balance the threads and for prompt interrupts.
    const std::size_t grain = std::max<std::size_t>(1, (std::size_t(1) << 16) / nn);
    // The first undefined pair in `dist` order, as i * n + j. A row after
    // the row of an undefined pair found so far cannot hold an earlier one,
    // so it is skipped; every row before it is done.
    std::atomic<std::int64_t> firstBad{NONE};
    // n(n-1)/2 pairs of columns() values each.
    const int threads = ThreadPool::threadsFor(0.5 * static_cast<double>(nn) *
                                               static_cast<double>(nn) *
                                               static_cast<double>(columns()));
    // The last row has no later partner, so only n - 1 rows are handed out.
    pool.forRange(nn - 1, grain, [&](std::size_t begin, std::size_t end, int) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::int64_t rowKey = static_cast<std::int64_t>(i) * n;
            // A stale, larger value read here only costs extra work. Leaving the whole range is
            // right, since its later rows have still larger keys.
            if (rowKey > firstBad.load(std::memory_order_relaxed)) {
                return;
            }
            // Ranges write to disjoint parts of `out`: with n = 5, rows 0, 1 and 2 start at 0, 4
            // and 7.
            const int bad = rowsTo(static_cast<int>(i), *this, static_cast<int>(i) + 1, n,
                                   out + columnStart(nn, i));
            if (bad >= 0) {
                // The run began at column i + 1, so with n = 5, i = 1 and bad = 2 the column is 4
                // and the key 9; 9 / 5 and 9 % 5 give back the pair (1, 4).
                lowerTo(firstBad, rowKey + static_cast<std::int64_t>(i) + 1 + bad);
                return;
            }
        }
    }, threads);
    const std::int64_t bad = firstBad.load();
    if (bad != NONE) {
        throw UndefinedDistance(static_cast<int>(bad / n), static_cast<int>(bad % n));
    }
}

double Dissimilarity::total(ThreadPool& pool) const {
    const int n = size();
    if (n < 2) {
        return 0.0;
    }
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::size_t grain = std::max<std::size_t>(1, (std::size_t(1) << 16) / nn);
    std::atomic<std::int64_t> firstBad{NONE};
    std::vector<double> sums(nn, 0.0);
    std::vector<std::vector<double>> buffers(static_cast<std::size_t>(pool.size()));
    const int threads = ThreadPool::threadsFor(0.5 * static_cast<double>(nn) *
                                               static_cast<double>(nn) *
                                               static_cast<double>(columns()));
    pool.forRange(nn - 1, grain, [&](std::size_t begin, std::size_t end, int slot) {
        // One scratch row per pool slot, reused from range to range.
        std::vector<double>& buffer = buffers[static_cast<std::size_t>(slot)];
        buffer.resize(nn);
        for (std::size_t i = begin; i < end; ++i) {
            const std::int64_t rowKey = static_cast<std::int64_t>(i) * n;
            if (rowKey > firstBad.load(std::memory_order_relaxed)) {
                return;
            }
            const int bad = rowsTo(static_cast<int>(i), *this, static_cast<int>(i) + 1, n,
                                   buffer.data());
            if (bad >= 0) {
                lowerTo(firstBad, rowKey + static_cast<std::int64_t>(i) + 1 + bad);
                return;
            }
            double sum = 0.0;
            for (std::size_t j = 0; j + i + 1 < nn; ++j) {
                sum += buffer[j];
            }
            // Stored by row rather than added to a shared total, whose rounding would depend on
            // which thread came first. The last row's entry stays 0.
            sums[i] = sum;
        }
    }, threads);
    const std::int64_t bad = firstBad.load();
    if (bad != NONE) {
        throw UndefinedDistance(static_cast<int>(bad / n), static_cast<int>(bad % n));
    }
    double total = 0.0;
    for (const double v : sums) {
        total += v;
    }
    return total;
}

// The nearest row of this table to each of the points [begin, end) of
// `points`, into which[0 ...] and distance[0 ...], among the rows to which
// the point has a defined dissimilarity; the first point of the range
// without any, or NONE.
std::int64_t Dissimilarity::nearestRange(const Dissimilarity& points, std::size_t begin,
                                         std::size_t end, int* which, double* distance) const {
    const int rows = size();
    // Sized for one block, so a range must not hold more than NEAREST_GRAIN points.
    double d[NEAREST_GRAIN];
    const int count = static_cast<int>(end - begin);
    for (int t = 0; t < count; ++t) {
        which[t] = -1;
        // No value compares below NaN, so it is the which[t] < 0 test that lets the first defined
        // row in.
        distance[t] = std::numeric_limits<double>::quiet_NaN();
    }
    for (int r = 0; r < rows; ++r) {
        const int b = rowsTo(r, points, static_cast<int>(begin), static_cast<int>(end), d);
        for (int t = 0; t < count; ++t) {
            // An undefined value (NaN, only where b >= 0) leaves the row
            // out; strictly nearer only: a tie keeps the lower row.
            if ((b < 0 || !std::isnan(d[t])) && (which[t] < 0 || d[t] < distance[t])) {
                which[t] = r;
                distance[t] = d[t];
            }
        }
    }
    for (int t = 0; t < count; ++t) {
        if (which[t] < 0) {
            return static_cast<std::int64_t>(begin) + t;
        }
    }
    return NONE;
}

// In double, because the product can pass the int range: 100000 points against 50000 rows is
// already 5e9.
double Dissimilarity::work(const Dissimilarity& points) const {
    return static_cast<double>(points.size()) * static_cast<double>(size()) *
           static_cast<double>(columns());
}

void Dissimilarity::checkPoints(const Dissimilarity& points) const {
    if (!sameMeasure(points)) {
        throw std::invalid_argument("dissimilarities between two tables need the same "
                                    "variables and measure");
    }
}

// Without this, an empty table would be reported as an undefined distance for the first point.
void Dissimilarity::checkRows() const {
    if (size() == 0) {
        throw std::invalid_argument("the nearest row needs at least one row to choose from");
    }
}

void Dissimilarity::nearest(const Dissimilarity& points, ThreadPool& pool, int* which,
                            double* distance) const {
    checkPoints(points);
    const int m = points.size();
    if (m == 0) {
        return;
    }
    // Checked after the early return, so no points against no rows is not an error, while a
    // different measure throws even without points.
    checkRows();
    std::atomic<std::int64_t> firstBad{NONE};
    pool.forRange(static_cast<std::size_t>(m), NEAREST_GRAIN,
                  [&](std::size_t begin, std::size_t end, int) {
                      const std::int64_t bad =
                          nearestRange(points, begin, end, which + begin, distance + begin);
                      // The other ranges still run, so the smallest failing index wins; by the
                      // time of the throw both output arrays have been written.
                      if (bad != NONE) {
                          lowerTo(firstBad, bad);
                      }
                  }, ThreadPool::threadsFor(work(points)));
    const std::int64_t bad = firstBad.load();
    if (bad != NONE) {
        throw UndefinedDistance(-1, static_cast<int>(bad));
    }
}

void Dissimilarity::assigned(const Dissimilarity& points, ThreadPool& pool, const int* which,
                             double* distance) const {
    checkPoints(points);
    const int m = points.size();
    const int rows = size();
    // Checked before the pass starts, so a bad index throws with `distance` untouched.
    for (int t = 0; t < m; ++t) {
        if (which[t] < 0 || which[t] >= rows) {
            throw std::invalid_argument("the assigned rows must be rows of the centres");
        }
    }
    // rowsTo() over a run of one point computes the pair as nearestRange()
    // does within its runs: each value depends on its pair alone.
    pool.forRange(static_cast<std::size_t>(m), NEAREST_GRAIN,
                  [&](std::size_t begin, std::size_t end, int) {
                      for (std::size_t t = begin; t < end; ++t) {
                          const int r = static_cast<int>(t);
                          rowsTo(which[t], points, r, r + 1, distance + t);
                      }
                  }, ThreadPool::threadsFor(static_cast<double>(m) * columns()));
}

double Dissimilarity::nearestTotal(const Dissimilarity& points, ThreadPool& pool) const {
    checkPoints(points);
    const int m = points.size();
    if (m == 0) {
        return 0.0;
    }
    checkRows();
    const std::size_t chunks = ThreadPool::chunks(static_cast<std::size_t>(m), NEAREST_GRAIN);
    std::vector<double> sums(chunks, 0.0);
    std::atomic<std::int64_t> firstBad{NONE};
    pool.forRange(static_cast<std::size_t>(m), NEAREST_GRAIN,
                  [&](std::size_t begin, std::size_t end, int) {
                      int which[NEAREST_GRAIN];
                      double distance[NEAREST_GRAIN];
                      const std::int64_t bad = nearestRange(points, begin, end, which, distance);
                      if (bad != NONE) {
                          lowerTo(firstBad, bad);
                          // The block's sum stays 0, but the throw after the pass keeps it from
                          // being used.
                          return;
                      }
                      double sum = 0.0;
                      for (std::size_t t = 0; t < end - begin; ++t) {
                          sum += distance[t];
                      }
                      // Relies on ranges starting at multiples of NEAREST_GRAIN: the one starting
                      // at row 2048 fills slot 2.
                      sums[begin / NEAREST_GRAIN] = sum;
                  }, ThreadPool::threadsFor(work(points)));
    const std::int64_t bad = firstBad.load();
    if (bad != NONE) {
        throw UndefinedDistance(-1, static_cast<int>(bad));
    }
    double total = 0.0;
    for (const double sum : sums) {
        total += sum;
    }
    return total;
}

std::vector<double> Dissimilarity::blockSums(const double* distance, std::size_t count,
                                             std::size_t offset) {
    // Rounds the offset up to a block boundary of the larger table. With offset 1000 and count
    // 3000, first is 1024 and end 4000, so the blocks at 1024 and 2048 are summed and the one at
    // 3072 is left out, as it would end at 4096.
    const std::size_t first = (offset + NEAREST_GRAIN - 1) / NEAREST_GRAIN * NEAREST_GRAIN;
    const std::size_t end = offset + count;
    std::vector<double> sums;
    for (std::size_t begin = first; begin + NEAREST_GRAIN <= end; begin += NEAREST_GRAIN) {
        // As nearestTotal() sums a block.
        double sum = 0.0;
        for (std::size_t t = begin; t < begin + NEAREST_GRAIN; ++t) {
            sum += distance[t - offset];
        }
        sums.push_back(sum);
    }
    return sums;
}

std::vector<double> Dissimilarity::clusterBlockSums(const double* distance, const int* cluster,
                                                    std::size_t count, std::size_t offset,
                                                    int k) {
    const std::size_t first = (offset + NEAREST_GRAIN - 1) / NEAREST_GRAIN * NEAREST_GRAIN;
    const std::size_t end = offset + count;
    const std::size_t width = static_cast<std::size_t>(k);
    // Covers the rows of partial blocks too, although they enter no sum here.
    for (std::size_t t = 0; t < count; ++t) {
        if (cluster[t] < 1 || cluster[t] > k) {
            throw std::invalid_argument("the clusters must be numbered 1 to k");
        }
    }
    std::vector<double> sums;
    for (std::size_t begin = first; begin + NEAREST_GRAIN <= end; begin += NEAREST_GRAIN) {
        // Start of this block's k values: with k = 3, a row of cluster 2 in the second block adds
        // to sums[3 + 1]. A cluster without rows in the block keeps its 0, so the layout stays
        // regular.
        const std::size_t at = sums.size();
        sums.resize(at + width, 0.0);
        for (std::size_t t = begin; t < begin + NEAREST_GRAIN; ++t) {
            sums[at + static_cast<std::size_t>(cluster[t - offset] - 1)] += distance[t - offset];
        }
    }
    return sums;
}
