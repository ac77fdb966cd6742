#ifndef TAVLIN_RDISTMATRIX_H
#define TAVLIN_RDISTMATRIX_H

#include "DistMatrix.h"

#include <vector>

// A view over a condensed distance vector in the layout of R's `dist`
// objects: the strict lower triangle of the n-by-n matrix, column by column,
// n(n-1)/2 doubles. The view neither copies nor owns the vector, and checks
// none of its limits: the vector must hold n(n-1)/2 values, n(n-1) must fit
// in a signed 32-bit integer and positions must lie in 0 ... n-1.
class RDistMatrix final : public DistMatrix {
public:
    RDistMatrix(int n, const std::vector<double>& distances);
    ~RDistMatrix() override;

    double getDistance(int i, int j) const override;

private:
    const int n;
    const int length;
    const std::vector<double>& distances;
};

#endif
