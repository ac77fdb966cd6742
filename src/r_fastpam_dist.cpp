// The .Call routine of fastpam()'s most common call, fastpam(d, k) on a
// dist object with every other argument at its default: the checks of its
// input, the seed, the fit and the whole result in one call, so that small
// data pay for no more R code than the call itself.

#include "r_fastpam.h"

#include "Limits.h"
#include "r_engine.h"

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <typeinfo>

namespace {

// Whether x is a plain scalar (no attributes) holding a whole number in
// [lower, upper]: an integer, or a double without fraction; then `value`
// is that number. What fastpam()'s checks of `k` and `seed` and of the
// dist's "Size" accept, where only plain values are taken.
bool plainWhole(SEXP x, double lower, double upper, int& value) {
    if ((TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) || XLENGTH(x) != 1 ||
        ATTRIB(x) != R_NilValue) {
        return false;
    }
    double v;
    if (TYPEOF(x) == INTSXP) {
        if (INTEGER(x)[0] == NA_INTEGER) {
            return false;
        }
        v = INTEGER(x)[0];
    } else {
        v = REAL(x)[0];
    }
    // False for NA and NaN as well.
    if (!(v >= lower && v <= upper) || v != std::floor(v)) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

}  // namespace

// fastpam(x, k) or fastpam(x, k, seed = ) on a dist object `x` with every
// other argument at its default, the most common calls on small data: the
// checks of x and k, the seed, the fit and the whole result, in one call.
// Takes only what the general path takes the same way: x a double vector
// whose "Size" is a plain whole number n in 2 ... `below` - 1 (from `below`
// objects on, a fit reports its progress, which the general path does) with
// n(n-1)/2 values and "Labels" absent, of another length or a plain
// character vector of length n; k a plain whole number in 1 ... min(n, the
// medoids' limit); `seed` NULL (drawn here) or a plain whole number within
// the integers. For anything else it returns NULL, before the seed is
// drawn, and fastpam() goes its general way (with its errors). `threads` is
// tavlin_threads()'s count, `call` the call stored in the result. An error
// of the fit comes back as its message, as from _tavlin_cpp_fastpam_fit().
extern "C" SEXP _tavlin_cpp_fastpam_dist(SEXP x, SEXP kSEXP, SEXP seed, SEXP threads,
                                         SEXP below, SEXP call) {
    BEGIN_RCPP
    if (TYPEOF(x) != REALSXP || TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 ||
        TYPEOF(below) != REALSXP || XLENGTH(below) != 1) {
        return R_NilValue;
    }
    const double limit = std::min(REAL(below)[0], static_cast<double>(MAX_ENGINE_OBJECTS) + 1);
    int n = 0;
    if (!plainWhole(Rf_getAttrib(x, Rf_install("Size")), 2, limit - 1, n) ||
        static_cast<double>(XLENGTH(x)) != static_cast<double>(n) * (n - 1) / 2) {
        return R_NilValue;
    }
    // Labels of another length are none, as for the general path.
    SEXP given = Rf_getAttrib(x, Rf_install("Labels"));
    const bool named = Rf_xlength(given) == n;
    if (named && (TYPEOF(given) != STRSXP || ATTRIB(given) != R_NilValue)) {
        return R_NilValue;
    }
    int k = 0;
    if (!plainWhole(kSEXP, 1, std::min(n, MAX_MEDOIDS), k)) {
        return R_NilValue;
    }
    int givenSeed = 0;
    if (seed != R_NilValue && !plainWhole(seed, -INT_MAX, INT_MAX, givenSeed)) {
        return R_NilValue;
    }

    Rcpp::CharacterVector labels;
    if (named) {
        labels = given;
    } else {
        labels = Rcpp::CharacterVector(n);
        for (int i = 0; i < n; ++i) {
            labels[i] = std::to_string(i + 1);
        }
    }
    // The seed given, or as fastpam() draws one.
    const Rcpp::IntegerVector seeds =
        Rcpp::IntegerVector::create(seed != R_NilValue ? givenSeed : tavlin_r::drawSeed());
    const Rcpp::IntegerVector kVector = Rcpp::IntegerVector::create(k);
    const Rcpp::IntegerVector nVector = Rcpp::IntegerVector::create(n);
    const Rcpp::IntegerVector zero = Rcpp::IntegerVector::create(0);
    const Rcpp::IntegerVector one = Rcpp::IntegerVector::create(1);
    const Rcpp::NumericVector fasttol = Rcpp::NumericVector::create(1.0);
    const Rcpp::LogicalVector yes = Rcpp::LogicalVector::create(true);
    const Rcpp::LogicalVector no = Rcpp::LogicalVector::create(false);
    const Rcpp::CharacterVector what = Rcpp::CharacterVector::create("The dissimilarities in `x`");
    Rcpp::List res;
    try {
        res = tavlin_r::fastpamFit(x, nVector, kVector, zero, Rcpp::CharacterVector::create("LAB"),
                                   fasttol, seeds, R_NilValue, yes,
                                   Rcpp::CharacterVector::create("fastpam"), threads, no, what,
                                   labels, named ? yes : no, no);
    } catch (const std::exception& e) {
        if (typeid(e) != typeid(std::invalid_argument) && typeid(e) != typeid(std::runtime_error)) {
            throw;
        }
        return Rf_mkString(e.what());
    }

    // fastpam()'s result, component by component as its general path lists them.
    const Rcpp::IntegerVector idMed = res["id.med"];
    SEXP medoids = idMed;
    if (named) {
        Rcpp::CharacterVector chosen(k);
        for (int c = 0; c < k; ++c) {
            chosen[c] = labels[idMed[c] - 1];
        }
        medoids = chosen;
    }
    static const char* const names[] = {
        "medoids", "id.med", "clustering", "objective", "isolation", "clusinfo", "silinfo",
        "diss", "call", "data", "cost", "init_cost", "iterations", "swaps", "k", "n",
        "collapsed", "init", "swap", "do.swap", "seed", "nstart", "starts", "maxiter",
        "fasttol", "threads", "metric", "p", "stand", "scaling", "medoid_data", "measure",
        "weights", "store", "store_note"};
    constexpr int count = sizeof names / sizeof names[0];
    Rcpp::List fit(count);
    Rcpp::CharacterVector fitNames(count);
    for (int i = 0; i < count; ++i) {
        fitNames[i] = names[i];
    }
    fit[0] = medoids;
    fit[1] = idMed;
    fit[2] = res["clustering"];
    fit[3] = res["objective"];
    fit[4] = res["isolation"];
    fit[5] = res["clusinfo"];
    fit[6] = res["silinfo"];
    // Kept for up to 1000 objects, the default of `keep.diss`.
    fit[7] = n <= 1000 ? x : R_NilValue;
    fit[8] = call;
    fit[10] = res["cost"];
    fit[11] = res["init_cost"];
    fit[12] = res["iterations"];
    fit[13] = res["swaps"];
    fit[14] = kVector;
    fit[15] = nVector;
    fit[17] = Rcpp::CharacterVector::create("LAB");
    fit[18] = Rcpp::CharacterVector::create("fastpam");
    fit[19] = yes;
    fit[20] = res["seed"];
    fit[21] = one;
    fit[22] = res["starts"];
    fit[23] = zero;
    fit[24] = fasttol;
    fit[25] = threads;
    fit[28] = no;
    fit.attr("names") = fitNames;
    fit.attr("class") = Rcpp::CharacterVector::create("fastpam", "pam", "partition");
    return fit;
    END_RCPP
}
