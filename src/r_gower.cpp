// The .Call routines of Gower's dissimilarity: the R layer describes the
// variables once (their kinds, minima, ranges and weights, and daisy's
// stand-in for missing values) and hands that description with the columns
// of a data frame (integer, logical or double vectors) to every pass: the
// dissimilarity matrix, the statistics of a clustering, and the nearest
// medoid of each row. The columns are coded here, on R's main thread, into
// one double buffer per call; the worker threads never see R.

#include "r_gower.h"

#include "r_data.h"
#include "r_distinct.h"

#include "GowerDissimilarity.h"
#include "HugePages.h"
#include "RunMonitor.h"
#include "ThreadPool.h"
#include "r_interrupt.h"
#include "r_scalars.h"

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Kind = GowerDissimilarity::Kind;

SEXP element(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i) {
        if (std::string(CHAR(STRING_ELT(names, i))) == name) {
            return VECTOR_ELT(list, i);
        }
    }
    throw std::invalid_argument(std::string("the description has no `") + name + "`.");
}

std::vector<double> reals(SEXP x, const char* name, std::size_t length) {
    if (TYPEOF(x) != REALSXP || static_cast<std::size_t>(XLENGTH(x)) != length) {
        throw std::invalid_argument(std::string("`") + name + "` must be one double per column.");
    }
    return std::vector<double>(REAL(x), REAL(x) + length);
}

// What the R layer's description of the variables holds.
struct Description {
    std::vector<Kind> kinds;
    std::vector<double> minimum;
    std::vector<double> range;
    std::vector<double> weights;
    bool legacy = false;
    double standIn = NAN;
    std::vector<char> missing;

    explicit Description(SEXP d) {
        if (TYPEOF(d) != VECSXP) {
            throw std::invalid_argument("the description must be a list.");
        }
        SEXP k = element(d, "kinds");
        if (TYPEOF(k) != INTSXP || XLENGTH(k) < 1) {
            throw std::invalid_argument("`kinds` must be an integer vector.");
        }
        const std::size_t p = static_cast<std::size_t>(XLENGTH(k));
        for (std::size_t c = 0; c < p; ++c) {
            const int v = INTEGER(k)[c];
            if (v < 1 || v > 6) {
                throw std::invalid_argument("`kinds` must hold codes 1 to 6.");
            }
            kinds.push_back(static_cast<Kind>(v));
        }
        minimum = reals(element(d, "minimum"), "minimum", p);
        range = reals(element(d, "range"), "range", p);
        weights = reals(element(d, "weights"), "weights", p);
        legacy = tavlin_r::scalarFlag(element(d, "legacy"), "legacy");
        standIn = tavlin_r::scalarReal(element(d, "stand_in"), "stand_in");
        SEXP m = element(d, "missing");
        if (TYPEOF(m) != LGLSXP || static_cast<std::size_t>(XLENGTH(m)) != p) {
            throw std::invalid_argument("`missing` must be one flag per column.");
        }
        for (std::size_t c = 0; c < p; ++c) {
            missing.push_back(LOGICAL(m)[c] == TRUE ? 1 : 0);
        }
    }
};

// The number of rows of a list of columns, checked.
int rowCount(SEXP columns, const Description& d) {
    if (TYPEOF(columns) != VECSXP ||
        static_cast<std::size_t>(XLENGTH(columns)) != d.kinds.size()) {
        throw std::invalid_argument("the data must be a list of one vector per column.");
    }
    const R_xlen_t n = XLENGTH(VECTOR_ELT(columns, 0));
    for (R_xlen_t c = 0; c < XLENGTH(columns); ++c) {
        SEXP v = VECTOR_ELT(columns, c);
        if (XLENGTH(v) != n) {
            throw std::invalid_argument("the columns must have the same length.");
        }
        if (TYPEOF(v) != INTSXP && TYPEOF(v) != LGLSXP && TYPEOF(v) != REALSXP) {
            throw std::invalid_argument("every column must be an integer, logical or double "
                                        "vector.");
        }
    }
    if (n > INT32_MAX) {
        throw std::invalid_argument("the data have too many rows.");
    }
    return static_cast<int>(n);
}

// The rows [begin, end) of the columns of a data frame (a list of vectors of
// one length), coded into a column-major buffer.
struct CodedTable {
    int rows = 0;
    std::vector<double> x;

