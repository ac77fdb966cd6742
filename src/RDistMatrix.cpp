#include "RDistMatrix.h"

RDistMatrix::RDistMatrix(int n, const std::vector<double>& distances)
    : n(n), length(n * (n - 1) / 2), distances(distances) {}

RDistMatrix::~RDistMatrix() = default;
