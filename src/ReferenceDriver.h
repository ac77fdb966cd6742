#ifndef TAVLIN_REFERENCEDRIVER_H
#define TAVLIN_REFERENCEDRIVER_H

#include "Limits.h"

#include <cstddef>
#include <string>
#include <vector>

// What one clustering hands back: the total cost, the medoids (0-based
// object numbers, in cluster order) and each object's 1-based cluster number.
struct ReferenceResult {
    double cost = 0.0;
    std::vector<int> medoids;
    std::vector<int> assignment;
};

// The reference clustering behind the routine `_tavlin_cpp_fastpam`: one
// thread, its own copy of the distances, no interrupt polls. It is frozen:
// its results are what every faster path is checked against, bit for bit,
// so it changes only to fix a fault. New capabilities go to the engine
// (Engine.h).
//
// Runs one whole clustering on the first n(n-1)/2 of `length` distances at
// `rdist` (R `dist` order): copies them, chooses BUILD when `init` is exactly
// "BUILD" and a LAB seeded with `seed` otherwise, and runs FastPAM.
//
// Throws std::invalid_argument, naming the argument, for a negative or too
// large n, too few distances, a k above MAX_MEDOIDS, and any distance that is
// NaN, negative or not below the largest finite double.
ReferenceResult runReference(const double* rdist, std::size_t length, int n, int k,
                               int maxiter, const std::string& init, double fasttol, int seed);

#endif
