/*
 * Fills a packed triangle of floats from a dissimilarity rule, one row per step on the pool's
 * threads, and reads it back as doubles. A row is computed in the thread slot's own double buffer,
 * then rounded into its stretch of the triangle. Undefined pairs compete for one atomic minimum,
 * which is turned into an exception after the pass. The readers share position(), which expects
 * the smaller index first.
 */
#include "FloatDistances.h"

#include "Dissimilarity.h"
#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

FloatDistances::FloatDistances(const Dissimilarity& rule, ThreadPool& pool)
    : n_(rule.size()), values_(static_cast<std::size_t>(length(rule.size()))) {
    const int n = n_;
    if (n < 2) {
        return;
    }
    const std::size_t nn = static_cast<std::size_t>(n);
    // About 65536 pairs per chunk, but at least one row: 1000 objects give 65 rows.
    const std::size_t grain = std::max<std::size_t>(1, (std::size_t(1) << 16) / nn);
    const std::size_t slots = static_cast<std::size_t>(pool.size());
    std::vector<std::vector<double>> buffers(slots, std::vector<double>(nn));
    constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::max();
    // The first undefined pair in `dist` order, as row * n + column.
    std::atomic<std::int64_t> firstBad{NONE};
    const int threads = ThreadPool::threadsFor(0.5 * static_cast<double>(nn) *
                                               static_cast<double>(nn) *
                                               static_cast<double>(rule.columns()));
    // The last object has no later partner, hence nn - 1 rows; the early return above keeps this
    // from wrapping at n = 0.
    pool.forRange(nn - 1, grain, [&](std::size_t begin, std::size_t end, int slot) {
        double* buffer = buffers[static_cast<std::size_t>(slot)].data();
        for (std::size_t i = begin; i < end; ++i) {
            const int a = static_cast<int>(i);
            const std::int64_t key = static_cast<std::int64_t>(a) * n;
            // Keys grow with the row, so nothing from here on can precede the recorded pair.
            // Earlier rows are still computed, which makes the reported pair independent of thread
            // timing.
            if (key > firstBad.load(std::memory_order_relaxed)) {
                return;
            }
            const int bad = rule.rowsTo(a, rule, a + 1, n, buffer);
            if (bad >= 0) {
                std::int64_t seen = firstBad.load(std::memory_order_relaxed);
                const std::int64_t value = key + a + 1 + bad;
                // An atomic minimum: a failed exchange reloads `seen`, and the loop ends once a
                // smaller pair is recorded.
                while (value < seen &&
                       !firstBad.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
                }
                return;
            }
            // Rows occupy disjoint stretches, so threads write without locking. With n = 5, row 0
            // fills 0-3 and row 1 starts at 10 - 4 * 3 / 2 = 4.
            float* out = values_.data() + position(a, a + 1);
            for (int j = 0; j < n - a - 1; ++j) {
                out[j] = static_cast<float>(buffer[j]);
            }
        }
    }, threads);
    const std::int64_t bad = firstBad.load();
    if (bad != NONE) {
        // With n = 5, the pair (1, 3) was stored as 8, giving 8 / 5 = 1 and 8 % 5 = 3.
        throw UndefinedDistance(static_cast<int>(bad / n), static_cast<int>(bad % n));
    }
}

double FloatDistances::distance(int i, int j) const {
    if (i == j) {
        return 0.0;
    }
    const int a = i < j ? i : j;
    const int b = i < j ? j : i;
    return static_cast<double>(values_[position(a, b)]);
}

void FloatDistances::tile(int rowBegin, int rowEnd, int first, int last, double* out,
                          std::size_t stride) const {
    for (int i = rowBegin; i < rowEnd; ++i) {
        double* o = out + static_cast<std::size_t>(i - rowBegin) * stride;
        // Columns below i lie down column i's entries of their rows; those
        // above, side by side in row i.
        const int below = std::min(i, last);
        for (int j = first; j < below; ++j) {
            o[j - first] = static_cast<double>(values_[position(j, i)]);
        }
        // The diagonal has no stored entry; position() must not be asked for it.
        if (first <= i && i < last) {
            o[i - first] = 0.0;
        }
        const int from = std::max(first, i + 1);
        if (from < last) {
            const float* row = values_.data() + position(i, from);
            for (int j = from; j < last; ++j) {
                o[j - first] = static_cast<double>(row[j - from]);
            }
        }
    }
}

double FloatDistances::sum() const {
    double total = 0.0;
    for (const float v : values_) {
        total += static_cast<double>(v);
    }
    return total;
}