    CodedTable(SEXP columns, const Description& d, bool standIn, int begin = 0, int end = -1) {
        const int n = rowCount(columns, d);
        if (end < 0) {
            end = n;
        }
        const std::size_t p = d.kinds.size();
        rows = end - begin;
        const std::size_t nn = static_cast<std::size_t>(rows);
        const std::size_t from = static_cast<std::size_t>(begin);
        x.resize(nn * p);
        for (std::size_t c = 0; c < p; ++c) {
            SEXP v = VECTOR_ELT(columns, static_cast<R_xlen_t>(c));
            double* out = x.data() + c * nn;
            switch (TYPEOF(v)) {
            case INTSXP:
                GowerDissimilarity::code(INTEGER(v) + from, nn, NA_INTEGER, d.minimum[c],
                                         d.range[c], out);
                break;
            case LGLSXP:
                GowerDissimilarity::code(LOGICAL(v) + from, nn, NA_LOGICAL, d.minimum[c],
                                         d.range[c], out);
                break;
            default:
                GowerDissimilarity::code(REAL(v) + from, nn, d.minimum[c], d.range[c], out);
                break;
            }
        }
        if (standIn) {
            GowerDissimilarity::applyMissingStandIn(x.data(), nn, d.kinds, d.standIn, d.missing);
        }
    }

    GowerDissimilarity view(const Description& d) const {
        return GowerDissimilarity(x.data(), rows, d.kinds, d.weights, d.legacy);
    }
};

int threadsOf(SEXP x) {
    const int threads = tavlin_r::scalarInt(x, "threads");
    if (threads < 1) {
        throw std::invalid_argument("`threads` must be at least 1.");
    }
    return threads;
}

// Rows per coded chunk in the passes over large data (the nearest medoids,
// the stand-in): a whole multiple of the passes' blocks, and a buffer of a
// few MB whatever the data's size.
constexpr int CHUNK = 64 * 1024;

const char* const UNDEFINED = " have no variable that Gower's dissimilarity can use.";

// Whether the weights can make a dissimilarity NaN: an infinite weight (0
// times it), or weights so large that the sums overflow (infinity over
// infinity). Only then can a pair with a defined value be NaN, so only then
// is the matrix scanned for daisy's note.
bool weightsMayGiveNaN(const std::vector<double>& weights) {
    double total = 0.0;
    for (const double w : weights) {
        if (!std::isfinite(w)) {
            return true;
        }
        total += std::fabs(w);
    }
    return !(total < std::numeric_limits<double>::max() / 4);
}

bool anyNaN(const double* x, std::size_t length) {
    return std::any_of(x, x + length, [](double v) { return std::isnan(v); });
}

template <class F>
void onPool(SEXP threads, F f) {
    tavlin_r::RStopCheck stop;
    RunMonitor monitor(stop.test(), RunMonitor::TraceSink());
    try {
        ThreadPool pool(threadsOf(threads), &monitor);
        f(pool);
    } catch (const Interrupted&) {
        // Everything of the run is freed by now; R goes on with what it
        // raised (an interrupt, a time limit's error).
        stop.raise();
    }
}

}  // namespace

// daisy's stand-in for missing values and the columns with a missing value,
// c(stand_in, missing...), of the data a description is made from.
extern "C" SEXP _tavlin_r_gower_missing(SEXP columns, SEXP description) {
    BEGIN_RCPP
    const Description d(description);
    const int n = rowCount(columns, d);
    GowerDissimilarity::MissingScan scan(d.kinds.size());
    for (int begin = 0; begin < n; begin += CHUNK) {
        const CodedTable chunk(columns, d, false, begin, std::min(n, begin + CHUNK));
        scan.add(chunk.x.data(), static_cast<std::size_t>(chunk.rows));
    }
    const double standIn = scan.standIn();
    const std::vector<char>& missing = scan.columns();
    Rcpp::NumericVector out(1 + missing.size());
    out[0] = standIn;
    for (std::size_t c = 0; c < missing.size(); ++c) {
        out[static_cast<R_xlen_t>(c + 1)] = missing[c];
    }
    return out;
    END_RCPP
}

