/*
 * Runs one k-medoids clustering from a filled request to a filled result. A request is first
 * checked for shape, then its distances for values and sum, and only then are a matrix view, an
 * initializer and the FastPAM search built on top of it. The thread pool is created once and
 * shared by the distance check, the huge-page hint, BUILD or LAB, and the search, and it carries
 * the monitor that lets them be interrupted. The size and sum checks come first because the later
 * steps index the caller's arrays and add up distances without testing them again.
 */
#include "Engine.h"

#include "BUILD.h"
#include "DistanceCheck.h"
#include "FastPAM.h"
#include "FixedMedoids.h"
#include "HugePages.h"
#include "Limits.h"
#include "LAB.h"
#include "RDistMatrix.h"
#include "RunMonitor.h"
#include "SourceMatrix.h"
#include "ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

// Divides by 2^20, so 1572864 bytes give "1.5 MB".
std::string megabytes(double bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1048576.0);
    return buf;
}

// The order of the tests matters: n is known to be positive before the triangle's length is
// computed or the weights are walked, and k is in range before the starting medoids are counted
// against it.
void checkRequest(const EngineRequest& r) {
    if (r.n < 1) {
        throw std::invalid_argument("`n` must be a positive number of objects, not " +
                                    std::to_string(r.n) + ".");
    }
    // For n = 1 this is 0, so a single object passes with a null `rdist`; for n = 5 it is 10.
    const std::size_t needed = static_cast<std::size_t>(RDistMatrix::length(r.n));
    if (r.source != nullptr) {
        if (r.source->size() != r.n) {
            throw std::invalid_argument(r.what + " must hold the dissimilarities of n = " +
                                        std::to_string(r.n) + " objects.");
        }
    } else if (r.rdist == nullptr && needed > 0) {
        throw std::invalid_argument(r.what + " holds no distances.");
    }
    // With a source, `length` is not looked at, since `rdist` is not read then.
    if (r.source == nullptr && r.length < needed) {
        throw std::invalid_argument(r.what + " must hold n(n-1)/2 = " + std::to_string(needed) +
                                    " distances for n = " + std::to_string(r.n) + ", not " +
                                    std::to_string(r.length) + ".");
    }
    // Both limits apply: with n = 10 the largest k is 10, and for large n it is MAX_MEDOIDS.
    const int top = std::min(r.n, MAX_MEDOIDS);
    if (r.k < 1 || r.k > top) {
        throw std::invalid_argument("`k` must be between 1 and " + std::to_string(top) + ", not " +
                                    std::to_string(r.k) + ".");
    }
    if (r.threads < 1) {
        throw std::invalid_argument("`threads` must be at least 1, not " +
                                    std::to_string(r.threads) + ".");
    }
    if (r.weights != nullptr) {
        bool positive = false;
        for (int i = 0; i < r.n; ++i) {
            const double w = r.weights[i];
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // refused together with negative and infinite weights.
            if (!(w >= 0.0 && w <= DBL_MAX)) {
                throw std::invalid_argument("`weights` must be finite and non-negative; weight " +
                                            std::to_string(i + 1) + " is " +
                                            DistanceCheck::format(w) + ".");
            }
            positive = positive || w > 0.0;
        }
        if (!positive) {
            throw std::invalid_argument("`weights` must not all be zero.");
        }
    }
    if (!r.medoids.empty()) {
        if (static_cast<int>(r.medoids.size()) != r.k) {
            throw std::invalid_argument("`medoids` must hold k = " + std::to_string(r.k) +
                                        " objects, not " + std::to_string(r.medoids.size()) + ".");
        }
        // One flag per object finds a repeated medoid in a single pass; the range test in the loop
        // has to come before the flag is indexed.
        std::vector<char> seen(static_cast<std::size_t>(r.n), 0);
        for (const int m : r.medoids) {
            if (m < 0 || m >= r.n) {
                // Medoids are 0-based here but 1-based in messages. The value may be as large as
                // an int can be, so it is widened before 1 is added.
                throw std::invalid_argument("`medoids` must be object numbers between 1 and " +
                                            std::to_string(r.n) + ", not " +
                                            std::to_string(static_cast<long long>(m) + 1) + ".");
            }
            if (seen[static_cast<std::size_t>(m)]) {
                throw std::invalid_argument("`medoids` must be distinct; object " +
                                            std::to_string(m + 1) + " is given twice.");
            }
            seen[static_cast<std::size_t>(m)] = 1;
        }
    }
}

