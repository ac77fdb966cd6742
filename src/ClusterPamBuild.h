#ifndef TAVLIN_CLUSTERPAMBUILD_H
#define TAVLIN_CLUSTERPAMBUILD_H

#include <vector>

class ClusterPamDistances;
class ThreadPool;

// The first phase of cluster::pam: the k starting medoids, chosen greedily
// (BUILD) or given, and every object's distance to its nearest medoid.
//
// BUILD adds, k times, the non-medoid whose gain (the sum over all objects
// of how much nearer it is than their nearest medoid so far, in object
// order) is largest; of equal gains the last object wins, as pam's `<=`
// has it. Each candidate's gain is summed by one thread in object order and
// the choice is made from the sums alone, so it does not depend on the
// number of threads; after the first step only the candidates whose
// previous gain still reaches the best are summed again (see build()).
class ClusterPamBuild {
public:
    ClusterPamBuild(const ClusterPamDistances& d, ThreadPool& pool);

    // BUILD from no medoid. `far` is larger than every distance.
    void build(int k, double far);
    // The given medoids (0-based, distinct).
    void given(const std::vector<int>& medoids, double far);

    // Whether each object is a medoid.
    const std::vector<char>& isMedoid() const { return isMedoid_; }
    // Each object's distance to its nearest medoid.
    const std::vector<double>& nearest() const { return nearest_; }
    // The medoids in the order BUILD chose them (or as given).
    const std::vector<int>& order() const { return order_; }
    // The sum of nearest(), in object order.
    double total() const;

private:
    void add(int medoid);
    // The gains of the candidates list[begin, end) into gain_.
    void gains(const std::vector<int>& list, std::size_t begin, std::size_t end);

    const ClusterPamDistances& d_;
    ThreadPool& pool_;
    std::vector<char> isMedoid_;
    std::vector<double> nearest_;
    std::vector<int> order_;
    std::vector<double> gain_;  // per object, its last summed gain
};

#endif