// The dissimilarities of the rows in `dist` order, with the attributes in
// the named list `attrs`. With `strict`, a pair without a value is an error
// naming its rows; without it, the pair gets NA, as in daisy().
extern "C" SEXP _tavlin_r_gower_dist(SEXP columns, SEXP description, SEXP threads, SEXP attrs,
                                     SEXP strict) {
    BEGIN_RCPP
    const Description d(description);
    const CodedTable table(columns, d, true);
    const bool isStrict = tavlin_r::scalarFlag(strict, "strict");
    const GowerDissimilarity gower =
        isStrict ? table.view(d)
                 : GowerDissimilarity(table.x.data(), table.rows, d.kinds, d.weights, d.legacy,
                                      NA_REAL);
    const std::size_t n = static_cast<std::size_t>(table.rows);
    const std::size_t length = n > 1 ? n * (n - 1) / 2 : 0;
    Rcpp::NumericVector out(Rcpp::no_init(static_cast<R_xlen_t>(length)));
    adviseHugePages(out.begin(), length);
    try {
        onPool(threads, [&](ThreadPool& pool) { gower.fill(out.begin(), pool); });
    } catch (const UndefinedDistance& e) {
        throw std::invalid_argument("Rows " + std::to_string(e.row() + 1) + " and " +
                                    std::to_string(e.other() + 1) + " of `x`" + UNDEFINED);
    }
    if (gower.undefinedSeen() ||
        (!isStrict && weightsMayGiveNaN(d.weights) && anyNaN(out.begin(), length))) {
        // daisy's note on the pairs it leaves NA or NaN (its anyNA()).
        Rf_setAttrib(out, Rf_install("NA.message"),
                     Rf_mkString("NA-values in the dissimilarity matrix !"));
    }
    if (TYPEOF(attrs) == VECSXP) {
        SEXP names = Rf_getAttrib(attrs, R_NamesSymbol);
        for (R_xlen_t i = 0; i < XLENGTH(attrs); ++i) {
            Rf_setAttrib(out, Rf_install(CHAR(STRING_ELT(names, i))), VECTOR_ELT(attrs, i));
        }
    }
    return out;
    END_RCPP
}

// The distinct rows of the coded table (the values the dissimilarity reads,
// daisy's stand-in applied), as distinctRowsList() gives them.
extern "C" SEXP _tavlin_r_gower_distinct(SEXP columns, SEXP description, SEXP threads) {
    BEGIN_RCPP
    const Description d(description);
    const CodedTable table(columns, d, true);
    return distinctRowsList(table.x.data(), table.rows, static_cast<int>(d.kinds.size()),
                            threads);
    END_RCPP
}

// The cluster statistics of a clustering of the rows, their dissimilarities
// computed on the fly.
extern "C" SEXP _tavlin_r_gower_stats(SEXP columns, SEXP description, SEXP clustering,
                                      SEXP medoids, SEXP threads, SEXP weights) {
    BEGIN_RCPP
    const Description d(description);
    const CodedTable table(columns, d, true);
    const GowerDissimilarity gower = table.view(d);
    try {
        return runStatistics(gower, clustering, medoids, weights, threads);
    } catch (const UndefinedDistance& e) {
        throw std::invalid_argument("Rows " + std::to_string(e.row() + 1) + " and " +
                                    std::to_string(e.other() + 1) + " of the data" + UNDEFINED);
    }
    END_RCPP
}

namespace {

// Runs f(centres, chunk of points, offset of the chunk, pool) over the rows
// of `points` a chunk at a time, in row order, so that the coded copy of a
// large table never exists whole. A point without a dissimilarity to a
// centre is an error naming it as a row of `pointsName`.
template <class F>
void onNearest(SEXP centres, SEXP points, SEXP description, SEXP threads, SEXP pointsName, F f) {
    const Description d(description);
    const CodedTable from(centres, d, true);
    const int m = rowCount(points, d);
    const std::string name = tavlin_r::scalarString(pointsName, "name");
    int offset = 0;
    try {
        const GowerDissimilarity a = from.view(d);
        onPool(threads, [&](ThreadPool& pool) {
            for (offset = 0; offset < m; offset += CHUNK) {
                const CodedTable chunk(points, d, true, offset, std::min(m, offset + CHUNK));
                const GowerDissimilarity b = chunk.view(d);
                f(a, b, offset, pool);
            }
        });
    } catch (const UndefinedDistance& e) {
        throw std::invalid_argument("Row " + std::to_string(offset + e.other() + 1) + " of `" +
                                    name + "` has a defined dissimilarity to no medoid: with "
                                    "each, there is no variable that Gower's dissimilarity "
                                    "can use.");
    }
}

}  // namespace

