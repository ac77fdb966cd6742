#ifndef TAVLIN_CLUSTERPAMDISTANCES_H
#define TAVLIN_CLUSTERPAMDISTANCES_H

#include <cstddef>
#include <memory>
#include <vector>

class ThreadPool;

// The dissimilarities of a pam() run as a full symmetric n x n matrix with a
// zero diagonal, one contiguous row per object, so that every scan over the
// objects for one candidate reads one row from start to end. The values are
// either taken from R's `dist` order or computed from a data matrix the way
// cluster::pam computes them (per pair, the variables in column order, the
// missing ones skipped and the sum rescaled by p / present).
class ClusterPamDistances {
public:
    // `dist` holds the n(n-1)/2 lower-triangle entries column by column.
    static ClusterPamDistances fromDist(const double* dist, int n, ThreadPool& pool);

    // `x` is the n x p data matrix in column order. Where `missingColumn[j]`
    // is set, a value equal to `missingValue[j]` counts as missing. Returns
    // false in `complete` when some pair shares no present variable; such a
    // pair is stored as -1.
    static ClusterPamDistances fromData(const double* x, int n, int p, bool euclidean,
                                 const int* missingColumn, const double* missingValue,
                                 ThreadPool& pool, bool& complete);

    int size() const { return n_; }
    const double* row(int i) const { return values_.get() + static_cast<std::size_t>(i) * n_; }
    double operator()(int i, int j) const { return row(i)[j]; }

    // The largest entry, or 0 when none is positive.
    // The maximum does not depend on the order the entries are visited in.
    double largest(ThreadPool& pool) const;
    // The lower triangle in `dist` order, n(n-1)/2 values.
    void toDist(double* out) const;

private:
    explicit ClusterPamDistances(int n);
    // Copies one triangle onto the other, tile by tile so that the strided
    // side of the copy stays in cache.
    void mirror(bool upperToLower, ThreadPool& pool);

    int n_;
    // Not zeroed on allocation: every entry is written once, by the thread
    // that owns its rows, which also places its pages.
    std::unique_ptr<double[]> values_;
};

#endif
