#ifndef TAVLIN_R_FASTPAM_H
#define TAVLIN_R_FASTPAM_H

#define R_NO_REMAP
#include <Rinternals.h>

namespace tavlin_r {
// The work of _tavlin_cpp_fastpam_fit() (r_fastpam.cpp), with its arguments:
// the starts, the cheapest one's clustering and pam's components, as a
// list. Throws std::invalid_argument or std::runtime_error on input the
// caller reports as an R error, other exceptions on faults.
SEXP fastpamFit(SEXP rdist, SEXP n, SEXP k, SEXP maxiter, SEXP init, SEXP fasttol, SEXP seeds,
                SEXP medoids, SEXP doSwap, SEXP swap, SEXP threads, SEXP trace, SEXP what,
                SEXP labels, SEXP named, SEXP clusterOnly);
}  // namespace tavlin_r

#endif
