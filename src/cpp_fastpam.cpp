/*
 * Hands the clustering run a pointer into R's vector and copies its result into a named R list.
 */
#include "cpp_fastpam.h"

#include "ClusteringDriver.h"

SEXP cpp_fastpam(const Rcpp::NumericVector& rdist, int n, int k, int maxiter,
                 const std::string& init, double fasttol, int seed) {
    const ClusteringResult result = runClustering(
        rdist.begin(), static_cast<std::size_t>(rdist.size()), n, k, maxiter, init, fasttol, seed);

    Rcpp::List out(3);
    // Storing each vector in out at once keeps it from R's garbage collector during later
    // allocations.
    out[0] = Rcpp::NumericVector::create(result.cost);
    out[1] = Rcpp::IntegerVector(result.medoids.begin(), result.medoids.end());
    out[2] = Rcpp::IntegerVector(result.assignment.begin(), result.assignment.end());
    out.attr("names") = Rcpp::CharacterVector::create("cost", "medoids", "assignment");
    return out;
}
