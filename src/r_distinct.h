#ifndef TAVLIN_R_DISTINCT_H
#define TAVLIN_R_DISTINCT_H

#define R_NO_REMAP
#include <Rinternals.h>

// The .Call routine of the distinct rows of a data matrix (see
// r_distinct.cpp); Gower's coded tables have theirs in r_gower.cpp.
extern "C" {
SEXP _tavlin_r_distinct_rows(SEXP x, SEXP threads);
}

#ifdef __cplusplus
#include <Rcpp.h>
// The distinct rows of a column-major table of `rows` x `columns` doubles
// on `threads` threads, with R's interrupts: list(group (per row, 1-based),
// first (per group, its first row, 1-based), counts (per group)).
Rcpp::List distinctRowsList(const double* x, int rows, int columns, SEXP threads);
#endif

#endif
