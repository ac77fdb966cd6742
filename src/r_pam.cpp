// The .Call routine of tavlin::pam(): cluster::pam's clustering on R's
// distances or data, on several threads, interruptible; and the same search
// for fastpam(swap = "pam"), whose result fastpam()'s routine builds. R's
// values are read and the result built here, on R's main thread; the worker
// threads only ever run the algorithm classes.

#include "ClusterPamBuild.h"
#include "ClusterPamDistances.h"
#include "ClusterPamStatistics.h"
#include "ClusterPamSwap.h"
#include "Engine.h"
#include "RunMonitor.h"
#include "ThreadPool.h"
#include "r_interrupt.h"
#include "r_pam.h"
#include "r_scalars.h"

#include <Rcpp.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tavlin_r::scalarFlag;
using tavlin_r::scalarInt;

// Runs of fewer than 1000 objects were faster on the calling thread alone
// than with a pool (whose every pass wakes and waits for all its threads)
// on a busy 15-core machine.
int usefulThreads(int requested, int n) {
    if (n < 1000) {
        return 1;
    }
    return std::max(1, std::min(requested, n / 64));
}

// The search keeps all n x n distances, 8 n^2 bytes.
std::string memoryMessage(int n) {
    const double gb = 8.0 * n * static_cast<double>(n) / 1e9;
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", gb);
    return "not enough memory for the " + std::to_string(n) + " x " + std::to_string(n) +
           " distances pam()'s search keeps (" + size + " GB).";
}

}  // namespace

// `x` is the double data matrix (fromData) or the double vector of
// dissimilarities in `dist` order. `medoids` is NULL or the 1-based starting
// medoids; `variant` pam's `pamonce` 0 ... 6; `metric` 1 (euclidean) or 2
// (manhattan); `valmd` and `jtmd` pam's missing-value marks per column.
// Returns 1L when some pair of objects shares no present variable, else
// list(clu, med, silinf, obj, isol, clusinf, avsil, ttsil[, dys]) as pam's
// own routine names them, `dys` in `dist` order.
namespace {

// The 0-based starting medoids of an integer vector of k distinct 1-based
// object numbers (empty for NULL); `shape` and `values` are the errors for
// a vector of another type or length and for a bad or repeated number.
std::vector<int> givenMedoids(SEXP medoids, int n, int k, const char* shape, const char* values) {
    std::vector<int> given;
    if (Rf_isNull(medoids)) {
        return given;
    }
    if (TYPEOF(medoids) != INTSXP || XLENGTH(medoids) != k) {
        throw std::invalid_argument(shape);
    }
    std::vector<char> seen(static_cast<std::size_t>(n), 0);
    const int* m = INTEGER(medoids);
    for (int c = 0; c < k; ++c) {
        if (m[c] == NA_INTEGER || m[c] < 1 || m[c] > n || seen[m[c] - 1]) {
            throw std::invalid_argument(values);
        }
        seen[m[c] - 1] = 1;
        given.push_back(m[c] - 1);
    }
    return given;
}

}  // namespace

