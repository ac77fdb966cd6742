#ifndef TAVLIN_CLUSTERPAMSTATISTICS_H
#define TAVLIN_CLUSTERPAMSTATISTICS_H

#include <vector>

class ClusterPamDistances;
class ThreadPool;

// The clustering and the numbers cluster::pam reports for its medoids: each
// object's cluster (numbered in order of first appearance), per cluster its
// medoid, size, largest and mean distance to the medoid, diameter,
// separation and isolation (L- or L*-cluster), and the silhouette: each
// object's neighbour cluster and width, sorted within a cluster by width,
// the per-cluster and overall mean widths. Sums run in pam's order; the
// per-object work is shared out over threads, each object's by one.
class ClusterPamStatistics {
public:
    ClusterPamStatistics(const ClusterPamDistances& d, ThreadPool& pool);

    // `isMedoid` flags exactly k medoids; `largest` is the largest distance.
    // With `all` false only the clustering is computed.
    void compute(const std::vector<char>& isMedoid, int k, double largest, bool all);

    const std::vector<int>& clustering() const { return cluster_; }  // 1-based
    const std::vector<int>& medoids() const { return medoid_; }      // 1-based, per cluster
    // Column-major k x 5: size, max_diss, av_diss, diameter, separation.
    const std::vector<double>& info() const { return info_; }
    const std::vector<int>& isolation() const { return isolation_; }  // 0, 1 (L), 2 (L*)
    bool hasSilhouette() const { return !silhouette_.empty(); }
    // Column-major n x 4: cluster, neighbor, width, object (1-based).
    const std::vector<double>& silhouette() const { return silhouette_; }
    const std::vector<double>& clusterWidths() const { return clusterWidth_; }
    double averageWidth() const { return averageWidth_; }

private:
    void assign(const std::vector<char>& isMedoid, double far);
    void describe(double largest, double far);
    void silhouette(double far);

    const ClusterPamDistances& d_;
    ThreadPool& pool_;
    int n_;
    int k_ = 0;
    std::vector<int> nearestMedoid_;  // 0-based object
    std::vector<int> cluster_;
    std::vector<std::vector<int>> members_;  // 0-based, ascending
    std::vector<int> medoid_;
    std::vector<double> info_;
    std::vector<int> isolation_;
    std::vector<double> silhouette_;
    std::vector<double> clusterWidth_;
    double averageWidth_ = 0.0;
};

#endif
