#ifndef TAVLIN_CLUSTERSTATISTICS_H
#define TAVLIN_CLUSTERSTATISTICS_H

#include <vector>

class DistanceSource;
class ThreadPool;

// The statistics of a clustering around medoids, in one pass over every
// pair of objects: per cluster its size, the largest and the mean
// dissimilarity of its objects to its medoid, its diameter (the largest
// dissimilarity within it) and separation (the smallest to an object of
// another cluster); per object its silhouette width and neighbour cluster,
// with cluster::silhouette()'s definitions: a(i) is the mean dissimilarity
// of i to the other objects of its cluster, b(i) the smallest mean
// dissimilarity of i to the objects of another (non-empty) cluster, the
// neighbour, and s(i) = (b(i) - a(i)) / max(a(i), b(i)); 0 for an object
// alone in its cluster, and for a(i) = b(i) = 0.
//
// The pass reads the pairs tile by tile from a DistanceSource, on the
// pool's threads by ranges of objects, with scratch of O(k + tile) per
// thread and O(n) for the results: no n x n buffer. Each object's sums are
// taken over the other objects in ascending order, and the per-cluster
// figures over the objects in ascending order, so the results do not
// depend on the number of threads.
class ClusterStatistics {
public:
    // `clustering` holds the 0-based cluster (0 ... k-1) of every object,
    // `medoids` the 0-based object of every cluster; throws
    // std::invalid_argument when they do not fit each other or the source.
    ClusterStatistics(const DistanceSource& source, std::vector<int> clustering,
                      std::vector<int> medoids);

    // Case weights, one per object (not copied; null, the default: none).
    // With weights, every mean is a weighted one, as WeightedCluster's
    // silhouette defines it: W(c) is the summed weight of cluster c,
    // a(i) = sum of w(j) d(i, j) over the other objects j of i's cluster,
    // divided by W(c(i)) - 1 (i itself counts as one unit of its weight:
    // for whole weights these are the widths of the data with every object
    // repeated w times), b(i) the smallest sum of w(j) d(i, j) over another
    // cluster divided by its W, among the clusters of positive weight; s(i)
    // is 0 when W(c(i)) <= 1 (a cluster of at most one unit). A cluster's
    // mean dissimilarity to its medoid and its mean width are weighted by
    // the objects' weights. Sizes, largest dissimilarities, diameters and
    // separations stay over the objects.
    void setWeights(const double* weights) { weights_ = weights; }

    // Runs the pass; throws what the source throws, and Interrupted when the
    // pool's monitor asks the pass to stop.
    void compute(ThreadPool& pool);

    int clusters() const { return static_cast<int>(medoids_.size()); }

    // Per cluster. An empty cluster (possible when two medoids coincide) has
    // NaN statistics; separation is NaN when there is one cluster only.
    const std::vector<int>& sizes() const { return sizes_; }
    // Per cluster its summed weight (empty without weights).
    const std::vector<double>& weightSums() const { return weightSums_; }
    bool weighted() const { return weights_ != nullptr; }
    const std::vector<double>& maxDissimilarity() const { return maxDiss_; }
    const std::vector<double>& averageDissimilarity() const { return avDiss_; }
    const std::vector<double>& diameter() const { return diameter_; }
    const std::vector<double>& separation() const { return separation_; }
    // 2 for an L*-cluster (its diameter below its separation), 1 for an
    // L-cluster (each object's largest dissimilarity within it below its
    // smallest to another cluster), 0 otherwise, and with one cluster.
    const std::vector<int>& isolation() const { return isolation_; }
    // The mean silhouette width of the cluster's objects (NaN without widths).
    const std::vector<double>& averageWidth() const { return avgWidth_; }

    // Whether there are silhouette widths: between 2 and n - 1 non-empty
    // clusters, as cluster::silhouette() requires.
    bool hasWidths() const { return hasWidths_; }
    // Per object (empty without widths): the width and the neighbour
    // cluster (0-based; the lowest on a tie).
    const std::vector<double>& widths() const { return widths_; }
    const std::vector<int>& neighbors() const { return neighbors_; }
    // Per object: its dissimilarity to its medoid.
    const std::vector<double>& toMedoid() const { return toMedoid_; }

private:
    const DistanceSource& source_;
    std::vector<int> clustering_;
    std::vector<int> medoids_;

    const double* weights_ = nullptr;
    std::vector<int> sizes_;
    std::vector<double> weightSums_;
    std::vector<double> maxDiss_;
    std::vector<double> avDiss_;
    std::vector<double> diameter_;
    std::vector<double> separation_;
    std::vector<double> avgWidth_;
    std::vector<int> isolation_;
    bool hasWidths_ = false;
    std::vector<double> widths_;
    std::vector<int> neighbors_;
    std::vector<double> toMedoid_;
};

#endif