extern "C" SEXP _tavlin_cpp_pam(SEXP x, SEXP nSEXP, SEXP kSEXP, SEXP fromDataSEXP,
                                SEXP allStatsSEXP, SEXP medoidsSEXP, SEXP doSwapSEXP,
                                SEXP variantSEXP, SEXP keepDissSEXP, SEXP valmdSEXP,
                                SEXP jtmdSEXP, SEXP metricSEXP, SEXP threadsSEXP) {
    BEGIN_RCPP
    const int n = scalarInt(nSEXP, "n");
    const int k = scalarInt(kSEXP, "k");
    const bool fromData = scalarFlag(fromDataSEXP, "fromData");
    const bool allStats = scalarFlag(allStatsSEXP, "allStats");
    const bool doSwap = scalarFlag(doSwapSEXP, "do.swap");
    const int variant = scalarInt(variantSEXP, "variant");
    const bool keepDiss = scalarFlag(keepDissSEXP, "keep.diss");
    const int threads = scalarInt(threadsSEXP, "threads");
    if (n < 2 || k < 1 || k >= n) {
        throw std::invalid_argument("`k` must be in 1 ... n - 1 and n at least 2.");
    }
    if (variant < 0 || variant > 6) {
        throw std::invalid_argument("`pamonce` must be one of 0, 1, ..., 6, not " +
                                    std::to_string(variant) + ".");
    }
    if (TYPEOF(x) != REALSXP) {
        throw std::invalid_argument("`x` must be stored as double.");
    }
    const bool medoidsGiven = !Rf_isNull(medoidsSEXP);
    const std::vector<int> given =
        givenMedoids(medoidsSEXP, n, k, "Invalid 'medoids'", "Invalid 'medoids'");

    tavlin_r::RStopCheck stop;
    RunMonitor monitor(stop.test(), RunMonitor::TraceSink());
    try {
        ThreadPool pool(usefulThreads(threads, n), &monitor);
        bool complete = true;
        ClusterPamDistances d = [&]() {
            if (fromData) {
                SEXP dims = Rf_getAttrib(x, R_DimSymbol);
                if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2 || INTEGER(dims)[0] != n) {
                    throw std::invalid_argument("`x` must be an n-row matrix.");
                }
                const int p = INTEGER(dims)[1];
                if (TYPEOF(valmdSEXP) != REALSXP || TYPEOF(jtmdSEXP) != INTSXP ||
                    XLENGTH(jtmdSEXP) != p) {
                    throw std::invalid_argument("the missing-value marks do not fit `x`.");
                }
                const double* valmd = REAL(valmdSEXP);
                std::vector<double> marks(p, 0.0);
                const int* jtmd = INTEGER(jtmdSEXP);
                for (int j = 0; j < p; ++j) {
                    if (jtmd[j] < 0) {
                        if (XLENGTH(valmdSEXP) != p) {
                            throw std::invalid_argument("the missing-value marks do not fit `x`.");
                        }
                        marks[j] = valmd[j];
                    }
                }
                const int metric = scalarInt(metricSEXP, "metric");
                return ClusterPamDistances::fromData(REAL(x), n, p, metric == 1, jtmd, marks.data(), pool,
                                              complete);
            }
            const double half = static_cast<double>(n) * (n - 1) / 2;
            if (static_cast<double>(XLENGTH(x)) != half) {
                throw std::invalid_argument("`x` must hold n(n-1)/2 dissimilarities.");
            }
            return ClusterPamDistances::fromDist(REAL(x), n, pool);
        }();
        if (!complete) {
            return Rf_ScalarInteger(1);
        }
        const double largest = d.largest(pool);
        const double far = largest * 1.1 + 1.;

        ClusterPamBuild build(d, pool);
        if (medoidsGiven) {
            build.given(given, far);
        } else {
            build.build(k, far);
        }
        std::vector<char> isMedoid = build.isMedoid();
        const double sky = build.total();
        double objective[2] = {sky / n, sky / n};
        if (doSwap && (k > 1 || medoidsGiven)) {
            ClusterPamSwap swap(d, pool, variant, far);
            swap.run(isMedoid, sky);
            objective[1] = swap.total() / n;
        }

        ClusterPamStatistics stats(d, pool);
        stats.compute(isMedoid, k, largest, allStats);

        const bool silhouette = allStats && stats.hasSilhouette();
        Rcpp::List out(keepDiss ? 9 : 8);
        Rcpp::CharacterVector names(out.size());
        names[0] = "clu";
        out[0] = Rcpp::IntegerVector(stats.clustering().begin(), stats.clustering().end());
        names[1] = "med";
        names[2] = "silinf";
        names[3] = "obj";
        out[3] = Rcpp::NumericVector(objective, objective + 2);
        names[4] = "isol";
        names[5] = "clusinf";
        names[6] = "avsil";
        names[7] = "ttsil";
        if (allStats) {
            out[1] = Rcpp::IntegerVector(stats.medoids().begin(), stats.medoids().end());
            out[4] = Rcpp::IntegerVector(stats.isolation().begin(), stats.isolation().end());
            Rcpp::NumericMatrix info(k, 5);
            std::copy(stats.info().begin(), stats.info().end(), info.begin());
            out[5] = info;
            if (silhouette) {
                Rcpp::NumericMatrix sil(n, 4);
                std::copy(stats.silhouette().begin(), stats.silhouette().end(), sil.begin());
                out[2] = sil;
                out[6] = Rcpp::NumericVector(stats.clusterWidths().begin(),
                                             stats.clusterWidths().end());
                out[7] = stats.averageWidth();
            }
        }
        if (keepDiss) {
            names[8] = "dys";
            if (fromData) {
                Rcpp::NumericVector dys(Rcpp::no_init(static_cast<R_xlen_t>(n) * (n - 1) / 2));
                d.toDist(dys.begin());
                out[8] = dys;
            }
        }
        out.attr("names") = names;
        return out;
    } catch (const Interrupted&) {
        // Everything of the run is freed by now; R goes on with what it
        // raised (an interrupt, a time limit's error).
        stop.raise();
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(memoryMessage(n));
    }
    END_RCPP
}

