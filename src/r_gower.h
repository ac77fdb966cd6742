#ifndef TAVLIN_R_GOWER_H
#define TAVLIN_R_GOWER_H

#define R_NO_REMAP
#include <Rinternals.h>

// The .Call routines of Gower's dissimilarity (see r_gower.cpp).
extern "C" {
SEXP _tavlin_r_gower_missing(SEXP columns, SEXP description);
SEXP _tavlin_r_gower_dist(SEXP columns, SEXP description, SEXP threads, SEXP attrs, SEXP strict);
SEXP _tavlin_r_gower_distinct(SEXP columns, SEXP description, SEXP threads);
SEXP _tavlin_r_gower_stats(SEXP columns, SEXP description, SEXP clustering, SEXP medoids,
                           SEXP threads, SEXP weights);
SEXP _tavlin_r_gower_nearest(SEXP centres, SEXP points, SEXP description, SEXP threads,
                             SEXP pointsName);
SEXP _tavlin_r_gower_nearest_total(SEXP centres, SEXP points, SEXP description, SEXP threads,
                                   SEXP pointsName);
}

#endif
