#include "DistMatrix.h"

DistMatrix::~DistMatrix() = default;

void DistMatrix::setIds(const std::vector<int>& newIds) {
    ids = newIds;  // self-assignment of a vector is harmless
    useIds = !ids.empty();
}
