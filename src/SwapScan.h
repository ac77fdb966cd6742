#ifndef TAVLIN_SWAPSCAN_H
#define TAVLIN_SWAPSCAN_H

#include <cstddef>
#include <vector>

class RDistMatrix;
class RunMonitor;
class ThreadPool;

// The scan of one FastPAM iteration over a view read from storage directly:
// for every candidate (every object that is not a medoid) the change of the
// total cost for replacing each medoid position by it, and per position the
// best candidate. Every candidate's changes receive the shares of the other
// objects in ascending order of the objects, and candidates are compared in
// ascending order with a strict comparison, so every form below gives the
// values, the winners and the ties of the plain one-candidate-at-a-time scan:
//
//  - blocked: candidates in blocks of BLOCK that read their distances side
//    by side;
//  - sweep: one pass over the rows of the layout, each distance read once
//    for both objects of its pair; keeps k changes per object;
//  - parallel: the blocks spread over the threads of a pool, each chunk of
//    blocks keeping the best of its own candidates; the chunks' bests are
//    merged in block order;
//  - parallelSweep: the sweep cut into tiles, the tiles of one
//    anti-diagonal side by side on the threads of a pool.
class SwapScan {
public:
    // What the scan reads of the search state: per object its assignment
    // word (nearest position in bits 0-14) and the distances to its nearest
    // and second-nearest medoid; and its weight, by which each of its
    // shares is multiplied (null: every weight 1, today's arithmetic).
    struct State {
        const int* words;
        const double* nearest;
        const double* second;
        const double* weights = nullptr;
    };

    // Candidates per block: the block's distances to an object of a lower
    // number are BLOCK neighbouring doubles of that object's row.
    static constexpr int BLOCK = 16;

    explicit SwapScan(const RDistMatrix& dm);

    // The sequential forms poll `monitor` between blocks of candidates or
    // rows (null, the default: never); the parallel one lets its pool poll.
    void setMonitor(RunMonitor* monitor);

    // Each form sets bestChange and bestObject (k entries, k the size of
    // `medoids`) and leaves in `changes` the changes of the last candidate.
    void blocked(const State& state, const std::vector<int>& medoids, std::vector<int>& bestObject,
                 std::vector<double>& bestChange, std::vector<double>& changes);
    void sweep(const State& state, const std::vector<int>& medoids, std::vector<int>& bestObject,
               std::vector<double>& bestChange, std::vector<double>& changes);
    void parallel(ThreadPool& pool, const State& state, const std::vector<int>& medoids,
                  std::vector<int>& bestObject, std::vector<double>& bestChange,
                  std::vector<double>& changes);
    void parallelSweep(ThreadPool& pool, const State& state, const std::vector<int>& medoids,
                       std::vector<int>& bestObject, std::vector<double>& bestChange,
                       std::vector<double>& changes);

    // Whether the sweep's k changes per object take a small enough part of
    // the memory the distances take.
    static bool sweepFits(int n, std::size_t k);

    // The share of object o (distance d to the candidate, d1 and d2 to its
    // nearest and second-nearest medoid, m the nearest position) in the
    // changes of one candidate. Entry m and the other entries receive
    // separate terms, so adding delta to every entry and restoring entry m
    // gives each entry exactly the additions of "for j != m: changes[j] +=
    // delta", and the loop vectorises.
    static void addShare(double* changes, int k, int m, double d, double d1, double d2) {
        changes[m] += (d2 < d ? d2 : d) - d1;
        if (d < d1) {
            const double delta = d - d1;
            const double kept = changes[m];
            for (int j = 0; j < k; ++j) {
                changes[j] += delta;
            }
            changes[m] = kept;
        }
    }

    // addShare for an object of weight w: each of its terms times w.
    static void addShare(double* changes, int k, int m, double d, double d1, double d2, double w) {
        changes[m] += w * ((d2 < d ? d2 : d) - d1);
        if (d < d1) {
            const double delta = w * (d - d1);
            const double kept = changes[m];
            for (int j = 0; j < k; ++j) {
                changes[j] += delta;
            }
            changes[m] = kept;
        }
    }

    // Adds the shares of all objects but `candidate`, in ascending order, to
    // the k entries of `changes`.
    static void candidateChanges(const RDistMatrix& dm, const State& state, int candidate,
                                 double* changes, int k);

private:
    void presetAll(const State& state, int k);
    void recordAll(const State& state, const std::vector<int>& medoids,
                   std::vector<int>& bestObject, std::vector<double>& bestChange,
                   std::vector<double>& changes) const;

    const RDistMatrix& dm_;
    RunMonitor* monitor_ = nullptr;
    std::vector<double> buffer_;
};

#endif
