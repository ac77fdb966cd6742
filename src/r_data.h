#ifndef TAVLIN_R_DATA_H
#define TAVLIN_R_DATA_H

#define R_NO_REMAP
#include <Rinternals.h>

// The .Call routines on data and on clusterings (see r_data.cpp).
extern "C" {
SEXP _tavlin_cpp_data_dist(SEXP x, SEXP metric, SEXP p, SEXP threads, SEXP labels);
SEXP _tavlin_cpp_stats_dist(SEXP rdist, SEXP clustering, SEXP medoids, SEXP threads,
                            SEXP weights);
SEXP _tavlin_cpp_stats_data(SEXP x, SEXP metric, SEXP p, SEXP clustering, SEXP medoids,
                            SEXP threads, SEXP weights);
SEXP _tavlin_cpp_nearest(SEXP centres, SEXP points, SEXP metric, SEXP p, SEXP threads);
SEXP _tavlin_cpp_nearest_total(SEXP centres, SEXP points, SEXP metric, SEXP p, SEXP threads);
SEXP _tavlin_cpp_assigned(SEXP centres, SEXP points, SEXP which, SEXP metric, SEXP p,
                          SEXP threads);
SEXP _tavlin_cpp_block_sums(SEXP distance, SEXP offset);
SEXP _tavlin_cpp_cluster_block_sums(SEXP distance, SEXP cluster, SEXP k, SEXP offset);
}

#ifdef __cplusplus
#include <Rcpp.h>

#include <vector>

class ClusterStatistics;
class DistanceSource;
// The cluster statistics of a clustering (1-based clusters and medoids) over
// any source of dissimilarities, as the list the R layer reads.
Rcpp::List runStatistics(const DistanceSource& source, SEXP clustering, SEXP medoids, SEXP weights,
                         SEXP threads);
// Runs the pass of `stats` over n objects on `threads` threads with R's
// interrupts; when memory runs out, an error naming n and k.
void computeStatistics(ClusterStatistics& stats, int n, int threads);
// cluster::pam()'s isolation, clusinfo and silinfo (NULL without widths)
// from the computed statistics of a clustering: `clustering` holds the
// 1-based cluster of every object, `labels` (a character vector) their
// labels, the row names of the widths.
Rcpp::List pamComponents(const ClusterStatistics& stats, const std::vector<int>& clustering,
                         SEXP labels);
#endif

#ifdef __cplusplus
#include <functional>
class Dissimilarity;
namespace tavlin_r {
// Runs f on the dissimilarity rule of `source`, an R list (kind, ...) that
// describes the data; an undefined pair met in f becomes an error naming the
// rows of `x`.
void withDataSource(SEXP source, const std::function<void(const Dissimilarity&)>& f);
}  // namespace tavlin_r
#endif

#endif