// fastpam()'s search with `swap = "pam"`: pam's BUILD (or the given 0-based
// `given` medoids) and its original swaps on the n(n-1)/2 doubles `rdist`
// in `dist` order, at most `maxiter` passes (below 0: no limit). The
// result's total is pam's carried total, its medoids are in object order
// and its assignment is the 1-based position in them of each object's
// medoid, as pam assigns it (the first nearest medoid in object order).
EngineResult runClusterPamSearch(const double* rdist, int n, int k, const std::vector<int>& given,
                                 bool doSwap, int maxiter, int threads, RunMonitor* monitor) {
    try {
        ThreadPool pool(usefulThreads(threads, n), monitor);
        const ClusterPamDistances d = ClusterPamDistances::fromDist(rdist, n, pool);
        const double largest = d.largest(pool);
        const double far = largest * 1.1 + 1.;
        ClusterPamBuild build(d, pool);
        if (given.empty()) {
            build.build(k, far);
        } else {
            build.given(given, far);
        }
        std::vector<char> isMedoid = build.isMedoid();
        EngineResult result;
        result.initialCost = build.total();
        if (monitor->tracing()) {
            char line[120];
            std::snprintf(line, sizeof line, "start: %d medoids, cost %.10g, %.2f s", k,
                          result.initialCost, monitor->elapsed());
            monitor->trace(line);
        }
        result.total = result.initialCost;
        result.converged = true;
        if (doSwap && (k > 1 || !given.empty()) && k < n) {
            ClusterPamSwap swap(d, pool, 0, far);
            swap.setMaxPasses(maxiter);
            swap.run(isMedoid, result.initialCost);
            result.total = swap.total();
            result.iterations = swap.passes();
            result.swaps = swap.swaps();
            result.converged = swap.converged();
        }
        result.cost = result.total;
        ClusterPamStatistics stats(d, pool);
        stats.compute(isMedoid, k, largest, false);
        // Medoids in object order; each object's cluster as pam assigns it.
        std::vector<int> position(n, 0);
        for (int i = 0, c = 0; i < n; ++i) {
            if (isMedoid[i]) {
                result.medoids.push_back(i);
                position[i] = ++c;
            }
        }
        // pam numbers clusters by first appearance; map each number to the
        // position of its medoid.
        const std::vector<int>& clustering = stats.clustering();
        std::vector<int> positionOf(k + 1, 0);
        for (int i = 0; i < n; ++i) {
            if (isMedoid[i]) {
                positionOf[clustering[i]] = position[i];
            }
        }
        result.assignment.resize(n);
        for (int i = 0; i < n; ++i) {
            result.assignment[i] = positionOf[clustering[i]];
        }
        return result;
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(memoryMessage(n));
    }
}

std::vector<int> clusterPamMedoids(SEXP medoids, int n, int k) {
    return givenMedoids(medoids, n, k, "`medoids` must be k integers.",
                        "`medoids` must be k distinct objects.");
}

// Whether the double, integer or logical vector `x` holds an NA (or NaN);
// NA for any other type.
extern "C" SEXP _tavlin_cpp_any_na(SEXP x) {
    const R_xlen_t count = XLENGTH(x);
    switch (TYPEOF(x)) {
    case REALSXP: {
        const double* v = REAL(x);
        for (R_xlen_t i = 0; i < count; ++i) {
            if (v[i] != v[i]) {  // NA or NaN
                return Rf_ScalarLogical(TRUE);
            }
        }
        return Rf_ScalarLogical(FALSE);
    }
    case INTSXP:
    case LGLSXP: {
        const int* v = TYPEOF(x) == INTSXP ? INTEGER(x) : LOGICAL(x);
        for (R_xlen_t i = 0; i < count; ++i) {
            if (v[i] == NA_INTEGER) {
                return Rf_ScalarLogical(TRUE);
            }
        }
        return Rf_ScalarLogical(FALSE);
    }
    default:
        return Rf_ScalarLogical(NA_LOGICAL);
    }
}
