/*
 * Two factories build the full symmetric matrix in the same way: pool threads fill one triangle
 * and the diagonal, and mirror() then copies that triangle onto the other. fromDist() fills the
 * upper triangle from a packed vector, while fromData() computes the lower one from data columns.
 * The copy may start only when the fill is finished, since it reads rows that other threads wrote.
 * largest() and toDist() read just the upper triangle, which after mirroring holds everything.
 */
#include "ClusterPamDistances.h"

#include "ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Rows of the triangle per chunk: small, since the rows differ in length.
constexpr std::size_t ROW_GRAIN = 16;
// Side of the square tiles of mirror().
constexpr std::size_t TILE = 64;

}  // namespace

ClusterPamDistances::ClusterPamDistances(int n) : n_(n) {
    if (n < 0) {
        throw std::invalid_argument("the number of objects must not be negative.");
    }
    const std::size_t nn = static_cast<std::size_t>(n);
    // The array starts out indeterminate, so a factory must write both triangles and the diagonal
    // before it returns.
    values_.reset(new double[nn * nn]);
}

void ClusterPamDistances::mirror(bool upperToLower, ThreadPool& pool) {
    const std::size_t nn = static_cast<std::size_t>(n_);
    double* v = values_.get();
    // Rounded up, so a partial last block is covered: 130 objects make 3 blocks, the last with
    // rows 128 and 129.
    const std::size_t blocks = (nn + TILE - 1) / TILE;
    // Task I owns the entries (r, c) and (c, r) with c < r and r in block I.
    pool.forRange(blocks, 1, [&](std::size_t begin, std::size_t end, int) {
        for (std::size_t I = begin; I < end; ++I) {
            const std::size_t r0 = I * TILE;
            const std::size_t r1 = std::min(nn, r0 + TILE);
            for (std::size_t c0 = 0; c0 < r1; c0 += TILE) {
                for (std::size_t r = r0; r < r1; ++r) {
                    // Stops at the diagonal in the tile that crosses it: for r = 70 and c0 = 64
                    // the columns are 64 to 69. Without this cut, tasks would overwrite entries
                    // they are still to read.
                    const std::size_t c1 = std::min(r, c0 + TILE);
                    for (std::size_t c = c0; c < c1; ++c) {
                        if (upperToLower) {
                            v[r * nn + c] = v[c * nn + r];
                        } else {
                            v[c * nn + r] = v[r * nn + c];
                        }
                    }
                }
            }
        }
    });
}

ClusterPamDistances ClusterPamDistances::fromDist(const double* dist, int n, ThreadPool& pool) {
    ClusterPamDistances d(n);
    const std::size_t nn = static_cast<std::size_t>(n);
    double* v = d.values_.get();
    // Column a of the triangle starts at a*n - a(a+1)/2 and holds rows
    // a+1 ... n-1: the upper part of row a, copied as it is.
    pool.forRange(nn, ROW_GRAIN, [&](std::size_t begin, std::size_t end, int) {
        for (std::size_t a = begin; a < end; ++a) {
            v[a * nn + a] = 0.0;
            // The last row has nothing right of the diagonal, so there is nothing to copy.
            if (a + 1 < nn) {
                // With n = 4, column 1 starts at 1*4 - 1 = 3, and dist[3] and dist[4] become the
                // entries (1, 2) and (1, 3).
                std::memcpy(v + a * nn + a + 1, dist + (a * nn - a * (a + 1) / 2),
                            (nn - a - 1) * sizeof(double));
            }
        }
    });
    d.mirror(true, pool);
    return d;
}

ClusterPamDistances ClusterPamDistances::fromData(const double* x, int n, int p, bool euclidean,
                                    const int* missingColumn, const double* missingValue,
                                    ThreadPool& pool, bool& complete) {
    ClusterPamDistances d(n);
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
        // A negative flag marks a column that can hold missing values; the other columns skip the
        // comparison below.
        missing[j] = missingColumn[j] < 0;
    }
    const double variables = static_cast<double>(p);
    const std::size_t chunks = ThreadPool::chunks(nn, ROW_GRAIN);
    // One byte per chunk rather than one shared flag, so threads never write to the same element.
    std::vector<char> chunkComplete(chunks, 1);
    double* v = d.values_.get();
    pool.forRange(nn, ROW_GRAIN, [&](std::size_t begin, std::size_t end, int) {
        bool allPresent = true;
        for (std::size_t l = begin; l < end; ++l) {
            const double* xl = rows.data() + l * pp;
            for (std::size_t k = 0; k < l; ++k) {
                const double* xk = rows.data() + k * pp;
                double sum = 0.0;
                int present = 0;
                for (std::size_t j = 0; j < pp; ++j) {
                    // The marker is matched by ==, so it has to be a value that equals itself,
                    // which NaN does not.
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
                if (present == 0) {
                    allPresent = false;
                    value = -1.0;
                } else {
                    // Scales the sum up to all p variables. With p = 4, three present and
                    // differences of 1 each, the sum 3 becomes 4: the distance is 2 if Euclidean,
                    // otherwise 4.
                    const double scale = variables / static_cast<double>(present);
                    value = euclidean ? std::sqrt(sum * scale) : sum * scale;
                }
                v[l * nn + k] = value;
            }
            v[l * nn + l] = 0.0;
        }
        if (!allPresent) {
            // Dividing the chunk's first row by the grain gives its index, which relies on chunks
            // starting at multiples of ROW_GRAIN.
            chunkComplete[begin / ROW_GRAIN] = 0;
        }
    });
    d.mirror(false, pool);
    complete = true;
    for (const char c : chunkComplete) {
        complete = complete && c;
    }
    return d;
}

double ClusterPamDistances::largest(ThreadPool& pool) const {
    const std::size_t nn = static_cast<std::size_t>(n_);
    const std::size_t chunks = ThreadPool::chunks(nn, ROW_GRAIN);
    std::vector<double> most(chunks, 0.0);
    pool.forRange(nn, ROW_GRAIN, [&](std::size_t begin, std::size_t end, int) {
        // Starting at 0 with a strict comparison passes over the -1 of incomparable pairs, and
        // over NaN as well.
        double s = 0.0;
        for (std::size_t a = begin; a < end; ++a) {
            const double* r = row(static_cast<int>(a));
            for (std::size_t b = a + 1; b < nn; ++b) {
                if (s < r[b]) {
                    s = r[b];
                }
            }
        }
        most[begin / ROW_GRAIN] = s;
    });
    double s = 0.0;
    for (const double m : most) {
        if (s < m) {
            s = m;
        }
    }
    return s;
}

void ClusterPamDistances::toDist(double* out) const {
    const std::size_t nn = static_cast<std::size_t>(n_);
    // Written as a + 1 < nn because nn - 1 would wrap around for an empty matrix. Row a right of
    // the diagonal equals column a below it, so the output is contiguous in `dist` order.
    for (std::size_t a = 0; a + 1 < nn; ++a) {
        const double* r = row(static_cast<int>(a));
        for (std::size_t b = a + 1; b < nn; ++b) {
            *out++ = r[b];
        }
    }
}
