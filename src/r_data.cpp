// The .Call routines on data and on clusterings: the dissimilarities of the
// rows of a data matrix, computed on several threads straight into the R
// vector that the engine then reads; the cluster statistics and silhouette
// widths of a clustering, from a condensed vector or from the data on the
// fly; the nearest of a few rows (the medoids) to each row of new data.
// Everything here runs on R's main thread; the worker threads never see R.

#include "r_data.h"

#include "ClusterStatistics.h"
#include "CondensedDistances.h"
#include "DataDissimilarity.h"
#include "HugePages.h"
#include "RunMonitor.h"
#include "r_interrupt.h"
#include "r_scalars.h"
#include "ThreadPool.h"

#include <Rcpp.h>
#include <R_ext/Utils.h>
#include <Rversion.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tavlin_r::scalarInt;
using tavlin_r::scalarReal;

DataDissimilarity::Metric metricOf(SEXP x) {
    const std::string name = tavlin_r::scalarString(x, "metric");
    DataDissimilarity::Metric metric;
    if (!DataDissimilarity::metricByName(name, &metric)) {
        throw std::invalid_argument("unknown metric \"" + name + "\".");
    }
    return metric;
}

// A double matrix of observations, as a view.
DataDissimilarity dataOf(SEXP x, const char* name, SEXP metric, SEXP p) {
    if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) {
        throw std::invalid_argument(std::string("`") + name + "` must be a double matrix.");
    }
    return DataDissimilarity(REAL(x), Rf_nrows(x), Rf_ncols(x), metricOf(metric),
                             scalarReal(p, "p"));
}

int threadsOf(SEXP x) {
    const int threads = scalarInt(x, "threads");
    if (threads < 1) {
        throw std::invalid_argument("`threads` must be at least 1.");
    }
    return threads;
}

// 1-based numbers in 1 ... top, as 0-based.
std::vector<int> zeroBased(SEXP x, const char* name, int top) {
    if (TYPEOF(x) != INTSXP) {
        throw std::invalid_argument(std::string("`") + name + "` must be an integer vector.");
    }
    const int* v = INTEGER(x);
    std::vector<int> out(static_cast<std::size_t>(XLENGTH(x)));
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (v[i] == NA_INTEGER || v[i] < 1 || v[i] > top) {
            throw std::invalid_argument(std::string("`") + name +
                                        "` must hold numbers between 1 and " +
                                        std::to_string(top) + ".");
        }
        out[i] = v[i] - 1;
    }
    return out;
}

// Why two rows have no distance under a metric.
std::string undefinedReason(DataDissimilarity::Metric metric) {
    const std::string name = DataDissimilarity::metricName(metric);
    if (metric == DataDissimilarity::Metric::Canberra) {
        return "no variable observed in both that is non-zero in either, so their " + name +
               " distance is undefined.";
    }
    return "no variable observed in both, so their " + name + " distance is undefined.";
}

// Why a row has no distance to any medoid under a metric.
std::string noSharedReason(DataDissimilarity::Metric metric) {
    const std::string name = DataDissimilarity::metricName(metric);
    if (metric == DataDissimilarity::Metric::Canberra) {
        return "with each, no variable observed in both is non-zero in either, so every " + name +
               " distance is undefined.";
    }
    return "with each, no variable is observed in both, so every " + name +
           " distance is undefined.";
}

std::string gigabytes(double bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f GB", bytes / 1073741824.0);
    return buf;
}

SEXP allocateDoubles(void* length) {
    return Rf_allocVector(REALSXP, *static_cast<R_xlen_t*>(length));
}

#if defined(R_VERSION) && R_VERSION >= R_Version(4, 0, 0)
SEXP allocationFailed(SEXP, void*) { return R_NilValue; }
#endif

