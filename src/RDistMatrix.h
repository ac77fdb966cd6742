#ifndef TAVLIN_RDISTMATRIX_H
#define TAVLIN_RDISTMATRIX_H

#include "DistMatrix.h"

#include <cstddef>
#include <vector>

// A view over a condensed distance vector in the layout of R's `dist`
// objects: the strict lower triangle of the n-by-n matrix, column by column,
// n(n-1)/2 doubles. The view neither copies nor owns the vector, and checks
// none of its limits: the vector must hold n(n-1)/2 values, n(n-1) must fit
// in a signed 32-bit integer and positions must lie in 0 ... n-1.
//
// The class is final and getDistance is defined here, so that code holding an
// RDistMatrix (rather than a DistMatrix) gets the call inlined. The hot loops
// of the searches also read the storage directly, row by row: for a < b the
// distance of a and b is data()[rowOffset(a) + b], and d(a, a+1 ... n-1) lie
// next to each other.
class RDistMatrix final : public DistMatrix {
public:
    RDistMatrix(int n, const std::vector<double>& distances);
    ~RDistMatrix() override;

    double getDistance(int i, int j) const override {
        if (i == j) {
            return 0.0;  // the diagonal is not stored
        }
        if (useIds) {
            i = ids[i];
            j = ids[j];
        }
        const int a = i < j ? i : j;
        const int b = i < j ? j : i;
        // (n - a)(n - a - 1) is even, so halving it is exact; all in 32 bits.
        const int p = length - (n - a) * (n - a - 1) / 2 + (b - a) - 1;
        return distances[static_cast<std::size_t>(p)];
    }

    int size() const { return n; }
    const double* data() const { return distances.data(); }

    // The offset of row a: data()[rowOffset(a) + b] is the distance of the
    // objects a and b for a < b (no id list applied). It is -1 for a = 0.
    std::ptrdiff_t rowOffset(int a) const {
        const std::ptrdiff_t pa = a;
        return pa * (2 * static_cast<std::ptrdiff_t>(n) - pa - 1) / 2 - pa - 1;
    }

private:
    const int n;
    const int length;
    const std::vector<double>& distances;
};

#endif
