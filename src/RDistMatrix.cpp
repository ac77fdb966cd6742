#include "RDistMatrix.h"

#include <cstddef>

RDistMatrix::RDistMatrix(int n, const std::vector<double>& distances)
    : n(n), length(n * (n - 1) / 2), distances(distances) {}

RDistMatrix::~RDistMatrix() = default;

double RDistMatrix::getDistance(int i, int j) const {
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