// A new double vector of `length` values; where R cannot allocate it, an
// error naming the `n` objects whose dissimilarities it was to hold and the
// size, rather than R's own error (before R 4.0, which lacks
// R_tryCatchError(), R's own).
Rcpp::NumericVector dissimilarityVector(std::size_t length, int n) {
    R_xlen_t len = static_cast<R_xlen_t>(length);
#if defined(R_VERSION) && R_VERSION >= R_Version(4, 0, 0)
    SEXP v = R_tryCatchError(allocateDoubles, &len, allocationFailed, nullptr);
#else
    SEXP v = allocateDoubles(&len);
#endif
    if (Rf_isNull(v)) {
        throw std::runtime_error("cannot allocate the dissimilarities of n = " +
                                 std::to_string(n) + " objects (n(n-1)/2 doubles, " +
                                 gigabytes(8.0 * static_cast<double>(length)) +
                                 "): not enough memory.");
    }
    return Rcpp::NumericVector(v);
}

Rcpp::List statisticsList(const ClusterStatistics& s) {
    const auto real = [](const std::vector<double>& v) {
        return Rcpp::NumericVector(v.begin(), v.end());
    };
    Rcpp::RObject widths = R_NilValue;
    Rcpp::RObject neighbors = R_NilValue;
    if (s.hasWidths()) {
        widths = real(s.widths());
        Rcpp::IntegerVector nb(s.neighbors().begin(), s.neighbors().end());
        neighbors = nb + 1;
    }
    return Rcpp::List::create(
        Rcpp::Named("size") = Rcpp::IntegerVector(s.sizes().begin(), s.sizes().end()),
        Rcpp::Named("max_diss") = real(s.maxDissimilarity()),
        Rcpp::Named("av_diss") = real(s.averageDissimilarity()),
        Rcpp::Named("diameter") = real(s.diameter()),
        Rcpp::Named("separation") = real(s.separation()),
        Rcpp::Named("avg_width") = real(s.averageWidth()), Rcpp::Named("widths") = widths,
        Rcpp::Named("neighbor") = neighbors,
        Rcpp::Named("isolation") =
            Rcpp::IntegerVector(s.isolation().begin(), s.isolation().end()),
        Rcpp::Named("weight") = s.weighted() ? Rcpp::RObject(real(s.weightSums()))
                                             : Rcpp::RObject(R_NilValue));
}

// Whether this R sums in long double, as its mean() does where it was built
// with one (.Machine$sizeof.longdouble above 0).
bool rSumsInLongDouble() {
    static int known = -1;
    if (known < 0) {
        known = 0;
        SEXP machine = Rf_findVarInFrame(R_BaseEnv, Rf_install(".Machine"));
        SEXP names = Rf_getAttrib(machine, R_NamesSymbol);
        for (R_xlen_t i = 0; TYPEOF(machine) == VECSXP && i < XLENGTH(machine); ++i) {
            if (std::string(CHAR(STRING_ELT(names, i))) == "sizeof.longdouble") {
                known = Rf_asInteger(VECTOR_ELT(machine, i)) > 0 ? 1 : 0;
            }
        }
    }
    return known == 1;
}

// R's mean() of doubles, step by step as R takes it: the sum over the
// length, then corrected by the mean of the residuals.
template <class Sum>
double meanAsR(const std::vector<double>& x) {
    const R_xlen_t n = static_cast<R_xlen_t>(x.size());
    Sum s = 0.0;
    for (const double v : x) {
        s += v;
    }
    s /= n;
    if (std::isfinite(static_cast<double>(s))) {
        Sum t = 0.0;
        for (const double v : x) {
            t += (v - s);
        }
        s += t / n;
    }
    return static_cast<double>(s);
}

double meanOf(const std::vector<double>& x) {
    return rSumsInLongDouble() ? meanAsR<long double>(x) : meanAsR<double>(x);
}

}  // namespace

