// The .Call routine of the distinct rows of a data matrix: which rows repeat
// which, found by DistinctRows on the pool's threads, as the R layer's
// 1-based vectors. Everything here runs on R's main thread.

#include "r_distinct.h"

#include "DistinctRows.h"
#include "RunMonitor.h"
#include "ThreadPool.h"
#include "r_interrupt.h"
#include "r_scalars.h"

#include <Rcpp.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace {

Rcpp::IntegerVector oneBased(const std::vector<int>& v) {
    Rcpp::IntegerVector out(Rcpp::no_init(static_cast<R_xlen_t>(v.size())));
    for (std::size_t i = 0; i < v.size(); ++i) {
        out[static_cast<R_xlen_t>(i)] = v[i] + 1;
    }
    return out;
}

}  // namespace

Rcpp::List distinctRowsList(const double* x, int rows, int columns, SEXP threads) {
    const int nthreads = tavlin_r::scalarInt(threads, "threads");
    if (nthreads < 1) {
        throw std::invalid_argument("`threads` must be at least 1.");
    }
    DistinctRows distinct(x, rows, columns);
    tavlin_r::RStopCheck stop;
    RunMonitor monitor(stop.test(), RunMonitor::TraceSink());
    try {
        ThreadPool pool(nthreads, &monitor);
        distinct.compute(pool);
    } catch (const Interrupted&) {
        stop.raise();
    }
    const std::vector<int>& counts = distinct.counts();
    return Rcpp::List::create(
        Rcpp::Named("group") = oneBased(distinct.group()),
        Rcpp::Named("first") = oneBased(distinct.first()),
        Rcpp::Named("counts") = Rcpp::IntegerVector(counts.begin(), counts.end()));
}

// The distinct rows of `x`, a double matrix, read in place.
extern "C" SEXP _tavlin_r_distinct_rows(SEXP x, SEXP threads) {
    BEGIN_RCPP
    if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) {
        throw std::invalid_argument("`x` must be a double matrix.");
    }
    return distinctRowsList(REAL(x), Rf_nrows(x), Rf_ncols(x), threads);
    END_RCPP
}
