// The .Call routine of fastpam(): its starts on R's own vector of
// distances (the engine's, or pam's own search for swap = "pam"), the
// cheapest start numbered as cluster::pam() numbers its clusters, and the
// components of its result, in one call, so that small data do not pay for
// building them in R. Everything here runs on R's main thread; the worker
// threads never see R.

#include "r_fastpam.h"

#include "r_engine.h"

#include "ClusterStatistics.h"
#include "CondensedDistances.h"
#include "Engine.h"
#include "RunMonitor.h"
#include "r_data.h"
#include "r_interrupt.h"
#include "r_pam.h"
#include "r_scalars.h"
#include "ThreadPool.h"

#include <Rcpp.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using tavlin_r::scalarFlag;
using tavlin_r::scalarInt;
using tavlin_r::scalarReal;
using tavlin_r::scalarString;
using tavlin_r::printLine;
using tavlin_r::startingMedoids;

namespace tavlin_r {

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
    // TRUE, FALSE, or an R function that takes every trace line (progress).
    const RunMonitor::TraceSink sink = tavlin_r::traceSink(traceSEXP);
    const bool trace = static_cast<bool>(sink);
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
                sink("start " + std::to_string(i + 1) + " of " + std::to_string(starts) +
                     " (seed " + std::to_string(seed[i]) + ")");
            }
            request.seed = seed[i] == NA_INTEGER ? 1 : seed[i];
            // Later starts read distances the first one checked.
            request.checked = i > 0;
            RunMonitor monitor(stop.test(),
                               sink);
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

}  // namespace tavlin_r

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
        return tavlin_r::fastpamFit(rdist, n, k, maxiter, init, fasttol, seeds, medoids, doSwap,
                                    swap, threads, trace, what, labels, named, clusterOnly);
    } catch (const std::exception& e) {
        if (typeid(e) != typeid(std::invalid_argument) && typeid(e) != typeid(std::runtime_error)) {
            throw;
        }
        return Rf_mkString(e.what());
    }
    END_RCPP
}

