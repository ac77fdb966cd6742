#ifndef TAVLIN_PAM_H
#define TAVLIN_PAM_H

#include "DistMatrix.h"
#include "PAMInitializer.h"

#include <memory>
#include <vector>

// The k-medoids search object: holds the search state for one clustering of
// n objects, asks the initializer for the starting medoids, runs the swap
// search and hands out the results. PAM itself runs the classic swap search:
// each pass makes the single best (object, medoid position) swap and assigns
// all objects again.
//
// Calling order: construct; run() once; read the accessors; destroy.
class PAM {
public:
    // A null `initializer` makes PAM create (and own) a BUILD over `dist`;
    // one passed in stays the caller's. An empty `ids` numbers the objects
    // 0 ... n-1 in the output of getResults().
    PAM(int n, DistMatrix* dist, PAMInitializer* initializer, int k, int maxiter,
        const std::vector<int>& ids);
    virtual ~PAM();

    PAM(const PAM&) = delete;
    PAM& operator=(const PAM&) = delete;

    // Chooses the starting medoids, prepares the per-object state and runs
    // the search; returns the total cost.
    virtual double run();

    // 1-based cluster number of each object in `ids` order; 0 while unassigned.
    virtual std::vector<int> getResults() const;
    virtual std::vector<int> getMedoids() const;
    virtual std::vector<int> getAssignement() const;

    // The swap search on `medoids`, changed in place; returns the total cost.
    virtual double run(std::vector<int>& medoids, int maxiter);

    // Assigns every object to its nearest medoid; returns the total cost, or
    // 0.0 when an object has no medoid at a distance below DBL_MAX.
    virtual double assignToNearestCluster(const std::vector<int>& medoids);

    // Change of the summed distances of all objects other than `candidate`
    // if the medoid at `medoidPos` were replaced by `candidate`.
    virtual double computeReassignmentCost(int candidate, int medoidPos);

    double getDistance(int i, int j) const { return dist->getDistance(i, j); }

protected:
    int n;
    DistMatrix* dist;
    PAMInitializer* initializer;
    int k;
    int maxiter;
    std::vector<int> ids;
    std::vector<int> assignment;
    std::vector<double> nearestDist;
    std::vector<double> secondDist;
    std::vector<int> medoids;

private:
    std::unique_ptr<PAMInitializer> ownInitializer;  // set only when PAM made it
};

#endif
