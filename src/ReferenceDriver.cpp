/*
 * Runs one complete k-medoids clustering on a private, checked copy of the caller's distances. The
 * sizes are checked first, because the copy reads n(n-1)/2 values without looking at the length
 * again. The copy is then wrapped in a view that the initializer and the search share. The results
 * are read from the search only after its run() has returned.
 */
#include "ReferenceDriver.h"

#include "BUILD.h"
#include "DistanceCheck.h"
#include "FastPAM.h"
#include "HugePages.h"
#include "LAB.h"
#include "PAMInitializer.h"
#include "RDistMatrix.h"

#include <cfloat>
#include <memory>
#include <stdexcept>

namespace {

void checkSizes(std::size_t length, int n, int k) {
    if (n < 0) {
        throw std::invalid_argument("`n` must be a non-negative number of objects, not " +
                                    std::to_string(n) + ".");
    }
    if (n > MAX_OBJECTS) {
        throw std::invalid_argument("`n` must be at most " + std::to_string(MAX_OBJECTS) +
                                    " (n(n-1) must fit in a signed 32-bit integer), not " +
                                    std::to_string(n) + ".");
    }
    // For n = 5 this is 5 * 4 / 2 = 10. For n = 0 the second factor wraps around but the product
    // is still 0.
    const std::size_t needed = static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1) / 2;
    if (n > 1 && length < needed) {
        throw std::invalid_argument("`rdist` must hold n(n-1)/2 = " + std::to_string(needed) +
                                    " distances for n = " + std::to_string(n) + ", not " +
                                    std::to_string(length) + ".");
    }
    if (k > MAX_MEDOIDS) {
        throw std::invalid_argument("`k` must be at most " + std::to_string(MAX_MEDOIDS) +
                                    ", not " + std::to_string(k) + ".");
    }
}

// Copies the distances the search reads, checking each on the way: chunk by
// chunk, so that every value is read from the caller's memory once and the
// copy is written once (no zero fill first).
std::vector<double> copyDistances(const double* rdist, int n) {
    const std::size_t needed =
        n > 1 ? static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1) / 2 : 0;
    constexpr std::size_t CHUNK = 2048;
    std::vector<double> distances;
    distances.reserve(needed);
    // The advice comes after reserve(), which allocates without writing, and before the first
    // insert touches the memory.
    adviseHugePages(distances.data(), needed);
    for (std::size_t start = 0; start < needed; start += CHUNK) {
        const std::size_t stop = start + CHUNK < needed ? start + CHUNK : needed;
        bool valid = true;
        for (std::size_t p = start; p < stop; ++p) {
            const double v = rdist[p];
            // Collects the verdict without leaving the loop; only a chunk that fails is scanned
            // again, to find its first bad position for the message.
            valid &= DistanceCheck::valid(v);
        }
        if (!valid) {
            for (std::size_t p = start; p < stop; ++p) {
                const double v = rdist[p];
                if (!DistanceCheck::valid(v)) {
                    throw std::invalid_argument(DistanceCheck::badValue("`rdist`", p, v));
                }
            }
        }
        // Stays within the reserved capacity, so the vector never reallocates and the advised
        // memory remains the one in use.
        distances.insert(distances.end(), rdist + start, rdist + stop);
    }
    return distances;
}

}  // namespace

ReferenceResult runReference(const double* rdist, std::size_t length, int n, int k,
                               int maxiter, const std::string& init, double fasttol, int seed) {
    checkSizes(length, n, k);
    const std::vector<double> distances = copyDistances(rdist, n);
    // The view points into `distances`, and the initializer and the search receive pointers to the
    // view. Declared in this order, they are destroyed in reverse, so nothing outlives what it
    // points to.
    RDistMatrix view(n, distances);

    std::unique_ptr<PAMInitializer> initializer;
    if (init == "BUILD") {
        initializer = std::make_unique<BUILD>(&view);
    } else {
        initializer = std::make_unique<LAB>(&view, seed);
    }
    // The initializer is passed as a raw pointer and stays owned here. The empty id list leaves
    // the objects numbered from 0.
    FastPAM search(n, &view, initializer.get(), k, maxiter, fasttol, std::vector<int>());

    ReferenceResult result;
    result.cost = search.run();
    result.medoids = search.getMedoids();
    result.assignment = search.getResults();
    return result;
}
