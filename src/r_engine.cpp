// The .Call routines for large runs: the engine on R's own vector of
// distances, on several threads, with R's interrupts and a trace; the
// condensing of a full dissimilarity matrix; the cores the process may use
// and the native limits.
// Everything here runs on R's main thread; the worker threads never see R.

#include "r_engine.h"

#include "Engine.h"
#include "Limits.h"
#include "RunMonitor.h"
#include "r_interrupt.h"
#include "r_scalars.h"

#include <Rcpp.h>
#include <R_ext/Utils.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

using tavlin_r::scalarFlag;
using tavlin_r::scalarInt;
using tavlin_r::scalarReal;
using tavlin_r::scalarString;

void printLine(const std::string& line) {
    Rprintf("%s\n", line.c_str());
    R_FlushConsole();
}

}  // namespace

// The list "cost" (carried), "total" (recomputed), "initial", "medoids"
// (0-based), "assignment" (1-based), "iterations", "swaps", "resumes",
// "converged". `rdist` must be a double vector; it is read in place, and so
// is `weights`, NULL or a double vector of n case weights.
// `medoids` is NULL or an integer vector of 1-based starting medoids;
// `swap` "fastpam" or "pam" (classic PAM's one best swap per pass).
extern "C" SEXP _tavlin_cpp_engine(SEXP rdist, SEXP n, SEXP k, SEXP maxiter, SEXP init,
                                   SEXP fasttol, SEXP seed, SEXP medoids, SEXP doSwap,
                                   SEXP threads, SEXP trace, SEXP what, SEXP swap,
                                   SEXP checked, SEXP weights) {
    BEGIN_RCPP
    EngineRequest request;
    request.what = scalarString(what, "what");
    if (TYPEOF(rdist) != REALSXP) {
        throw std::invalid_argument(request.what + " must be a double vector.");
    }
    request.rdist = REAL(rdist);
    request.length = static_cast<std::size_t>(XLENGTH(rdist));
    request.n = scalarInt(n, "n");
    request.k = scalarInt(k, "k");
    request.maxiter = scalarInt(maxiter, "maxiter");
    request.init = scalarString(init, "init");
    request.fasttol = scalarReal(fasttol, "fasttol");
    request.seed = scalarInt(seed, "seed");
    if (!Rf_isNull(medoids)) {
        if (TYPEOF(medoids) != INTSXP) {
            throw std::invalid_argument("`medoids` must be NULL or an integer vector.");
        }
        if (XLENGTH(medoids) == 0) {
            // An empty vector is not "no medoids given" (that is NULL).
            throw std::invalid_argument("`medoids` must hold k = " + std::to_string(request.k) +
                                        " objects, not 0.");
        }
        const int* m = INTEGER(medoids);
        for (R_xlen_t i = 0; i < XLENGTH(medoids); ++i) {
            if (m[i] == NA_INTEGER) {
                throw std::invalid_argument("`medoids` must not hold NA.");
            }
            request.medoids.push_back(m[i] - 1);
        }
    }
    request.doSwap = scalarFlag(doSwap, "do.swap");
    const std::string search = scalarString(swap, "swap");
    if (search != "fastpam" && search != "pam") {
        throw std::invalid_argument("`swap` must be \"fastpam\" or \"pam\".");
    }
    request.classic = search == "pam";
    request.threads = scalarInt(threads, "threads");
    request.checked = scalarFlag(checked, "checked");
    if (!Rf_isNull(weights)) {
        if (TYPEOF(weights) != REALSXP || XLENGTH(weights) != request.n) {
            throw std::invalid_argument("`weights` must be NULL or a double vector of n = " +
                                        std::to_string(request.n) + " case weights.");
        }
        request.weights = REAL(weights);
    }
    tavlin_r::RStopCheck stop;
    RunMonitor monitor(stop.test(),
                       scalarFlag(trace, "trace") ? RunMonitor::TraceSink(printLine)
                                                  : RunMonitor::TraceSink());
    EngineResult result;
    try {
        result = runEngine(request, &monitor);
    } catch (const Interrupted&) {
        // Everything of the run is freed by now; R goes on with what it
        // raised (an interrupt, a time limit's error).
        stop.raise();
    }
    return Rcpp::List::create(
        Rcpp::Named("cost") = result.cost, Rcpp::Named("total") = result.total,
        Rcpp::Named("initial") = result.initialCost,
        Rcpp::Named("medoids") = Rcpp::IntegerVector(result.medoids.begin(), result.medoids.end()),
        Rcpp::Named("assignment") =
            Rcpp::IntegerVector(result.assignment.begin(), result.assignment.end()),
        Rcpp::Named("iterations") = result.iterations, Rcpp::Named("swaps") = result.swaps,
        Rcpp::Named("resumes") = result.resumes, Rcpp::Named("converged") = result.converged);
    END_RCPP
}

