#ifndef TAVLIN_TILESCAN_H
#define TAVLIN_TILESCAN_H

#include "SwapScan.h"

#include <cstddef>
#include <vector>

class DistanceSource;
class ThreadPool;

// The scan of one FastPAM iteration over a source of dissimilarities that is
// asked for tiles rather than read from storage: the distances from a block
// of BLOCK candidates to a strip of STRIP objects come from one tile() call
// (computed from the data, or read from a float triangle), and each
// candidate then takes the shares of the strip's objects, strip after strip.
// So every candidate's changes receive the shares of the other objects in
// ascending order of the objects, from -ownCost, as in the plain scan, and
// the candidates are compared in ascending order with a strict comparison
// (within a block, then block after block): the values, winners and ties of
// the plain one-candidate-at-a-time scan, whatever the number of threads.
// Blocks run on the pool's threads; the monitor is polled between them.
class TileScan {
public:
    static constexpr int BLOCK = 16;
    static constexpr int STRIP = 1024;

    explicit TileScan(const DistanceSource& source);

    // Sets bestChange and bestObject (k entries, k the size of `medoids`)
    // and leaves `changes` k zeros (the search reads only the bests). `pool`
    // may be null: everything on the calling thread.
    void run(ThreadPool* pool, const SwapScan::State& state, const std::vector<int>& medoids,
             std::vector<int>& bestObject, std::vector<double>& bestChange,
             std::vector<double>& changes);

private:
    template <bool W>
    void block(const SwapScan::State& state, const std::vector<int>& medoids, int first,
               double* tile, double* changes, int* bestObject, double* bestChange,
               int* last) const;

    const DistanceSource& source_;
};

#endif
