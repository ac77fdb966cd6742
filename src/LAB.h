#ifndef TAVLIN_LAB_H
#define TAVLIN_LAB_H

#include "PAMInitializer.h"
#include "Xoroshiro128Random.h"

#include <vector>

class RunMonitor;
class ThreadPool;

// Linear Approximative BUILD: each selection step draws a random sample of
// 10 + ceil(sqrt(n)) of the objects not yet chosen (at most n) and uses it
// both as the candidates and as the objects over which a candidate's total
// is measured. The same seed, distances, n and k give the same medoids; a
// second run() continues the random stream.
//
// Returns the medoids chosen so far when a step finds no candidate, so every
// object when k exceeds n, and an empty list when even the first step fails.
class LAB : public PAMInitializer {
public:
    LAB(DistMatrix* dist, int seed);
    ~LAB() override;

    std::vector<int> run(const std::vector<int>& ids, int k) override;

    // Partially shuffles positions 0 ... end-1 of `list` so that positions
    // 0 ... ssize-1 form the sample.
    void shuffle(std::vector<int>& list, int ssize, int end);

    // Distance from j to its nearest medoid, computed and cached in `nearest`
    // when the cached entry is the not-yet-computed marker.
    double getMinDist(int j, const std::vector<int>& medoids, std::vector<double>& nearest) const;

    static int sampleSize(int n);

    // Polls `monitor` before every selection step (null, the default: never).
    void setMonitor(RunMonitor* monitor);
    // Sums the candidates' totals of a step on the threads of `pool` when
    // the sample is large enough to pay for them; null (the default): on
    // the calling thread. The medoids and the distances read are the same
    // either way.
    void setPool(ThreadPool* pool);
    // Case weights, one per object (not copied; null, the default: none).
    // The sample is drawn over the objects as without weights; a candidate's
    // total over the sample adds each sampled object's term times its weight.
    void setWeights(const double* weights);

    // Smallest positive normal double; marks an entry as not yet computed.
    static constexpr double NOT_COMPUTED = 2.2250738585072014e-308;

private:
    // The step's candidate: of the sample positions 0 ... s-1 not marked in
    // `isChosen`, the first with the smallest total below DBL_MAX, or -1.
    // A candidate's total adds, in sample order, each sampled object's term:
    // its distance to the candidate, or with `sampleMin` (the sample's
    // nearest distances) the smaller of the two, objects at distance 0 of a
    // medoid left out. The winner's terms go to `bestValues` (the positions
    // left out untouched).
    int bestCandidate(const std::vector<int>& work, int s, const std::vector<double>* sampleMin,
                      const std::vector<char>& isChosen, std::vector<double>& bestValues);

    Xoroshiro128Random random;
    RunMonitor* monitor_ = nullptr;
    ThreadPool* pool_ = nullptr;
    // Per chunk of candidates: its best total, its position, and two rows of
    // s terms (the candidate in progress and the chunk's best so far).
    std::vector<double> chunkBest_;
    std::vector<int> chunkPos_;
    std::vector<double> chunkRows_;
    const double* weights_ = nullptr;
};

#endif
