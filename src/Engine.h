#ifndef TAVLIN_ENGINE_H
#define TAVLIN_ENGINE_H

#include <cstddef>
#include <string>
#include <vector>

class DistanceSource;
class RunMonitor;
class ThreadPool;

// One clustering for large runs: on the caller's distances in place (no
// copy), on `threads` threads, with interrupt polls and a trace through the
// monitor. Its medoids, assignment and carried cost are those of
// runReference() for the same input, apart from the resumed searches.
struct EngineRequest {
    const double* rdist = nullptr;  // n(n-1)/2 distances in R `dist` order
    std::size_t length = 0;         // how many values rdist holds
    int n = 0;
    int k = 0;
    int maxiter = 0;                // 0: no limit
    std::string init = "LAB";       // "BUILD" or anything else for LAB
    double fasttol = 1.0;
    int seed = 1;
    std::vector<int> medoids;       // 0-based starting medoids; empty: `init` chooses
    bool doSwap = true;             // false: assign to the starting medoids only
    bool classic = false;           // true: classic PAM's one best swap per pass
    int threads = 1;
    int resumes = 8;                // bound on searches resumed from the recomputed cost
    bool checked = false;           // true: the distances passed checkDistances() already
    std::string what = "`rdist`";   // how messages name the distances
    // Case weights, n of them (not copied), or null: every object counts
    // once and the arithmetic is the unweighted one. The objective is then
    // the weighted sum of the objects' distances to their medoids.
    const double* weights = nullptr;
    // The distances from a source (computed from the data as needed, or a
    // float triangle) instead of rdist, which is then not read. The source
    // is the caller's to check: `sourceTotal` is the sum of its distances,
    // which the sum's and the weights' bounds are checked on.
    const DistanceSource* source = nullptr;
    double sourceTotal = 0.0;
};

struct EngineResult {
    double cost = 0.0;         // the cost the search carried
    double total = 0.0;        // every object's (weighted) distance to its medoid, summed in object order
    double initialCost = 0.0;  // the total of the starting medoids
    std::vector<int> medoids;  // 0-based object numbers, in cluster order
    std::vector<int> assignment;  // 1-based cluster numbers
    int iterations = 0;
    int swaps = 0;
    int resumes = 0;
    bool converged = false;
};

// Throws std::invalid_argument naming the argument for every request the
// search cannot run: n below 1, too few distances, k outside 1 ... min(n,
// 32768), starting medoids that are not k distinct objects, a thread count
// below 1, weights that are not finite and non-negative or all zero, and distances that are NaN, negative, not below the largest
// finite double, or that add up to a quarter of it; std::runtime_error
// naming the size for memory that cannot be had; Interrupted when the
// monitor says so.
EngineResult runEngine(const EngineRequest& request, RunMonitor* monitor);

// Checks every distance on the pool's threads without allocating per value:
// throws std::invalid_argument naming `what` and the first bad position, or
// the sum when it reaches a quarter of the largest finite double (the search
// adds and subtracts such sums). Returns the sum.
double checkDistances(const double* values, std::size_t count, ThreadPool& pool,
                      const std::string& what);

#endif
