#ifndef TAVLIN_R_ENGINE_H
#define TAVLIN_R_ENGINE_H

#define R_NO_REMAP
#include <Rinternals.h>

// The .Call routines for large runs (see r_engine.cpp) and fastpam()'s
// (r_fastpam.cpp).
extern "C" {
SEXP _tavlin_cpp_engine(SEXP rdist, SEXP n, SEXP k, SEXP maxiter, SEXP init, SEXP fasttol,
                        SEXP seed, SEXP medoids, SEXP doSwap, SEXP threads, SEXP trace, SEXP what,
                        SEXP swap, SEXP checked, SEXP weights, SEXP store,
                        SEXP source);
SEXP _tavlin_cpp_fastpam_fit(SEXP rdist, SEXP n, SEXP k, SEXP maxiter, SEXP init, SEXP fasttol,
                             SEXP seeds, SEXP medoids, SEXP doSwap, SEXP swap, SEXP threads,
                             SEXP trace, SEXP what, SEXP labels, SEXP named, SEXP clusterOnly);
SEXP _tavlin_cpp_fastpam_dist(SEXP x, SEXP k, SEXP seed, SEXP threads, SEXP below,
                              SEXP call);
SEXP _tavlin_cpp_condense(SEXP x, SEXP what);
SEXP _tavlin_cpp_cores();
SEXP _tavlin_cpp_draw_seed();
SEXP _tavlin_cpp_core_settings(SEXP variables, SEXP options);
SEXP _tavlin_cpp_core_settings_same(SEXP key, SEXP variables, SEXP options);
SEXP _tavlin_cpp_limits();
}

#ifdef __cplusplus
#include "RunMonitor.h"

#include <string>
#include <vector>
namespace tavlin_r {
// A trace line on R's console, flushed.
void printLine(const std::string& line);
// The engine's 0-based starting medoids from NULL (none: empty) or an
// integer vector of 1-based ones; the engine checks the numbers.
std::vector<int> startingMedoids(SEXP medoids, int k);
// The sink of a run's trace lines: none for FALSE, the console for TRUE, and
// for an R function that function, called with each line on R's main thread.
RunMonitor::TraceSink traceSink(SEXP trace);
// sample.int(.Machine$integer.max, 1L): R's draw of a seed (_tavlin_cpp_draw_seed).
int drawSeed();
}  // namespace tavlin_r
#endif

#endif
