// The .Call routines for large runs: the engine on R's own vector of
// distances, on several threads, with R's interrupts and a trace; fastpam()'s
// starts and its result's components in one call; the condensing of a full
// dissimilarity matrix; the cores the process may use and the native limits.
// Everything here runs on R's main thread; the worker threads never see R.

#include "r_engine.h"

#include "ClusterStatistics.h"
#include "CondensedDistances.h"
#include "Engine.h"
#include "Limits.h"
#include "RunMonitor.h"
#include "r_data.h"
#include "r_interrupt.h"
#include "r_pam.h"
#include "r_scalars.h"
#include "ThreadPool.h"

#include <Rcpp.h>
#include <R_ext/Random.h>
#include <R_ext/Utils.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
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

void printLine(const std::string& line) {
    Rprintf("%s\n", line.c_str());
    R_FlushConsole();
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

}  // namespace

// The list "cost" (carried), "total" (recomputed), "initial", "medoids"
// (0-based), "assignment" (1-based), "iterations", "swaps", "resumes",
// "converged". `rdist` must be a double vector; it is read in place.
// `medoids` is NULL or an integer vector of 1-based starting medoids;
// `swap` "fastpam" or "pam" (classic PAM's one best swap per pass).
extern "C" SEXP _tavlin_cpp_engine(SEXP rdist, SEXP n, SEXP k, SEXP maxiter, SEXP init,
                                   SEXP fasttol, SEXP seed, SEXP medoids, SEXP doSwap,
                                   SEXP threads, SEXP trace, SEXP what, SEXP swap,
                                   SEXP checked) {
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
    request.medoids = startingMedoids(medoids, request.k);
    request.doSwap = scalarFlag(doSwap, "do.swap");
    const std::string search = scalarString(swap, "swap");
    if (search != "fastpam" && search != "pam") {
        throw std::invalid_argument("`swap` must be \"fastpam\" or \"pam\".");
    }
    request.classic = search == "pam";
    request.threads = scalarInt(threads, "threads");
    request.checked = scalarFlag(checked, "checked");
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

namespace {

SEXP fastpamFit(SEXP rdist, SEXP nSEXP, SEXP kSEXP, SEXP maxiter, SEXP initSEXP, SEXP fasttol,
                SEXP seeds, SEXP medoids, SEXP doSwap, SEXP swapSEXP, SEXP threads,
                SEXP traceSEXP, SEXP what, SEXP labels, SEXP named, SEXP clusterOnly) {
    EngineRequest request;
    request.what = scalarString(what, "what");
    if (TYPEOF(rdist) != REALSXP) {
        throw std::invalid_argument(request.what + " must be a double vector.");
    }
    request.rdist = REAL(rdist);
    request.length = static_cast<std::size_t>(XLENGTH(rdist));
    const int n = request.n = scalarInt(nSEXP, "n");
    const int k = request.k = scalarInt(kSEXP, "k");
    request.maxiter = scalarInt(maxiter, "maxiter");
    const std::string init = scalarString(initSEXP, "init");
    request.init = init == "BUILD" ? "BUILD" : "LAB";
    request.fasttol = scalarReal(fasttol, "fasttol");
    request.doSwap = scalarFlag(doSwap, "do.swap");
    const std::string search = scalarString(swapSEXP, "swap");
    if (search != "fastpam" && search != "pam") {
        throw std::invalid_argument("`swap` must be \"fastpam\" or \"pam\".");
    }
    request.classic = search == "pam";
    // From BUILD or given medoids, swap = "pam" is pam's own search.
    const bool pamSearch = request.classic && init != "LAB";
    request.threads = scalarInt(threads, "threads");
    // The largest passes of a run take about n^2 steps (the swap sweep, the
    // statistics): where twice that would not pay for a second thread, every
    // pass runs on the calling thread whatever the count, and a pool of one
    // spares the scratch and the tiles a pass lays out for the others (the
    // result is the same for every count).
    if (request.threads > 1 && ThreadPool::threadsFor(2.0 * n * static_cast<double>(n)) == 1) {
        request.threads = 1;
    }
    const bool trace = scalarFlag(traceSEXP, "trace");
    const bool onlyClusters = scalarFlag(clusterOnly, "cluster.only");
    const bool withNames = scalarFlag(named, "named");
    if (TYPEOF(seeds) != INTSXP || XLENGTH(seeds) < 1) {
        throw std::invalid_argument("`seeds` must be a non-empty integer vector.");
    }
    if (TYPEOF(labels) != STRSXP || XLENGTH(labels) != n) {
        throw std::invalid_argument("`labels` must be one string per object.");
    }
    std::vector<int> given;
    if (pamSearch) {
        if (n < 1 || k < 1 || k > n) {
            throw std::invalid_argument("`k` must be in 1 ... n.");
        }
        if (static_cast<double>(request.length) != static_cast<double>(n) * (n - 1) / 2) {
            throw std::invalid_argument("the dissimilarities must be n(n-1)/2 doubles.");
        }
        given = clusterPamMedoids(medoids, n, k);
    } else {
        request.medoids = startingMedoids(medoids, k);
    }

    const int starts = static_cast<int>(XLENGTH(seeds));
    const int* seed = INTEGER(seeds);
    Rcpp::NumericVector costs(starts);
    EngineResult best;
    int kept = -1;
    tavlin_r::RStopCheck stop;
    try {
        for (int i = 0; i < starts; ++i) {
            if (trace && starts > 1) {
                Rprintf("start %d of %d (seed %d)\n", i + 1, starts, seed[i]);
            }
            request.seed = seed[i] == NA_INTEGER ? 1 : seed[i];
            // Later starts read distances the first one checked.
            request.checked = i > 0;
            RunMonitor monitor(stop.test(),
                               trace ? RunMonitor::TraceSink(printLine) : RunMonitor::TraceSink());
            EngineResult result =
                pamSearch ? runClusterPamSearch(request.rdist, n, k, given, request.doSwap,
                                                request.maxiter == 0 ? -1 : request.maxiter,
                                                request.threads, &monitor)
                          : runEngine(request, &monitor);
            costs[i] = result.total;
            // Strictly lower, so that the earliest start wins a tie.
            if (kept < 0 || result.total < best.total) {
                best = std::move(result);
                kept = i;
            }
        }
    } catch (const Interrupted&) {
        stop.raise();
    }
    if (static_cast<int>(best.medoids.size()) != k ||
        static_cast<int>(best.assignment.size()) != n) {
        throw std::logic_error("the search returned " + std::to_string(best.medoids.size()) +
                               " medoids and " + std::to_string(best.assignment.size()) +
                               " assignments for k = " + std::to_string(k) +
                               " and n = " + std::to_string(n) + ".");
    }

    // Every medoid in its own cluster (a medoid at distance 0 from another
    // one may have been assigned to it; the cost is the same either way),
    // then cluster::pam()'s numbering: the cluster of object 1 is 1, the
    // next new cluster 2, and so on; the medoids in that order.
    std::vector<int> clustering(best.assignment);
    for (int c = 0; c < k; ++c) {
        clustering[best.medoids[c]] = c + 1;
    }
    std::vector<int> number(static_cast<std::size_t>(k) + 1, 0);
    Rcpp::IntegerVector idMed(k);
    int seen = 0;
    for (int& c : clustering) {
        if (c < 1 || c > k) {
            throw std::logic_error("the search assigned an object to no cluster.");
        }
        if (number[c] == 0) {
            number[c] = ++seen;
            idMed[seen - 1] = best.medoids[c - 1] + 1;
        }
        c = number[c];
    }
    Rcpp::IntegerVector clusters(clustering.begin(), clustering.end());
    if (withNames) {
        clusters.attr("names") = labels;
    }
    if (onlyClusters) {
        return Rcpp::List::create(Rcpp::Named("clustering") = clusters,
                                  Rcpp::Named("id.med") = idMed);
    }

    const CondensedDistances source(n, request.rdist);
    std::vector<int> statsClusters(clustering);
    for (int& c : statsClusters) {
        --c;
    }
    std::vector<int> statsMedoids(idMed.begin(), idMed.end());
    for (int& m : statsMedoids) {
        --m;
    }
    ClusterStatistics stats(source, std::move(statsClusters), std::move(statsMedoids));
    computeStatistics(stats, n, request.threads);
    const Rcpp::List components = pamComponents(stats, clustering, labels);

    Rcpp::List startsTable = Rcpp::List::create(Rcpp::Named("seed") = seeds,
                                                Rcpp::Named("cost") = costs);
    startsTable.attr("class") = "data.frame";
    startsTable.attr("row.names") = Rcpp::seq_len(starts);
    return Rcpp::List::create(
        Rcpp::Named("clustering") = clusters, Rcpp::Named("id.med") = idMed,
        Rcpp::Named("objective") =
            Rcpp::NumericVector::create(Rcpp::Named("build") = best.initialCost / n,
                                        Rcpp::Named("swap") = best.total / n),
        Rcpp::Named("isolation") = components["isolation"],
        Rcpp::Named("clusinfo") = components["clusinfo"],
        Rcpp::Named("silinfo") = components["silinfo"], Rcpp::Named("cost") = best.total,
        Rcpp::Named("init_cost") = best.initialCost, Rcpp::Named("iterations") = best.iterations,
        Rcpp::Named("swaps") = best.swaps, Rcpp::Named("seed") = seed[kept],
        Rcpp::Named("starts") = startsTable);
}

}  // namespace

// fastpam()'s clustering and the components of its result, in one call: the
// starts (one per element of the integer vector `seeds`; NA for BUILD and
// given medoids), each on `rdist` in place as _tavlin_cpp_engine() runs it,
// or with `swap = "pam"` from BUILD or given medoids pam's own search; the
// cheapest start (the earliest on a tie); its clustering numbered as
// cluster::pam() numbers it, each medoid in its own cluster and the medoids
// in that order, named by the character vector `labels` when `named`; and
// unless `clusterOnly`, pam's statistics of it. `init` is "LAB", "BUILD" or
// "given". Returns list(clustering, id.med) with `clusterOnly`, else also
// objective, isolation, clusinfo, silinfo, cost, init_cost, iterations,
// swaps, seed (of the cheapest start) and starts (their seeds and costs).
// An error that the R side turns into a "tavlin_error" (a
// std::invalid_argument or std::runtime_error) comes back as its message, a
// string, which spares a small call R's condition handlers.
extern "C" SEXP _tavlin_cpp_fastpam_fit(SEXP rdist, SEXP n, SEXP k, SEXP maxiter, SEXP init,
                                        SEXP fasttol, SEXP seeds, SEXP medoids, SEXP doSwap,
                                        SEXP swap, SEXP threads, SEXP trace, SEXP what,
                                        SEXP labels, SEXP named, SEXP clusterOnly) {
    BEGIN_RCPP
    try {
        return fastpamFit(rdist, n, k, maxiter, init, fasttol, seeds, medoids, doSwap, swap,
                          threads, trace, what, labels, named, clusterOnly);
    } catch (const std::exception& e) {
        if (typeid(e) != typeid(std::invalid_argument) && typeid(e) != typeid(std::runtime_error)) {
            throw;
        }
        return Rf_mkString(e.what());
    }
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
extern "C" SEXP _tavlin_cpp_draw_seed() {
    GetRNGstate();
    const int seed = static_cast<int>(R_unif_index(static_cast<double>(INT_MAX)) + 1);
    PutRNGstate();
    return Rf_ScalarInteger(seed);
}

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