// For every row of `points`, the nearest row of `centres` (1-based, the
// first on a tie) and its dissimilarity.
extern "C" SEXP _tavlin_r_gower_nearest(SEXP centres, SEXP points, SEXP description,
                                        SEXP threads, SEXP pointsName) {
    BEGIN_RCPP
    const R_xlen_t m = TYPEOF(points) == VECSXP && XLENGTH(points) > 0
                           ? XLENGTH(VECTOR_ELT(points, 0))
                           : 0;
    Rcpp::IntegerVector which(Rcpp::no_init(m));
    Rcpp::NumericVector distance(Rcpp::no_init(m));
    onNearest(centres, points, description, threads, pointsName,
              [&](const GowerDissimilarity& from, const GowerDissimilarity& to, int offset,
                  ThreadPool& pool) {
                  from.nearest(to, pool, which.begin() + offset, distance.begin() + offset);
              });
    for (R_xlen_t i = 0; i < which.size(); ++i) {
        which[i] += 1;
    }
    return Rcpp::List::create(Rcpp::Named("which") = which, Rcpp::Named("distance") = distance);
    END_RCPP
}

// For every row of `points`, its dissimilarity to row which[r] of `centres`
// (1-based): those _tavlin_r_gower_nearest() gives rows that `which`
// assigns so, one dissimilarity per row.
extern "C" SEXP _tavlin_r_gower_assigned(SEXP centres, SEXP points, SEXP which,
                                         SEXP description, SEXP threads, SEXP pointsName) {
    BEGIN_RCPP
    const R_xlen_t m = TYPEOF(points) == VECSXP && XLENGTH(points) > 0
                           ? XLENGTH(VECTOR_ELT(points, 0))
                           : 0;
    if (TYPEOF(which) != INTSXP || XLENGTH(which) != m) {
        throw std::invalid_argument("`which` must be one row of `centres` per row.");
    }
    std::vector<int> rows(INTEGER(which), INTEGER(which) + m);
    for (int& r : rows) {
        r -= 1;
    }
    Rcpp::NumericVector distance(Rcpp::no_init(m));
    onNearest(centres, points, description, threads, pointsName,
              [&](const GowerDissimilarity& from, const GowerDissimilarity& to, int offset,
                  ThreadPool& pool) {
                  from.assigned(to, pool, rows.data() + offset, distance.begin() + offset);
              });
    return distance;
    END_RCPP
}

// The total dissimilarity of the rows of `points` to their nearest rows of
// `centres`: what a sample of fastclara() costs. Summed as
// Dissimilarity::nearestTotal() sums: within blocks of 1024 rows, then the
// blocks in row order.
extern "C" SEXP _tavlin_r_gower_nearest_total(SEXP centres, SEXP points, SEXP description,
                                              SEXP threads, SEXP pointsName) {
    BEGIN_RCPP
    constexpr int BLOCK_ROWS = 1024;
    static_assert(CHUNK % BLOCK_ROWS == 0, "chunks hold whole blocks");
    double total = 0.0;
    std::vector<int> which;
    std::vector<double> distance;
    onNearest(centres, points, description, threads, pointsName,
              [&](const GowerDissimilarity& from, const GowerDissimilarity& to, int,
                  ThreadPool& pool) {
                  const int count = to.size();
                  which.resize(static_cast<std::size_t>(count));
                  distance.resize(static_cast<std::size_t>(count));
                  from.nearest(to, pool, which.data(), distance.data());
                  for (int b = 0; b < count; b += BLOCK_ROWS) {
                      double sum = 0.0;
                      for (int t = b; t < std::min(count, b + BLOCK_ROWS); ++t) {
                          sum += distance[static_cast<std::size_t>(t)];
                      }
                      total += sum;
                  }
              });
    return Rf_ScalarReal(total);
    END_RCPP
}

// source = list("gower", columns, description): the coded rows of a data
// frame's columns.
void tavlin_r::withGowerSource(SEXP source, const std::function<void(const Dissimilarity&)>& f) {
    if (TYPEOF(source) != VECSXP || XLENGTH(source) != 3) {
        throw std::invalid_argument("`source` must be list(\"gower\", columns, description).");
    }
    const Description d(VECTOR_ELT(source, 2));
    const CodedTable table(VECTOR_ELT(source, 1), d, true);
    const GowerDissimilarity gower = table.view(d);
    try {
        f(gower);
    } catch (const UndefinedDistance& e) {
        throw std::invalid_argument("Rows " + std::to_string(e.row() + 1) + " and " +
                                    std::to_string(e.other() + 1) + " of `x`" + UNDEFINED);
    }
}