Rcpp::List pamComponents(const ClusterStatistics& s, const std::vector<int>& clustering,
                         SEXP labels) {
    const int k = s.clusters();
    const R_xlen_t n = static_cast<R_xlen_t>(clustering.size());
    Rcpp::IntegerVector isolation(k);
    Rcpp::CharacterVector clusterNames(k);
    for (int c = 0; c < k; ++c) {
        isolation[c] = s.isolation()[c] + 1;
        clusterNames[c] = std::to_string(c + 1);
    }
    isolation.attr("levels") = Rcpp::CharacterVector::create("no", "L", "L*");
    isolation.attr("names") = clusterNames;
    isolation.attr("class") = "factor";

    Rcpp::NumericMatrix clusinfo(k, 5);
    for (int c = 0; c < k; ++c) {
        clusinfo(c, 0) = s.sizes()[c];
        clusinfo(c, 1) = s.maxDissimilarity()[c];
        clusinfo(c, 2) = s.averageDissimilarity()[c];
        clusinfo(c, 3) = s.diameter()[c];
        clusinfo(c, 4) = s.separation()[c];
    }
    clusinfo.attr("dimnames") = Rcpp::List::create(
        R_NilValue,
        Rcpp::CharacterVector::create("size", "max_diss", "av_diss", "diameter", "separation"));

    Rcpp::RObject silinfo = R_NilValue;
    if (s.hasWidths()) {
        const std::vector<double>& w = s.widths();
        // order(clustering, -widths): by cluster, then from the largest
        // width down (NaN last), ties in object order.
        std::vector<R_xlen_t> o(static_cast<std::size_t>(n));
        for (R_xlen_t i = 0; i < n; ++i) {
            o[i] = i;
        }
        std::stable_sort(o.begin(), o.end(), [&](R_xlen_t a, R_xlen_t b) {
            if (clustering[a] != clustering[b]) {
                return clustering[a] < clustering[b];
            }
            if (std::isnan(w[a]) || std::isnan(w[b])) {
                return !std::isnan(w[a]) && std::isnan(w[b]);
            }
            return w[a] > w[b];
        });
        Rcpp::NumericMatrix widths(n, 3);
        Rcpp::CharacterVector rows(n);
        for (R_xlen_t r = 0; r < n; ++r) {
            const R_xlen_t i = o[r];
            widths(r, 0) = clustering[i];
            widths(r, 1) = s.neighbors()[i] + 1;
            widths(r, 2) = w[i];
            SET_STRING_ELT(rows, r, STRING_ELT(labels, i));
        }
        widths.attr("dimnames") = Rcpp::List::create(
            rows, Rcpp::CharacterVector::create("cluster", "neighbor", "sil_width"));
        silinfo = Rcpp::List::create(
            Rcpp::Named("widths") = widths,
            Rcpp::Named("clus.avg.widths") =
                Rcpp::NumericVector(s.averageWidth().begin(), s.averageWidth().end()),
            Rcpp::Named("avg.width") = meanOf(w));
    }
    return Rcpp::List::create(Rcpp::Named("isolation") = isolation,
                              Rcpp::Named("clusinfo") = clusinfo,
                              Rcpp::Named("silinfo") = silinfo);
}

void computeStatistics(ClusterStatistics& stats, int n, int threads) {
    tavlin_r::RStopCheck stop;
    RunMonitor monitor(stop.test(), RunMonitor::TraceSink());
    try {
        ThreadPool pool(threads, &monitor);
        stats.compute(pool);
    } catch (const Interrupted&) {
        stop.raise();
    } catch (const std::bad_alloc&) {
        // Per object: its cluster and neighbour, and four doubles (to its
        // medoid, farthest within, nearest outside, width).
        const double bytes = static_cast<double>(n) * (4 + 4 + 4 * 8);
        throw std::runtime_error("cannot allocate the statistics of n = " + std::to_string(n) +
                                 " objects in k = " + std::to_string(stats.clusters()) +
                                 " clusters (about " + gigabytes(bytes) + "): not enough memory.");
    }
}

