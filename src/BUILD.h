#ifndef TAVLIN_BUILD_H
#define TAVLIN_BUILD_H

#include "PAMInitializer.h"

#include <vector>

class RDistMatrix;
class ThreadPool;

// The classic greedy start of Partitioning Around Medoids: first the object
// with the smallest total distance to all objects, then, one at a time, the
// object whose addition leaves the smallest total distance of all objects to
// their nearest chosen medoid. Ties go to the earliest object in `ids`.
//
// Returns an empty list when a step finds no candidate: k larger than the
// number of objects, no objects at all, or only infinite or NaN totals.
class BUILD : public PAMInitializer {
public:
    explicit BUILD(DistMatrix* dist);
    ~BUILD() override;

    std::vector<int> run(const std::vector<int>& ids, int k) override;

    // Runs the selection steps on the threads of `pool`, polling its monitor
    // between them; null (the default) runs them on the calling thread.
    // The medoids are the same either way.
    void setPool(ThreadPool* pool);
    // With `last`, a selection step on a view read from storage directly
    // takes the latest of the candidates with equal totals, as
    // cluster::pam() does, instead of the earliest.
    void setLastOnTies(bool last);
    // Case weights, one per object (not copied; null, the default: none).
    // Each object's term in a candidate's total is then its term times its
    // weight, added in the same order.
    void setWeights(const double* weights);

private:
    // run() over the objects 0 ... n-1 of a view without id list.
    std::vector<int> runOnView(const RDistMatrix& view, int k) const;

    ThreadPool* pool_ = nullptr;
    bool lastOnTies_ = false;
    const double* weights_ = nullptr;
};

#endif
