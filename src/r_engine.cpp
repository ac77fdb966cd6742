// The .Call routines for large runs: the engine on R's own vector of
// distances, on several threads, with R's interrupts and a trace; the
// condensing of a full dissimilarity matrix; the cores the process may use,
// the settings the R side counts them from, a seed drawn as sample.int()
// draws it, and the native limits.
// Everything here runs on R's main thread; the worker threads never see R.

#include "r_engine.h"

#include "Dissimilarity.h"
#include "Engine.h"
#include "FloatDistances.h"
#include "Limits.h"
#include "ThreadPool.h"
#include "r_data.h"
#include "r_gower.h"
#include "RunMonitor.h"
#include "r_interrupt.h"
#include "r_scalars.h"

#include <Rcpp.h>
#include <R_ext/Random.h>
#include <R_ext/Utils.h>

#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#include <unistd.h>

namespace {

using tavlin_r::scalarFlag;
using tavlin_r::scalarInt;
using tavlin_r::scalarReal;
using tavlin_r::scalarString;
using tavlin_r::printLine;
using tavlin_r::startingMedoids;
using tavlin_r::traceSink;

}  // namespace

namespace tavlin_r {

void printLine(const std::string& line) {
    Rprintf("%s\n", line.c_str());
    R_FlushConsole();
}

// The sink of the run's trace lines: none for FALSE, the console for TRUE,
// and for an R function that function, called with each line (a progress
// report). The monitor calls it on R's main thread only, between passes; an
// R error in it unwinds the run as an interrupt does.
RunMonitor::TraceSink traceSink(SEXP trace) {
    if (Rf_isFunction(trace)) {
        Rcpp::Function report(trace);
        return [report](const std::string& line) { report(line); };
    }
    return scalarFlag(trace, "trace") ? RunMonitor::TraceSink(printLine)
                                      : RunMonitor::TraceSink();
}

// The engine's 0-based starting medoids from NULL (none: empty) or an
// integer vector of 1-based ones; the engine checks the numbers.
std::vector<int> startingMedoids(SEXP medoids, int k) {
    std::vector<int> out;
    if (Rf_isNull(medoids)) {
        return out;
    }
    if (TYPEOF(medoids) != INTSXP) {
        throw std::invalid_argument("`medoids` must be NULL or an integer vector.");
    }
    if (XLENGTH(medoids) == 0) {
        // An empty vector is not "no medoids given" (that is NULL).
        throw std::invalid_argument("`medoids` must hold k = " + std::to_string(k) +
                                    " objects, not 0.");
    }
    const int* m = INTEGER(medoids);
    for (R_xlen_t i = 0; i < XLENGTH(medoids); ++i) {
        if (m[i] == NA_INTEGER) {
            throw std::invalid_argument("`medoids` must not hold NA.");
        }
        out.push_back(m[i] - 1);
    }
    return out;
}

}  // namespace tavlin_r

