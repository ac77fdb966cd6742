#ifndef TAVLIN_CPP_FASTPAM_H
#define TAVLIN_CPP_FASTPAM_H

#include <Rcpp.h>

#include <string>

// One clustering from R: the list "cost", "medoids" (0-based) and
// "assignment" (1-based cluster numbers), with no attribute but its names.
SEXP cpp_fastpam(const Rcpp::NumericVector& rdist, int n, int k, int maxiter,
                 const std::string& init, double fasttol, int seed);

#endif
