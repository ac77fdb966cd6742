// The package's .Call routines and their registration with R.

#include "r_data.h"
#include "r_engine.h"
#include "r_pam.h"
#include "r_reference.h"
#include "WorkerThreads.h"
#include "r_gower.h"
#include "r_distinct.h"

#include <R_ext/Rdynload.h>

// Each row pairs the name R code calls with a function's address and its number of arguments. R
// takes in the table when it loads the library, through R_init_tavlin(), and checks later .Call()s
// against it; on unloading, R_unload_tavlin() ends the worker threads. The cast to DL_FUNC drops
// the signature, so the compiler can't check a count: it must change with the function's
// parameters, as the 6 of _tavlin_cpp_fastpam_dist stands for x, kSEXP, seed, threads, below and
// call. The row of nulls ends the table and must stay last.
static const R_CallMethodDef callEntries[] = {
    {"_tavlin_cpp_fastpam", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_fastpam), 7},
    {"_tavlin_cpp_engine", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_engine), 17},
    {"_tavlin_cpp_fastpam_fit", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_fastpam_fit), 16},
    {"_tavlin_cpp_fastpam_dist", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_fastpam_dist), 6},
    {"_tavlin_cpp_condense", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_condense), 2},
    {"_tavlin_cpp_cores", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_cores), 0},
    {"_tavlin_cpp_draw_seed", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_draw_seed), 0},
    {"_tavlin_cpp_core_settings", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_core_settings), 2},
    {"_tavlin_cpp_core_settings_same",
     reinterpret_cast<DL_FUNC>(&_tavlin_cpp_core_settings_same), 3},
    {"_tavlin_cpp_limits", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_limits), 0},
    {"_tavlin_cpp_data_dist", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_data_dist), 5},
    {"_tavlin_cpp_stats_dist", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_stats_dist), 5},
    {"_tavlin_cpp_stats_data", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_stats_data), 7},
    {"_tavlin_cpp_nearest", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_nearest), 5},
    {"_tavlin_cpp_nearest_total", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_nearest_total), 5},
    {"_tavlin_cpp_assigned", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_assigned), 6},
    {"_tavlin_cpp_block_sums", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_block_sums), 2},
    {"_tavlin_cpp_cluster_block_sums", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_cluster_block_sums), 4},
    {"_tavlin_cpp_pam", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_pam), 13},
    {"_tavlin_r_gower_missing", reinterpret_cast<DL_FUNC>(&_tavlin_r_gower_missing), 2},
    {"_tavlin_r_gower_dist", reinterpret_cast<DL_FUNC>(&_tavlin_r_gower_dist), 5},
    {"_tavlin_r_gower_stats", reinterpret_cast<DL_FUNC>(&_tavlin_r_gower_stats), 6},
    {"_tavlin_r_gower_nearest", reinterpret_cast<DL_FUNC>(&_tavlin_r_gower_nearest), 5},
    {"_tavlin_r_gower_nearest_total", reinterpret_cast<DL_FUNC>(&_tavlin_r_gower_nearest_total), 5},
    {"_tavlin_r_gower_assigned", reinterpret_cast<DL_FUNC>(&_tavlin_r_gower_assigned), 6},
    {"_tavlin_cpp_any_na", reinterpret_cast<DL_FUNC>(&_tavlin_cpp_any_na), 1},
    {"_tavlin_r_distinct_rows", reinterpret_cast<DL_FUNC>(&_tavlin_r_distinct_rows), 2},
    {"_tavlin_r_gower_distinct", reinterpret_cast<DL_FUNC>(&_tavlin_r_gower_distinct), 3},
    {nullptr, nullptr, 0}};

// R finds this function by its name, R_init_ and the library's name, so it needs C linkage and
// must be renamed with the library.
extern "C" void R_init_tavlin(DllInfo* dll) {
    // The tables go in the order .C, .Call, .Fortran, .External; the null ones register nothing.
    R_registerRoutines(dll, nullptr, callEntries, nullptr, nullptr);
    // With FALSE, R looks up only registered names and does not search the library's exported
    // symbols, so a new routine can't be called by name until it has a row in callEntries.
    R_useDynamicSymbols(dll, FALSE);
}

// The shared worker threads run code of this library: they stop before R
// unloads it.
extern "C" void R_unload_tavlin(DllInfo*) { WorkerThreads::shutdown(); }
