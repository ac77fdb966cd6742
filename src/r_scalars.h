#ifndef TAVLIN_R_SCALARS_H
#define TAVLIN_R_SCALARS_H

// The glue's readers of the scalar arguments of the .Call routines. Each
// throws std::invalid_argument naming the argument when it is not a single
// value of its type.

#define R_NO_REMAP
#include <Rinternals.h>

#include <stdexcept>
#include <string>

namespace tavlin_r {

inline int scalarInt(SEXP x, const char* name) {
    if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER) {
        throw std::invalid_argument(std::string("`") + name + "` must be a single integer.");
    }
    return INTEGER(x)[0];
}

inline double scalarReal(SEXP x, const char* name) {
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != 1) {
        throw std::invalid_argument(std::string("`") + name + "` must be a single double.");
    }
    return REAL(x)[0];
}

inline bool scalarFlag(SEXP x, const char* name) {
    if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) {
        throw std::invalid_argument(std::string("`") + name + "` must be TRUE or FALSE.");
    }
    return LOGICAL(x)[0] != 0;
}

inline std::string scalarString(SEXP x, const char* name) {
    if (TYPEOF(x) != STRSXP || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING) {
        throw std::invalid_argument(std::string("`") + name + "` must be a single string.");
    }
    return CHAR(STRING_ELT(x, 0));
}

}  // namespace tavlin_r

#endif
