#ifndef TAVLIN_FASTPAM_H
#define TAVLIN_FASTPAM_H

#include "PAM.h"

#include <memory>
#include <vector>

class RDistMatrix;
class SwapScan;
class ThreadPool;

// The FastPAM swap search. One pass over the objects per candidate gives the
// change of the total cost for replacing each of the k medoids; the best
// candidate per medoid position is recorded, and an iteration makes as many
// of these swaps as still pay off. While the search runs, each `assignment`
// entry packs the nearest medoid position (bits 0-14) and the second-nearest
// (bits 16-31); after each swap words and cached distances are updated
// incrementally. When the search returns, `assignment` holds plain positions.
//
// By default everything runs on the calling thread. With a thread pool the
// scan, the assignment pass, the swap update and the recomputation of a
// swap's change run on its threads, each object's and candidate's arithmetic
// unchanged and every reduction taken in object order, so that the result
// is the same for every number of threads; the pool's monitor is polled
// between the passes and their chunks.
//
// The search assumes k <= MAX_MEDOIDS (Limits.h), the positions a word holds
// (AssignmentWord.h).
class FastPAM : public PAM {
public:
    // What the last run() did.
    struct Report {
        double initialCost = 0.0;  // the total of the starting medoids
        int iterations = 0;
        int swaps = 0;
        int resumes = 0;  // searches resumed from the recomputed cost
        bool converged = false;  // the last search ended for want of a swap
    };

    FastPAM(int n, DistMatrix* dist, PAMInitializer* initializer, int k, int maxiter,
            double fasttol, const std::vector<int>& ids);
    ~FastPAM() override;

    double run() override;
    double run(std::vector<int>& medoids, int maxiter) override;
    double assignToNearestCluster(const std::vector<int>& medoids) override;
    double computeReassignmentCost(int candidate, int medoidPos) override;

    // Adds, for every object other than `candidate`, its share of the change
    // to the entry of each medoid position in `changes`.
    virtual void computeReassignmentCost(int candidate, std::vector<double>& changes);

    // The scan of one iteration: per position, the best candidate and its change.
    void findBestSwaps(const std::vector<int>& medoids, std::vector<int>& bestObject,
                       std::vector<double>& bestChange, std::vector<double>& changes);

    // Replaces the medoid at `medoidPos` by `candidate` and updates every
    // object's word and cached distances.
    void updateAssignment(std::vector<int>& medoids, int candidate, int medoidPos);

    // The new second-nearest position of object `o`, starting from the new
    // medoid at `medoidPos` at distance `distance` and skipping `skip`.
    int updateSecondNearest(int o, const std::vector<int>& medoids, int medoidPos,
                            double distance, int skip);

    // Lowest index of the smallest entry below DBL_MAX; -1 if there is none.
    static int argmin(const std::vector<double>& values);

    // Runs the passes on `pool` and polls its monitor; null (the default)
    // runs everything on the calling thread without polling.
    void setPool(ThreadPool* pool);
    // With `swap` false, run() assigns the objects to the starting medoids
    // and makes no swap. `resumes` bounds how often a search that the carried
    // cost ended (it fell below zero, or drifted from the recomputed cost by
    // far more than rounding) is resumed from the recomputed cost; 0, the
    // default, never resumes.
    void setSearch(bool swap, int resumes);
    // With `classic`, run() searches as classic PAM does, with this class's
    // one-pass scan of all positions: the medoids kept in ascending order of
    // their objects, each pass makes the single best swap (the lowest
    // candidate, then the lowest position, among equal changes) and assigns
    // every object again; a swap that raised the total would be undone and
    // end the search.
    void setClassic(bool classic);
    // Case weights, one per object (not copied; null, the default: every
    // object counts once, with the unweighted arithmetic). Each object's
    // share in every cost and change is its own share times its weight.
    void setWeights(const double* weights);
    const Report& report() const { return report_; }
    // The sum of every object's (weighted) distance to its medoid, in object order.
    double recomputedCost() const;

private:
    // The operations above on a concrete distance matrix: Matrix is
    // DistMatrix (every read a virtual call) or RDistMatrix (reads inlined).
    template <class Matrix>
    double assignAll(const Matrix& dm, const std::vector<int>& medoids);
    template <class Matrix>
    bool assignOne(const Matrix& dm, const std::vector<int>& medoids, int i);
    template <class Matrix>
    double singleCost(const Matrix& dm, int candidate, int medoidPos) const;
    template <class Matrix>
    void allCosts(const Matrix& dm, int candidate, double* changes, int k) const;
    template <class Matrix>
    void swapIn(const Matrix& dm, std::vector<int>& medoids, int candidate, int medoidPos);
    void swapCandidate(std::vector<int>& medoids, int candidate, int medoidPos);
    template <class Matrix>
    void swapObject(const Matrix& dm, const std::vector<int>& medoids, int medoidPos, int o,
                    double d);
    template <class Matrix>
    int secondNearest(const Matrix& dm, int o, const std::vector<int>& medoids, int medoidPos,
                      double distance, int skip);

    // The passes over all objects on the pool's threads.
    double parallelAssign(const RDistMatrix& dm, const std::vector<int>& medoids);
    double parallelCost(const RDistMatrix& dm, int candidate, int medoidPos);
    void parallelSwap(const RDistMatrix& dm, std::vector<int>& medoids, int candidate,
                      int medoidPos);
    bool parallelPays() const;

    // The view when distances can be read from storage directly (an
    // RDistMatrix without id list), else null.
    const RDistMatrix* plainView() const;

    // Iterations of scan and swaps from a complete assignment of total
    // `cost`, at most `maxiter` of them (0: no limit).
    double search(std::vector<int>& medoids, int maxiter, double cost);
    double classicSearch(std::vector<int>& medoids, int maxiter, double cost);
    void traceIteration(int swaps, double cost) const;
    // Position of the next swap of this iteration, or -1 when it ends.
    int nextSwap(const std::vector<int>& medoids, const std::vector<int>& bestObject,
                 std::vector<double>& bestChange, double cost);
    bool assignmentIsComplete(int numMedoids) const;
    void poll() const;
    // What object h adds to the total as a member of its cluster.
    double ownCost(int h) const {
        return weights_ != nullptr ? weights_[h] * nearestDist[h] : nearestDist[h];
    }

    double acceptFactor;
    double fasttol;
    ThreadPool* pool_ = nullptr;
    const double* weights_ = nullptr;
    bool swap_ = true;
    bool classic_ = false;
    int resumes_ = 0;
    Report report_;
    std::unique_ptr<SwapScan> scan_;
    // Per-object terms of a parallel recomputation, summed in object order.
    std::vector<double> terms_;
};

#endif
