#ifndef TAVLIN_FASTPAM_H
#define TAVLIN_FASTPAM_H

#include "PAM.h"

#include <vector>

class RDistMatrix;

// The FastPAM swap search. One pass over the objects per candidate gives the
// change of the total cost for replacing each of the k medoids; the best
// candidate per medoid position is recorded, and an iteration makes as many
// of these swaps as still pay off. While the search runs, each `assignment`
// entry packs the nearest medoid position (bits 0-14) and the second-nearest
// (bits 16-31); after each swap words and cached distances are updated
// incrementally. When the search returns, `assignment` holds plain positions.
//
// The search assumes k <= 32768, the largest number of positions a word holds.
class FastPAM : public PAM {
public:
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

private:
    // The operations above on a concrete distance matrix: Matrix is
    // DistMatrix (every read a virtual call) or RDistMatrix (reads inlined).
    template <class Matrix>
    double assignAll(const Matrix& dm, const std::vector<int>& medoids);
    template <class Matrix>
    double singleCost(const Matrix& dm, int candidate, int medoidPos) const;
    template <class Matrix>
    void allCosts(const Matrix& dm, int candidate, double* changes, int k) const;
    template <class Matrix>
    void swapIn(const Matrix& dm, std::vector<int>& medoids, int candidate, int medoidPos);
    template <class Matrix>
    int secondNearest(const Matrix& dm, int o, const std::vector<int>& medoids, int medoidPos,
                      double distance, int skip);

    // The scan over an RDistMatrix without id list, candidates taken in
    // blocks of BLOCK; gives exactly the values of the plain scan.
    void blockedScan(const RDistMatrix& dm, const std::vector<int>& medoids,
                     std::vector<int>& bestObject, std::vector<double>& bestChange,
                     std::vector<double>& changes);
    template <int BLOCK>
    void scanBlock(const RDistMatrix& dm, int first, double* block, int k) const;
    // The same scan in one sequential pass over the distances, each read
    // once for both objects of its pair; needs k entries per object.
    void sweepScan(const RDistMatrix& dm, const std::vector<int>& medoids,
                   std::vector<int>& bestObject, std::vector<double>& bestChange,
                   std::vector<double>& changes);

    // The view when distances can be read from storage directly (an
    // RDistMatrix without id list), else null.
    const RDistMatrix* plainView() const;

    // Iterations of scan and swaps from a complete assignment of total `cost`.
    double search(std::vector<int>& medoids, int maxiter, double cost);
    // Position of the next swap of this iteration, or -1 when it ends.
    int nextSwap(const std::vector<int>& medoids, const std::vector<int>& bestObject,
                 std::vector<double>& bestChange, double cost);
    bool isMedoid(const std::vector<int>& medoids, int o) const;
    bool assignmentIsComplete(int numMedoids) const;

    double acceptFactor;
    double fasttol;
    // Scratch of the scans: the changes of a block of candidates, or of all.
    std::vector<double> blockChanges;
};

#endif
