/*
 * Builds the full symmetric n-by-n matrix of dissimilarities, either by unfolding a condensed
 * triangle or by computing it from a data table with missing values. Both factories start from a
 * zero-filled matrix, so the diagonal stays 0, and write each pair to its two mirrored cells from
 * worker threads. A pair belongs to exactly one chunk, so these writes need no lock. toDist()
 * folds the matrix back into the order that fromDist() reads.
 */
#include "PamDistances.h"

#include "ThreadPool.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace {

// Rows of the triangle per chunk: small, since the rows differ in length.
constexpr std::size_t ROW_GRAIN = 16;

}  // namespace

PamDistances::PamDistances(int n) : n_(n) {
    if (n < 0) {
        throw std::invalid_argument("the number of objects must not be negative.");
    }
    // Widened before multiplying, since n * n can exceed the range of int.
    const std::size_t nn = static_cast<std::size_t>(n);
    values_.assign(nn * nn, 0.0);
}

PamDistances PamDistances::fromDist(const double* dist, int n, ThreadPool& pool) {
    PamDistances d(n);
    const std::size_t nn = static_cast<std::size_t>(n);
    double* v = d.values_.data();
    // Column a of the triangle starts at a*n - a(a+1)/2 and holds rows a+1 ... n-1.
    pool.forRange(nn, ROW_GRAIN, [&](std::size_t begin, std::size_t end, int) {
        for (std::size_t a = begin; a < end; ++a) {
            // With n = 4, column 1 starts at 4 - 1 = 3, so the pair (1, 3) is col[1] = dist[4].
            const double* col = dist + (a * nn - a * (a + 1) / 2);
            for (std::size_t b = a + 1; b < nn; ++b) {
                const double x = col[b - a - 1];
                v[a * nn + b] = x;
                v[b * nn + a] = x;
            }
        }
    });
    return d;
}

PamDistances PamDistances::fromData(const double* x, int n, int p, bool euclidean,
                                    const int* missingColumn, const double* missingValue,
                                    ThreadPool& pool, bool& complete) {
    PamDistances d(n);
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::size_t pp = static_cast<std::size_t>(p);
    // The data by rows, so that one pair reads two contiguous rows.
    std::vector<double> rows(nn * pp);
    for (std::size_t j = 0; j < pp; ++j) {
        for (std::size_t i = 0; i < nn; ++i) {
            rows[i * pp + j] = x[i + j * nn];
        }
    }
    std::vector<char> missing(pp, 0);
    for (std::size_t j = 0; j < pp; ++j) {
        // A negative entry marks a column that can hold its missing value; other columns skip the
        // comparison.
        missing[j] = missingColumn[j] < 0;
    }
    const double variables = static_cast<double>(p);
    const std::size_t chunks = ThreadPool::chunks(nn, ROW_GRAIN);
    // One char per chunk rather than vector<bool>, whose packed bits would make threads write to
    // the same byte.
    std::vector<char> chunkComplete(chunks, 1);
    double* v = d.values_.data();
    pool.forRange(nn, ROW_GRAIN, [&](std::size_t begin, std::size_t end, int) {
        bool allPresent = true;
        for (std::size_t l = begin; l < end; ++l) {
            const double* xl = rows.data() + l * pp;
            // The larger index owns the pair, so later rows do more work, hence the small chunks.
            for (std::size_t k = 0; k < l; ++k) {
                const double* xk = rows.data() + k * pp;
                double sum = 0.0;
                int present = 0;
                for (std::size_t j = 0; j < pp; ++j) {
                    if (missing[j] && (xl[j] == missingValue[j] || xk[j] == missingValue[j])) {
                        continue;
                    }
                    ++present;
                    const double diff = xl[j] - xk[j];
                    if (euclidean) {
                        sum += diff * diff;
                    } else {
                        sum += std::fabs(diff);
                    }
                }
                double value;
                // No variable is present in both rows, so -1 marks the pair and `complete` ends up
                // false. With p = 0 every pair comes here.
                if (present == 0) {
                    allPresent = false;
                    value = -1.0;
                } else {
                    // Scales the sum up to all variables: with 3 of 4 present, a sum of 12 becomes
                    // 16, which gives 4 after the euclidean root.
                    const double scale = variables / static_cast<double>(present);
                    value = euclidean ? std::sqrt(sum * scale) : sum * scale;
                }
                v[l * nn + k] = value;
                v[k * nn + l] = value;
            }
        }
        if (!allPresent) {
            chunkComplete[begin / ROW_GRAIN] = 0;
        }
    });
    complete = true;
    for (const char c : chunkComplete) {
        complete = complete && c;
    }
    return d;
}

double PamDistances::largest() const {
    // Starting at 0 means the -1 marks never win, and a matrix without pairs gives 0.
    double s = 0.0;
    for (const double x : values_) {
        if (s < x) {
            s = x;
        }
    }
    return s;
}

void PamDistances::toDist(double* out) const {
    const std::size_t nn = static_cast<std::size_t>(n_);
    // Written as a + 1 < nn because nn - 1 would wrap around for n = 0. `out` needs room for
    // n(n-1)/2 values.
    for (std::size_t a = 0; a + 1 < nn; ++a) {
        const double* r = row(static_cast<int>(a));
        for (std::size_t b = a + 1; b < nn; ++b) {
            *out++ = r[b];
        }
    }
}