// The huge-page hint for the distances, with MADV_COLLAPSE: the kernel then
// copies them into huge pages at once, which takes seconds for gigabytes
// (4 s measured for the 1.6 GB of n = 20000 on the development machine),
// and a thread in that call cannot poll. So the collapse goes in 8 MB
// pieces on the pool's threads, the calling thread polling between its
// pieces: an interrupt during it waits for one piece per thread. Distances
// already in huge pages (every later run on the same `dist`) take some
// microseconds a piece, less than waking the workers: the calling thread
// goes through the pieces itself while they are that fast, and hands the
// rest to the pool at the first piece that is not.
void collapseInPieces(const double* p, std::size_t count, ThreadPool& pool) {
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t(1) << 21;
    constexpr std::uintptr_t PIECE = 4 * HUGE_PAGE;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
    // Rounds up to the next 2 MB boundary: 0x300000 becomes 0x400000, and an aligned address stays
    // as it is. The bytes before the boundary fill no whole huge page and are left out of the
    // pieces.
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = begin + count * sizeof(double);
    // Covers arrays of at most one piece past the boundary, and also those that end before it, for
    // which the unsigned `end - first` below would wrap around.
    if (end <= first + PIECE) {
        adviseHugePages(p, count, true);
        return;
    }
    // Rounds up, so 20 MB past the boundary make three pieces, the last of 4 MB; `collapse` cuts
    // that one off at `end`.
    const std::size_t pieces = static_cast<std::size_t>((end - first + PIECE - 1) / PIECE);
    const auto collapse = [&](std::size_t i) {
        const std::uintptr_t s = first + i * PIECE;
        const std::uintptr_t t = std::min(end, s + PIECE);
        adviseHugePages(reinterpret_cast<const double*>(s), (t - s) / sizeof(double), true);
    };
    const auto fast = std::chrono::microseconds(100);
    std::size_t done = 0;
    while (done < pieces) {
        const auto start = std::chrono::steady_clock::now();
        // The piece that turns out slow is finished and counted before the loop stops, so the pool
        // starts with the one after it.
        collapse(done++);
        if (std::chrono::steady_clock::now() - start > fast) {
            break;
        }
    }
    if (pool.monitor() != nullptr) {
        pool.monitor()->poll();
    }
    // When the loop above got through all the pieces this range is empty. Otherwise the pool
    // counts from 0 and `done` shifts its indices to the pieces still left.
    pool.forRange(pieces - done, 1, [&](std::size_t b, std::size_t e, int) {
        for (std::size_t i = b; i < e; ++i) {
            collapse(done + i);
        }
    });
}

}  // namespace

// Works in chunks whose number depends on `count` alone. Each chunk writes only its own slots of
// `bad` and `sums`, so the threads need no lock.
double checkDistances(const double* values, std::size_t count, ThreadPool& pool,
                      const std::string& what) {
    constexpr std::size_t GRAIN = 1 << 16;
    const std::size_t chunks = ThreadPool::chunks(count, GRAIN);
    // Per chunk its first bad position (count when there is none) and its sum.
    std::vector<std::size_t> bad(chunks, count);
    std::vector<double> sums(chunks, 0.0);
    pool.forRange(count, GRAIN, [&](std::size_t begin, std::size_t end, int) {
        bool valid = true;
        double sum = 0.0;
        for (std::size_t p = begin; p < end; ++p) {
            const double v = values[p];
            // Gathers the verdict without leaving the loop; the position of a bad value is looked
            // for in a second pass, which only a chunk holding one pays for. The sum of such a
            // chunk is never used.
            valid &= DistanceCheck::valid(v);
            sum += v;
        }
        if (!valid) {
            for (std::size_t p = begin; p < end; ++p) {
                if (!DistanceCheck::valid(values[p])) {
                    // A chunk's start divided by GRAIN is its slot: the chunk that begins at
                    // 131072 has slot 2.
                    bad[begin / GRAIN] = p;
                    break;
                }
            }
        }
        sums[begin / GRAIN] = sum;
    }, ThreadPool::threadsFor(static_cast<double>(count)));
    // The smallest position over the chunks is the first bad value of the whole array, whichever
    // thread finished first. With no chunks there is no minimum to read, and `count` stands for
    // "none".
    const std::size_t first = chunks > 0 ? *std::min_element(bad.begin(), bad.end()) : count;
    if (first < count) {
        throw std::invalid_argument(DistanceCheck::badValue(what, first, values[first]));
    }
    // Adding the chunk sums in chunk order makes the total, rounding included, the same for every
    // number of threads.
    double total = 0.0;
    for (const double s : sums) {
        total += s;
    }
    // Finite distances can still add up to infinity, which fails this test too.
    if (!(total < DBL_MAX / 4)) {
        throw std::invalid_argument(what + " add up to " + DistanceCheck::format(total) +
                                    "; the sum must stay below a quarter of the largest double "
                                    "(.Machine$double.xmax / 4) so that no cost overflows: "
                                    "rescale them.");
    }
    return total;
}

