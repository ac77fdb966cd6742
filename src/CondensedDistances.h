#ifndef TAVLIN_CONDENSEDDISTANCES_H
#define TAVLIN_CONDENSEDDISTANCES_H

#include "DistanceSource.h"
#include "RDistMatrix.h"

#include <cstddef>

// The distances of a condensed vector in R's `dist` layout (see
// RDistMatrix), handed out by tiles without a copy. The vector must hold
// n(n-1)/2 values and outlive the source.
class CondensedDistances final : public DistanceSource {
public:
    CondensedDistances(int n, const double* values);

    int size() const override { return view_.size(); }
    void tile(int rowBegin, int rowEnd, int first, int last, double* out,
              std::size_t stride) const override;
    double distance(int i, int j) const override { return view_.getDistance(i, j); }

private:
    RDistMatrix view_;
};

#endif
