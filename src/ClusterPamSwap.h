#ifndef TAVLIN_CLUSTERPAMSWAP_H
#define TAVLIN_CLUSTERPAMSWAP_H

#include <cstddef>
#include <vector>

class ClusterPamDistances;
class ThreadPool;

// The second phase of cluster::pam: swaps of a medoid and a non-medoid
// while one lowers the total distance by more than 16 double epsilons of
// it, for each of pam's search variants (its `pamonce` 0 ... 6):
//
//   0  "original": each pass recomputes every (medoid, candidate) change
//      object by object and takes the smallest, the first in candidate-major
//      order of equal ones;
//   1, 2  "o_1", "o_2": the same choice, medoid-major, from the cost of
//      removing the medoid plus the gain of adding the candidate;
//   3  "f_3": all medoids of one candidate in one pass over the objects,
//      the nearest and second-nearest kept up to date after a swap;
//   4, 5  "f_4", "f_5": the best candidate per medoid, then several swaps of
//      one pass, each rechecked before it is made;
//   6  "faster": the first improving candidate, scanning on from the last
//      swap, with the kept-up-to-date distances of 3.
//
// Every change is summed in pam's own order, so each choice is pam's
// exactly, ties included. The threads share out candidates, never the sum
// of one candidate; the chosen swap comes from merging per-chunk winners in
// pam's scan order with pam's comparison, so the result does not depend on
// the number of threads. For 0, 1 and 2 a cheaper scan first bounds every
// change (see boundedPass()); only the changes that may be the smallest are
// then summed in pam's order.
class ClusterPamSwap {
public:
    ClusterPamSwap(const ClusterPamDistances& d, ThreadPool& pool, int variant, double far);

    // Stops after this many passes of 0, 1 or 2 (pam itself has no limit).
    void setMaxPasses(int passes) { maxPasses_ = passes; }

    // Runs the swaps from the medoids flagged in `isMedoid`, whose total
    // distance is `total` (BUILD's, summed in object order); updates
    // `isMedoid` to the final medoids.
    void run(std::vector<char>& isMedoid, double total);

    // The final total distance, as pam carries it.
    double total() const { return sky_; }
    int swaps() const { return swaps_; }
    int passes() const { return passes_; }
    // Whether the search ended because no swap improved enough.
    bool converged() const { return converged_; }

private:
    struct Choice {
        double change = 1.0;  // pam starts its minimum search at 1
        int slot = -1;
        int candidate = -1;
    };

    void runRecomputing();  // 0, 1, 2
    void runUpdating();     // 3, 6
    void runPerMedoid();    // 4, 5

    // Nearest and second nearest medoid distance of every object, scanning
    // the medoids in their slot order; the slot of the nearest (the first
    // of equal ones) and of the second nearest.
    void nearestTwo();
    void nearestTwoOf(int j);
    // After medoids_[slot] became `medoid`: the update of 3 and 6; returns
    // the new total, summed in object order.
    double updateNearest(int slot, int medoid);
    // Per slot, the sum in object order of second minus nearest over the
    // objects nearest to it.
    void removalCosts();

    // pam's change of the swap (slot out, candidate in) for variants 0, 1, 2.
    double exactChange(int slot, int candidate) const;
    // Scan-order position of a (slot, candidate) pair for variants 0, 1, 2.
    std::size_t scanPosition(int slot, int candidate) const;
    // The best swap of one pass of 0, 1 or 2.
    Choice boundedPass();
    Choice exactPass();
    // The losses of substituting `candidate` for each slot (variants 3 ... 6).
    void losses(int candidate, double* scratch, double* out) const;

    void swap(int slot, int candidate);
    double threshold() const;
    std::size_t grain() const;

    const ClusterPamDistances& d_;
    ThreadPool& pool_;
    const int variant_;
    const double far_;
    const int n_;
    int k_ = 0;

    std::vector<char> isMedoid_;
    std::vector<int> medoids_;
    std::vector<double> nearest_;
    std::vector<double> second_;
    std::vector<int> slotOf_;
    std::vector<int> secondSlotOf_;
    std::vector<double> removal_;
    double sky_ = 0.0;
    int swaps_ = 0;
    int passes_ = 0;
    int maxPasses_ = -1;
    bool converged_ = true;
};

#endif