// The lower triangle of a full, symmetric dissimilarity matrix with a zero
// diagonal, as a plain double vector in `dist` order, in one pass and one
// allocation of its size. Symmetry is judged as isSymmetric() judges it:
// the mean relative difference of the matrix and its transpose within
// 100 times the double epsilon.
extern "C" SEXP _tavlin_cpp_condense(SEXP x, SEXP what) {
    BEGIN_RCPP
    const std::string name = scalarString(what, "what");
    if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) {
        throw std::invalid_argument(name + " must be a double matrix.");
    }
    const int n = Rf_nrows(x);
    if (Rf_ncols(x) != n) {
        throw std::invalid_argument(name + " must be a square matrix.");
    }
    const double* v = REAL(x);
    const std::size_t nn = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < nn; ++i) {
        const double dii = v[i + i * nn];
        if (dii != 0.0) {
            throw std::invalid_argument(name +
                                        " must have zeros on its diagonal when `diss = TRUE` "
                                        "(is it a similarity matrix?).");
        }
    }
    // Over the pairs whose two entries differ, as all.equal() counts them:
    // the mean relative difference, or the mean absolute one when the mean
    // size is within the tolerance. Each pair stands for both triangles.
    constexpr double TOLERANCE = 100 * 2.220446049250313e-16;
    double diff = 0.0;
    double size = 0.0;
    double count = 0.0;
    for (std::size_t a = 0; a < nn; ++a) {
        for (std::size_t b = a + 1; b < nn; ++b) {
            const double lower = v[b + a * nn];
            const double upper = v[a + b * nn];
            if (std::isnan(lower) != std::isnan(upper)) {
                throw std::invalid_argument(name + " must be a symmetric matrix of "
                                                   "dissimilarities when `diss = TRUE`.");
            }
            if (!std::isnan(lower) && lower != upper) {
                diff += std::fabs(lower - upper);
                size += std::fabs(lower) + std::fabs(upper);
                count += 1.0;
            }
        }
    }
    if (count > 0.0) {
        const double meanSize = size / (2 * count);
        const double meanDiff = diff / count;
        const bool relative = std::isfinite(meanSize) && meanSize > TOLERANCE;
        const double measure = relative ? meanDiff / meanSize : meanDiff;
        if (!(measure <= TOLERANCE)) {
            throw std::invalid_argument(name +
                                        " must be a symmetric matrix of dissimilarities when "
                                        "`diss = TRUE`.");
        }
    }
    const R_xlen_t length = n > 1 ? static_cast<R_xlen_t>(nn * (nn - 1) / 2) : 0;
    Rcpp::NumericVector out(Rcpp::no_init(length));
    double* o = out.begin();
    for (std::size_t a = 0; a + 1 < nn; ++a) {
        const double* col = v + a * nn;
        for (std::size_t b = a + 1; b < nn; ++b) {
            *o++ = col[b];
        }
    }
    return out;
    END_RCPP
}

// The cores this process may run on: its CPU affinity where the system
// tells it, else the hardware's threads.
extern "C" SEXP _tavlin_cpp_cores() {
    int cores = 0;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        cores = CPU_COUNT(&set);
    }
#endif
    if (cores <= 0) {
        cores = static_cast<int>(std::thread::hardware_concurrency());
    }
    return Rf_ScalarInteger(cores > 0 ? cores : 1);
}

// The largest numbers of objects and of medoids the engine runs, for the R
// side's checks: c(objects = , medoids = ).
extern "C" SEXP _tavlin_cpp_limits() {
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(out)[0] = MAX_ENGINE_OBJECTS;
    INTEGER(out)[1] = MAX_MEDOIDS;
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("objects"));
    SET_STRING_ELT(names, 1, Rf_mkChar("medoids"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}
