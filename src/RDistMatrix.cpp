/*
 * Both constructors keep only a pointer, so the storage must outlive the view.
 */
#include "RDistMatrix.h"

RDistMatrix::RDistMatrix(int n, const std::vector<double>& distances)
    : n(n), distances(distances.data()) {}

RDistMatrix::RDistMatrix(int n, const double* distances) : n(n), distances(distances) {}

RDistMatrix::~RDistMatrix() = default;