// The list "cost" (carried), "total" (recomputed), "initial", "medoids"
// (0-based), "assignment" (1-based), "iterations", "swaps", "resumes",
// "converged". `rdist` must be a double vector; it is read in place, and so
// is `weights`, NULL or a double vector of n case weights.
// `medoids` is NULL or an integer vector of 1-based starting medoids;
// `swap` "fastpam" or "pam" (classic PAM's one best swap per pass);
// `trace` TRUE, FALSE or an R function of one trace line.
extern "C" SEXP _tavlin_cpp_engine(SEXP rdist, SEXP n, SEXP k, SEXP maxiter, SEXP init,
                                   SEXP fasttol, SEXP seed, SEXP medoids, SEXP doSwap,
                                   SEXP threads, SEXP trace, SEXP what, SEXP swap,
                                   SEXP checked, SEXP weights, SEXP store, SEXP source) {
    BEGIN_RCPP
    EngineRequest request;
    request.what = scalarString(what, "what");
    const std::string kind = scalarString(store, "store");
    if (kind != "double" && kind != "none" && kind != "float") {
        throw std::invalid_argument("`store` must be \"double\", \"none\" or \"float\".");
    }
    if (kind == "double") {
        if (TYPEOF(rdist) != REALSXP) {
            throw std::invalid_argument(request.what + " must be a double vector.");
        }
        request.rdist = REAL(rdist);
        request.length = static_cast<std::size_t>(XLENGTH(rdist));
    } else if (TYPEOF(source) != VECSXP) {
        throw std::invalid_argument("`source` must be a list describing the data.");
    }
    request.n = scalarInt(n, "n");
    request.k = scalarInt(k, "k");
    request.maxiter = scalarInt(maxiter, "maxiter");
    request.init = scalarString(init, "init");
    request.fasttol = scalarReal(fasttol, "fasttol");
    request.seed = scalarInt(seed, "seed");
    request.medoids = startingMedoids(medoids, request.k);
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
    RunMonitor monitor(stop.test(), traceSink(trace));
    EngineResult result;
    try {
        if (kind == "double") {
            result = runEngine(request, &monitor);
        } else {
            // The data's rule of dissimilarities, checked (every pair
            // defined, the sum bounded) in one pass that stores nothing,
            // or rounded into a float triangle; then the search on it.
            const auto onRule = [&](const Dissimilarity& rule) {
                std::unique_ptr<FloatDistances> floats;
                {
                    ThreadPool pool(request.threads, &monitor);
                    if (kind == "float") {
                        try {
                            floats = std::make_unique<FloatDistances>(rule, pool);
                        } catch (const std::bad_alloc&) {
                            throw std::runtime_error(
                                "`store = \"float\"` cannot allocate the " +
                                std::to_string(FloatDistances::length(rule.size()) * 4) +
                                " bytes of the dissimilarities of n = " +
                                std::to_string(rule.size()) + " objects.");
                        }
                        request.sourceTotal = floats->sum();
                    } else if (!request.checked) {
                        request.sourceTotal = rule.total(pool);
                    }
                }
                request.source = floats ? static_cast<const DistanceSource*>(floats.get())
                                        : static_cast<const DistanceSource*>(&rule);
                result = runEngine(request, &monitor);
            };
            if (XLENGTH(source) < 1) {
                throw std::invalid_argument("`source` must describe the data.");
            }
            const std::string from = scalarString(VECTOR_ELT(source, 0), "source kind");
            if (from == "gower") {
                tavlin_r::withGowerSource(source, onRule);
            } else {
                tavlin_r::withDataSource(source, onRule);
            }
        }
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

// sample.int(.Machine$integer.max, 1L), R's draw of a seed, as its routine
// makes it (R_unif_index() under the session's sample.kind), without the
// cost of the R function on small runs.
int tavlin_r::drawSeed() {
    GetRNGstate();
    const int seed = static_cast<int>(R_unif_index(static_cast<double>(INT_MAX)) + 1);
    PutRNGstate();
    return seed;
}

extern "C" SEXP _tavlin_cpp_draw_seed() { return Rf_ScalarInteger(tavlin_r::drawSeed()); }

// list(process id, the environment variables named by the character vector
// `variables` (NA where unset), the options named by `options`): what the
// R side's count of the cores depends on, read at a fraction of the cost of
// Sys.getenv() and getOption() on small runs.
extern "C" SEXP _tavlin_cpp_core_settings(SEXP variables, SEXP options) {
    if (TYPEOF(variables) != STRSXP || TYPEOF(options) != STRSXP) {
        Rf_error("`variables` and `options` must be character vectors.");
    }
    const R_xlen_t nv = XLENGTH(variables);
    const R_xlen_t no = XLENGTH(options);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(static_cast<int>(getpid())));
    SEXP values = PROTECT(Rf_allocVector(STRSXP, nv));
    for (R_xlen_t i = 0; i < nv; ++i) {
        const char* value = std::getenv(Rf_translateChar(STRING_ELT(variables, i)));
        SET_STRING_ELT(values, i, value == nullptr ? NA_STRING : Rf_mkChar(value));
    }
    SET_VECTOR_ELT(out, 1, values);
    SEXP set = PROTECT(Rf_allocVector(VECSXP, no));
    for (R_xlen_t i = 0; i < no; ++i) {
        SET_VECTOR_ELT(set, i, Rf_GetOption1(Rf_installTrChar(STRING_ELT(options, i))));
    }
    SET_VECTOR_ELT(out, 2, set);
    UNPROTECT(3);
    return out;
}

// Whether `key`, a list that _tavlin_cpp_core_settings() returned for the
// same `variables` and `options`, still holds the current settings: read in
// place, without building a new list.
extern "C" SEXP _tavlin_cpp_core_settings_same(SEXP key, SEXP variables, SEXP options) {
    if (TYPEOF(variables) != STRSXP || TYPEOF(options) != STRSXP) {
        Rf_error("`variables` and `options` must be character vectors.");
    }
    const R_xlen_t nv = XLENGTH(variables);
    const R_xlen_t no = XLENGTH(options);
    if (TYPEOF(key) != VECSXP || XLENGTH(key) != 3) {
        return Rf_ScalarLogical(FALSE);
    }
    SEXP pid = VECTOR_ELT(key, 0);
    SEXP values = VECTOR_ELT(key, 1);
    SEXP set = VECTOR_ELT(key, 2);
    if (TYPEOF(pid) != INTSXP || XLENGTH(pid) != 1 || INTEGER(pid)[0] != static_cast<int>(getpid()) ||
        TYPEOF(values) != STRSXP || XLENGTH(values) != nv || TYPEOF(set) != VECSXP ||
        XLENGTH(set) != no) {
        return Rf_ScalarLogical(FALSE);
    }
    for (R_xlen_t i = 0; i < nv; ++i) {
        const char* value = std::getenv(Rf_translateChar(STRING_ELT(variables, i)));
        SEXP kept = STRING_ELT(values, i);
        if ((value == nullptr) != (kept == NA_STRING) ||
            (value != nullptr && std::strcmp(value, CHAR(kept)) != 0)) {
            return Rf_ScalarLogical(FALSE);
        }
    }
    for (R_xlen_t i = 0; i < no; ++i) {
        // identical()'s defaults.
        if (!R_compute_identical(VECTOR_ELT(set, i),
                                 Rf_GetOption1(Rf_installTrChar(STRING_ELT(options, i))), 16)) {
            return Rf_ScalarLogical(FALSE);
        }
    }
    return Rf_ScalarLogical(TRUE);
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
