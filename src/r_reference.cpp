// The reference routine's glue: R's seven arguments converted in a fixed
// order, one clustering by runReference(), and its result as an R list.

#include "r_reference.h"

#include "ReferenceDriver.h"

extern "C" SEXP _tavlin_cpp_fastpam(SEXP rdistSEXP, SEXP nSEXP, SEXP kSEXP, SEXP maxiterSEXP,
                                    SEXP initSEXP, SEXP fasttolSEXP, SEXP seedSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    // One statement each, so the arguments are converted in this order
    // whatever the compiler: the first that fails decides the error.
    const int seed = Rcpp::as<int>(seedSEXP);
    const double fasttol = Rcpp::as<double>(fasttolSEXP);
    const std::string init = Rcpp::as<std::string>(initSEXP);
    const int maxiter = Rcpp::as<int>(maxiterSEXP);
    const int k = Rcpp::as<int>(kSEXP);
    const int n = Rcpp::as<int>(nSEXP);
    const Rcpp::NumericVector rdist(rdistSEXP);
    result = cpp_fastpam(rdist, n, k, maxiter, init, fasttol, seed);
    return result;
    END_RCPP
}

SEXP cpp_fastpam(const Rcpp::NumericVector& rdist, int n, int k, int maxiter,
                 const std::string& init, double fasttol, int seed) {
    const ReferenceResult result = runReference(
        rdist.begin(), static_cast<std::size_t>(rdist.size()), n, k, maxiter, init, fasttol, seed);

    Rcpp::List out(3);
    out[0] = Rcpp::NumericVector::create(result.cost);
    out[1] = Rcpp::IntegerVector(result.medoids.begin(), result.medoids.end());
    out[2] = Rcpp::IntegerVector(result.assignment.begin(), result.assignment.end());
    out.attr("names") = Rcpp::CharacterVector::create("cost", "medoids", "assignment");
    return out;
}
