#ifndef TAVLIN_PAMINITIALIZER_H
#define TAVLIN_PAMINITIALIZER_H

#include "DistMatrix.h"

#include <vector>

// Chooses the starting medoids of a k-medoids search.
class PAMInitializer {
public:
    explicit PAMInitializer(DistMatrix* dist);
    virtual ~PAMInitializer();

    // `ids` lists the objects to choose from: distinct values in
    // 0 ... ids.size() - 1. Returns the chosen object indices, without
    // repetition, in order of choice; position j is cluster j.
    virtual std::vector<int> run(const std::vector<int>& ids, int k) = 0;

protected:
    DistMatrix* const dist;  // not owned
};

#endif
