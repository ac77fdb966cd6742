#ifndef TAVLIN_R_REFERENCE_H
#define TAVLIN_R_REFERENCE_H

#include <Rcpp.h>

#include <string>

// The reference routine: one clustering on one thread, on a copy of the
// distances, without interrupt polls (see ReferenceDriver.h). Frozen.
extern "C" SEXP _tavlin_cpp_fastpam(SEXP rdistSEXP, SEXP nSEXP, SEXP kSEXP, SEXP maxiterSEXP,
                                    SEXP initSEXP, SEXP fasttolSEXP, SEXP seedSEXP);

// One clustering from R: the list "cost", "medoids" (0-based) and
// "assignment" (1-based cluster numbers), with no attribute but its names.
SEXP cpp_fastpam(const Rcpp::NumericVector& rdist, int n, int k, int maxiter,
                 const std::string& init, double fasttol, int seed);

#endif
