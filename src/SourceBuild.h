#ifndef TAVLIN_SOURCEBUILD_H
#define TAVLIN_SOURCEBUILD_H

#include <vector>

class DistanceSource;
class ThreadPool;

// BUILD's selection steps on a source of dissimilarities asked for tiles
// (computed from the data, or a float triangle): each step computes every
// candidate's total from tiles of BLOCK candidates by STRIP objects, each
// total summed over the objects in ascending order as BUILD's plain loop
// sums it, the blocks on the pool's threads (polled between them); then the
// same rule as BUILD picks the winner (the smallest total below DBL_MAX,
// the earliest on ties, or with `lastOnTies` the latest). So the medoids
// are BUILD's on the stored values, whatever the number of threads.
class SourceBuild {
public:
    static constexpr int BLOCK = 16;
    static constexpr int STRIP = 1024;

    SourceBuild(const DistanceSource& source, ThreadPool* pool, const double* weights,
                bool lastOnTies);

    // The k medoids in order of choice; as BUILD::run() for a step without
    // a candidate.
    std::vector<int> run(int k);

private:
    template <bool FIRST, bool W>
    void totals(const std::vector<char>& chosen, std::vector<double>& out);
    int pick(const std::vector<double>& totals, const std::vector<char>& chosen) const;

    const DistanceSource& source_;
    ThreadPool* pool_;
    const double* weights_;
    bool lastOnTies_;
    std::vector<double> nearest_;
};

#endif