Rcpp::List runStatistics(const DistanceSource& source, SEXP clustering, SEXP medoids,
                         SEXP weights, SEXP threads) {
    const int n = source.size();
    std::vector<int> medoidRows = zeroBased(medoids, "medoids", n);
    if (medoidRows.empty()) {
        throw std::invalid_argument("`medoids` must hold at least one medoid.");
    }
    std::vector<int> clusters =
        zeroBased(clustering, "clustering", static_cast<int>(medoidRows.size()));
    if (!Rf_isNull(weights) && (TYPEOF(weights) != REALSXP || XLENGTH(weights) != n)) {
        throw std::invalid_argument("`weights` must be NULL or a double vector of n = " +
                                    std::to_string(n) + " case weights.");
    }
    ClusterStatistics stats(source, std::move(clusters), std::move(medoidRows));
    stats.setWeights(Rf_isNull(weights) ? nullptr : REAL(weights));
    computeStatistics(stats, n, threadsOf(threads));
    return statisticsList(stats);
}

// The dist object of the rows of `x` (a double matrix) under `metric` (with
// power `p` for minkowski), computed on `threads` threads into one new
// vector; `labels` (NULL or n strings) become its "Labels".
extern "C" SEXP _tavlin_cpp_data_dist(SEXP x, SEXP metric, SEXP p, SEXP threads, SEXP labels) {
    BEGIN_RCPP
    const DataDissimilarity data = dataOf(x, "x", metric, p);
    const int nthreads = threadsOf(threads);
    const int n = data.size();
    if (!Rf_isNull(labels) && (TYPEOF(labels) != STRSXP || XLENGTH(labels) != n)) {
        throw std::invalid_argument("`labels` must be NULL or one string per row.");
    }
    const std::size_t length =
        n > 1 ? static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1) / 2 : 0;
    Rcpp::NumericVector out = dissimilarityVector(length, n);
    adviseHugePages(out.begin(), length);
    tavlin_r::RStopCheck stop;
    RunMonitor monitor(stop.test(), RunMonitor::TraceSink());
    try {
        ThreadPool pool(nthreads, &monitor);
        data.fill(out.begin(), pool);
    } catch (const Interrupted&) {
        stop.raise();
    } catch (const UndefinedDistance& e) {
        throw std::invalid_argument("Rows " + std::to_string(e.row() + 1) + " and " +
                                    std::to_string(e.other() + 1) + " of `x` have " +
                                    undefinedReason(data.metric()));
    }
    out.attr("Size") = n;
    if (!Rf_isNull(labels)) {
        out.attr("Labels") = labels;
    }
    out.attr("Diag") = false;
    out.attr("Upper") = false;
    out.attr("method") = DataDissimilarity::metricName(data.metric());
    if (data.metric() == DataDissimilarity::Metric::Minkowski) {
        out.attr("p") = data.power();
    }
    out.attr("class") = "dist";
    return out;
    END_RCPP
}

// The cluster statistics of a clustering (1-based clusters of the n
// objects, 1-based medoids) from a condensed vector of n(n-1)/2 doubles.
extern "C" SEXP _tavlin_cpp_stats_dist(SEXP rdist, SEXP clustering, SEXP medoids, SEXP threads,
                                       SEXP weights) {
    BEGIN_RCPP
    if (TYPEOF(rdist) != REALSXP) {
        throw std::invalid_argument("The dissimilarities must be a double vector.");
    }
    const R_xlen_t n = XLENGTH(clustering);
    if (n < 1 || n > INT32_MAX || XLENGTH(rdist) != n * (n - 1) / 2) {
        throw std::invalid_argument("The dissimilarities must hold n(n-1)/2 values for the n "
                                    "objects of the clustering.");
    }
    const CondensedDistances source(static_cast<int>(n), REAL(rdist));
    return runStatistics(source, clustering, medoids, weights, threads);
    END_RCPP
}

