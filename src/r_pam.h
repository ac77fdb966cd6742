#ifndef TAVLIN_R_PAM_H
#define TAVLIN_R_PAM_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "Engine.h"

#include <vector>

class RunMonitor;

// The .Call routines of pam() (see r_pam.cpp).
extern "C" {
SEXP _tavlin_cpp_pam(SEXP x, SEXP n, SEXP k, SEXP fromData, SEXP allStats, SEXP medoids,
                     SEXP doSwap, SEXP variant, SEXP keepDiss, SEXP valmd, SEXP jtmd, SEXP metric,
                     SEXP threads);
SEXP _tavlin_cpp_any_na(SEXP x);
}

// fastpam()'s search with `swap = "pam"` from BUILD or given medoids: pam's
// BUILD and original swaps, in pam's order of operations, as an engine
// result (see r_pam.cpp). Throws Interrupted when the monitor says so.
EngineResult runClusterPamSearch(const double* rdist, int n, int k, const std::vector<int>& given,
                                 bool doSwap, int maxiter, int threads, RunMonitor* monitor);

// The 0-based starting medoids of that search from NULL or an integer
// vector of k distinct 1-based object numbers (empty for NULL).
std::vector<int> clusterPamMedoids(SEXP medoids, int n, int k);

#endif
