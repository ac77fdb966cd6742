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
SEXP _tavlin_r_gower_assigned(SEXP centres, SEXP points, SEXP which, SEXP description,
                              SEXP threads, SEXP pointsName);
}

#ifdef __cplusplus
#include <functional>
class Dissimilarity;
namespace tavlin_r {
// Runs f on the dissimilarity rule of `source`, an R list (kind, ...) that
// describes the data; an undefined pair met in f becomes an error naming the
// rows of `x`.
void withGowerSource(SEXP source, const std::function<void(const Dissimilarity&)>& f);
}  // namespace tavlin_r
#endif

#endif