EngineResult runEngine(const EngineRequest& request, RunMonitor* monitor) {
    // Has to come before the pool is built, which takes the thread count from the request.
    checkRequest(request);
    const int n = request.n;
    const int k = request.k;
    ThreadPool pool(request.threads, monitor);
    const std::size_t length = static_cast<std::size_t>(RDistMatrix::length(n));
    // This test applies to a source even when `checked` is set, and its negated form also refuses
    // a NaN total.
    if (request.source != nullptr && !(request.sourceTotal < DBL_MAX / 4)) {
        throw std::invalid_argument(request.what + " add up to " +
                                    DistanceCheck::format(request.sourceTotal) +
                                    "; the sum must stay below a quarter of the largest double "
                                    "(.Machine$double.xmax / 4) so that no cost overflows: "
                                    "rescale them.");
    }
    if (!request.checked) {
        // The sum is needed for the weight bound below; for plain distances it comes out of the
        // checking pass, so they are read only once for both.
        const double sum = request.source != nullptr
                               ? request.sourceTotal
                               : checkDistances(request.rdist, length, pool, request.what);
        if (request.weights != nullptr) {
            // Every weighted total and change is within the largest weight
            // times the sum of the distances (twice that for a change).
            const double top = *std::max_element(request.weights, request.weights + n);
            // A product that overflows to infinity fails the comparison and is refused as well.
            if (!(top * sum < DBL_MAX / 4)) {
                throw std::invalid_argument(
                    "`weights` times the dissimilarities could add up beyond a quarter of the "
                    "largest double (.Machine$double.xmax / 4): rescale the weights.");
            }
        }
    }

    // 2^20 doubles are 8 MB, which n = 1449 is the first to reach with 1049076 distances; smaller
    // inputs go without the hint.
    if (request.source == nullptr && length >= (std::size_t(1) << 20)) {
        collapseInPieces(request.rdist, length, pool);
    }
    std::unique_ptr<DistMatrix> matrix;
    if (request.source != nullptr) {
        matrix = std::make_unique<SourceMatrix>(*request.source);
    } else {
        matrix = std::make_unique<RDistMatrix>(n, request.rdist);
    }
    // The search sees just this interface and finds out the concrete type by itself: FastPAM takes
    // its parallel and block-wise paths for an RDistMatrix and the tile scan for a SourceMatrix.
    DistMatrix& view = *matrix;
    EngineResult result;
    try {
        std::unique_ptr<PAMInitializer> initializer;
        // Given medoids take precedence over `init`, which is then ignored.
        if (!request.medoids.empty()) {
            initializer = std::make_unique<FixedMedoids>(request.medoids);
        } else if (request.init == "BUILD") {
            // Held by its concrete type until the setters have been called, then moved into the
            // base pointer.
            auto build = std::make_unique<BUILD>(&view);
            build->setPool(&pool);
            build->setLastOnTies(request.classic);
            build->setWeights(request.weights);
            initializer = std::move(build);
        } else {
            auto lab = std::make_unique<LAB>(&view, request.seed);
            lab->setMonitor(monitor);
            lab->setPool(&pool);
            lab->setWeights(request.weights);
            initializer = std::move(lab);
        }
        // The search gets raw pointers to the view and the initializer. Both are declared before
        // it and so outlive it.
        FastPAM search(n, &view, initializer.get(), k, request.maxiter, request.fasttol,
                       std::vector<int>());
        search.setPool(&pool);
        // These settings must be in place before run(), which reads them to choose between
        // assigning only, the classic search and the fast one.
        search.setSearch(request.doSwap, request.resumes);
        search.setClassic(request.classic);
        search.setWeights(request.weights);
        result.cost = search.run();
        // Sums the nearest distances that run() left behind, so it has to follow it. It may differ
        // from `cost`, which is carried from swap to swap and gathers rounding.
        result.total = search.recomputedCost();
        result.medoids = search.getMedoids();
        result.assignment = search.getResults();
        // A reference into `search`, so its fields are copied out before the search goes out of
        // scope.
        const FastPAM::Report& report = search.report();
        result.initialCost = report.initialCost;
        result.iterations = report.iterations;
        result.swaps = report.swaps;
        result.resumes = report.resumes;
        result.converged = report.converged;
    } catch (const std::bad_alloc&) {
        // The per-object state, the scan's k changes per object (at most)
        // and its per-thread scratch.
        const double bytes = static_cast<double>(n) * (4 * 8 + 3 * 4) +
                             static_cast<double>(n) * k * 8 +
                             static_cast<double>(request.threads) * 17 * k * 8;
        // The estimate is computed in doubles so that large n and k cannot overflow it. For n =
        // 20000, k = 100 and 8 threads it is 880000 + 16000000 + 108800 bytes, reported as "16.2
        // MB". Other exceptions, such as an interrupt, pass through unchanged.
        throw std::runtime_error("cannot allocate the search state for n = " + std::to_string(n) +
                                 " objects and k = " + std::to_string(k) + " medoids (up to " +
                                 megabytes(bytes) + "): not enough memory.");
    }
    return result;
}
