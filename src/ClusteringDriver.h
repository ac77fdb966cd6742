#ifndef TAVLIN_CLUSTERINGDRIVER_H
#define TAVLIN_CLUSTERINGDRIVER_H

#include <cstddef>
#include <string>
#include <vector>

// What one clustering hands back: the total cost, the medoids (0-based
// object numbers, in cluster order) and each object's 1-based cluster number.
struct ClusteringResult {
    double cost = 0.0;
    std::vector<int> medoids;
    std::vector<int> assignment;
};

// The largest number of objects: n(n-1) must fit in a signed 32-bit integer.
constexpr int MAX_OBJECTS = 46341;
// The largest number of medoids the search can hold.
constexpr int MAX_MEDOIDS = 32768;

// Runs one whole clustering on the first n(n-1)/2 of `length` distances at
// `rdist` (R `dist` order): copies them, chooses BUILD when `init` is exactly
// "BUILD" and a LAB seeded with `seed` otherwise, and runs FastPAM.
//
// Throws std::invalid_argument, naming the argument, for a negative or too
// large n, too few distances, a k above MAX_MEDOIDS, and any distance that is
// NaN, negative or not below the largest finite double.
ClusteringResult runClustering(const double* rdist, std::size_t length, int n, int k,
                               int maxiter, const std::string& init, double fasttol, int seed);

#endif
