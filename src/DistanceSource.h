#ifndef TAVLIN_DISTANCESOURCE_H
#define TAVLIN_DISTANCESOURCE_H

#include <cstddef>

// The dissimilarities of n objects, handed out a tile at a time: a place
// that stores them (a condensed vector) or a rule that computes them (data
// and a metric). Passes that need every pair, such as the cluster
// statistics, read them tile by tile through this interface, so that they
// need no n x n buffer of their own.
//
// Implementations must be safe to call from several threads at once.
class DistanceSource {
public:
    virtual ~DistanceSource();

    // The number of objects.
    virtual int size() const = 0;

    // d(i, j) for the objects i in [rowBegin, rowEnd) and j in [first, last),
    // into out[(i - rowBegin) * stride + (j - first)]; d(i, i) = 0. The
    // ranges must lie in 0 ... size() and stride be at least last - first.
    virtual void tile(int rowBegin, int rowEnd, int first, int last, double* out,
                      std::size_t stride) const = 0;

    // d(i, j) of one pair.
    virtual double distance(int i, int j) const = 0;
};

#endif