// The same from the rows of a double matrix under `metric` (and `p`),
// computed on the fly.
extern "C" SEXP _tavlin_cpp_stats_data(SEXP x, SEXP metric, SEXP p, SEXP clustering,
                                       SEXP medoids, SEXP threads, SEXP weights) {
    BEGIN_RCPP
    const DataDissimilarity data = dataOf(x, "x", metric, p);
    try {
        return runStatistics(data, clustering, medoids, weights, threads);
    } catch (const UndefinedDistance& e) {
        throw std::invalid_argument("Rows " + std::to_string(e.row() + 1) + " and " +
                                    std::to_string(e.other() + 1) + " of the data have " +
                                    undefinedReason(data.metric()));
    }
    END_RCPP
}

// Runs f(from, to, pool) on the rows of `centres` and of `points` under
// `metric` (and `p`) on `threads` threads, with R's interrupts; a point
// without a defined distance to a centre is an error naming it as a row of
// `pointsName`.
template <class F>
void onNearest(SEXP centres, SEXP points, SEXP metric, SEXP p, SEXP threads,
               const char* pointsName, F f) {
    const DataDissimilarity from = dataOf(centres, "centres", metric, p);
    const DataDissimilarity to = dataOf(points, "points", metric, p);
    if (from.size() == 0) {
        throw std::invalid_argument("`centres` must have at least one row (the medoids).");
    }
    if (from.columns() != to.columns()) {
        throw std::invalid_argument("`centres` and `points` must have the same columns.");
    }
    tavlin_r::RStopCheck stop;
    RunMonitor monitor(stop.test(), RunMonitor::TraceSink());
    try {
        ThreadPool pool(threadsOf(threads), &monitor);
        f(from, to, pool);
    } catch (const Interrupted&) {
        stop.raise();
    } catch (const UndefinedDistance& e) {
        throw std::invalid_argument("Row " + std::to_string(e.other() + 1) + " of `" +
                                    pointsName + "` has a defined distance to no medoid: " +
                                    noSharedReason(from.metric()));
    }
}

// For every row of `points`, the nearest row of `centres` (1-based, the
// first on a tie) and its distance, under `metric` (and `p`).
extern "C" SEXP _tavlin_cpp_nearest(SEXP centres, SEXP points, SEXP metric, SEXP p,
                                    SEXP threads) {
    BEGIN_RCPP
    Rcpp::IntegerVector which;
    Rcpp::NumericVector distance;
    onNearest(centres, points, metric, p, threads, "newdata",
              [&](const DataDissimilarity& from, const DataDissimilarity& to, ThreadPool& pool) {
                  which = Rcpp::IntegerVector(Rcpp::no_init(to.size()));
                  distance = Rcpp::NumericVector(Rcpp::no_init(to.size()));
                  from.nearest(to, pool, which.begin(), distance.begin());
              });
    for (R_xlen_t i = 0; i < which.size(); ++i) {
        which[i] += 1;
    }
    return Rcpp::List::create(Rcpp::Named("which") = which, Rcpp::Named("distance") = distance);
    END_RCPP
}

// For every row of `points`, its distance to row which[r] of `centres`
// (1-based), under `metric` (and `p`): the distances _tavlin_cpp_nearest()
// gives rows that `which` assigns so, one distance per row.
extern "C" SEXP _tavlin_cpp_assigned(SEXP centres, SEXP points, SEXP which, SEXP metric, SEXP p,
                                     SEXP threads) {
    BEGIN_RCPP
    Rcpp::NumericVector distance;
    onNearest(centres, points, metric, p, threads, "newdata",
              [&](const DataDissimilarity& from, const DataDissimilarity& to, ThreadPool& pool) {
                  if (TYPEOF(which) != INTSXP || XLENGTH(which) != to.size()) {
                      throw std::invalid_argument("`which` must be one row of `centres` per row.");
                  }
                  std::vector<int> rows(INTEGER(which), INTEGER(which) + XLENGTH(which));
                  for (int& r : rows) {
                      r -= 1;
                  }
                  distance = Rcpp::NumericVector(Rcpp::no_init(to.size()));
                  from.assigned(to, pool, rows.data(), distance.begin());
              });
    return distance;
    END_RCPP
}

