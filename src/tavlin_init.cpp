// The package's .Call routines and their registration with R.

#include "cpp_data.h"
#include "cpp_engine.h"
#include "cpp_fastpam.h"
#include "WorkerThreads.h"

#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <string>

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

static const R_CallMethodDef callEntries[] = {
    {"_tavlin_cpp_fastpam", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_fastpam), 7},
    {"_tavlin_cpp_engine", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_engine), 14},
    {"_tavlin_cpp_condense", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_condense), 2},
    {"_tavlin_cpp_cores", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_cores), 0},
    {"_tavlin_cpp_data_dist", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_data_dist), 5},
    {"_tavlin_cpp_stats_dist", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_stats_dist), 4},
    {"_tavlin_cpp_stats_data", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_stats_data), 6},
    {"_tavlin_cpp_nearest", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_nearest), 5},
    {"_tavlin_cpp_nearest_total", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_nearest_total), 5},
    {nullptr, nullptr, 0}};

extern "C" void R_init_tavlin(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, callEntries, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}

// The shared worker threads run code of this library: they stop before R
// unloads it.
extern "C" void R_unload_tavlin(DllInfo*) { WorkerThreads::shutdown(); }