// The total distance of the rows of `points` to their nearest rows of
// `centres`, without a vector per point: what a sample of fastclara() costs.
extern "C" SEXP _tavlin_cpp_nearest_total(SEXP centres, SEXP points, SEXP metric, SEXP p,
                                          SEXP threads) {
    BEGIN_RCPP
    double total = 0.0;
    onNearest(centres, points, metric, p, threads, "x",
              [&](const DataDissimilarity& from, const DataDissimilarity& to, ThreadPool& pool) {
                  total = from.nearestTotal(to, pool);
              });
    return Rf_ScalarReal(total);
    END_RCPP
}

// source = list("data", x, metric, p): the rows of the double matrix x.
void tavlin_r::withDataSource(SEXP source, const std::function<void(const Dissimilarity&)>& f) {
    if (TYPEOF(source) != VECSXP || XLENGTH(source) != 4) {
        throw std::invalid_argument("`source` must be list(\"data\", x, metric, p).");
    }
    const DataDissimilarity data =
        dataOf(VECTOR_ELT(source, 1), "x", VECTOR_ELT(source, 2), VECTOR_ELT(source, 3));
    try {
        f(data);
    } catch (const UndefinedDistance& e) {
        throw std::invalid_argument("Rows " + std::to_string(e.row() + 1) + " and " +
                                    std::to_string(e.other() + 1) + " of `x` have " +
                                    undefinedReason(data.metric()));
    }
}

// The block sums of nearestTotal() over the rows [offset, offset + n) of a
// larger table, from their nearest distances (see Dissimilarity::blockSums):
// list(grain, sums).
extern "C" SEXP _tavlin_cpp_block_sums(SEXP distance, SEXP offset) {
    BEGIN_RCPP
    if (TYPEOF(distance) != REALSXP || TYPEOF(offset) != REALSXP || XLENGTH(offset) != 1 ||
        !(REAL(offset)[0] >= 0)) {
        throw std::invalid_argument("the distances must be doubles and the offset a count.");
    }
    const std::vector<double> sums = Dissimilarity::blockSums(
        REAL(distance), static_cast<std::size_t>(XLENGTH(distance)),
        static_cast<std::size_t>(REAL(offset)[0]));
    return Rcpp::List::create(
        Rcpp::Named("grain") = static_cast<double>(Dissimilarity::blockRows()),
        Rcpp::Named("sums") = Rcpp::NumericVector(sums.begin(), sums.end()));
    END_RCPP
}

// The same per cluster (`cluster` in 1..k for every distance; see
// Dissimilarity::clusterBlockSums): list(grain, sums), sums a k-row matrix
// with one column per whole block.
extern "C" SEXP _tavlin_cpp_cluster_block_sums(SEXP distance, SEXP cluster, SEXP k,
                                               SEXP offset) {
    BEGIN_RCPP
    if (TYPEOF(distance) != REALSXP || TYPEOF(cluster) != INTSXP ||
        XLENGTH(cluster) != XLENGTH(distance) || TYPEOF(offset) != REALSXP ||
        XLENGTH(offset) != 1 || !(REAL(offset)[0] >= 0) || TYPEOF(k) != INTSXP ||
        XLENGTH(k) != 1 || INTEGER(k)[0] < 1) {
        throw std::invalid_argument("the distances must be doubles with a cluster each, the "
                                    "offset a count and k a positive integer.");
    }
    const int clusters = INTEGER(k)[0];
    const std::vector<double> sums = Dissimilarity::clusterBlockSums(
        REAL(distance), INTEGER(cluster), static_cast<std::size_t>(XLENGTH(distance)),
        static_cast<std::size_t>(REAL(offset)[0]), clusters);
    Rcpp::NumericMatrix out(clusters, static_cast<int>(sums.size() / clusters));
    std::copy(sums.begin(), sums.end(), out.begin());
    return Rcpp::List::create(
        Rcpp::Named("grain") = static_cast<double>(Dissimilarity::blockRows()),
        Rcpp::Named("sums") = out);
    END_RCPP
}
