/*
 * Words the error for a rejected distance, with badValue() using format() to show a negative one.
 */
#include "DistanceCheck.h"

#include <cmath>
#include <cstdio>

namespace DistanceCheck {

std::string format(double v) {
    if (std::isinf(v)) {
        return v > 0 ? "Inf" : "-Inf";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string badValue(const std::string& what, std::size_t position, double v) {
    std::string kind;
    // NaN is tested first, as it would fail the sign test and be called infinite; -Inf counts as
    // negative.
    if (v != v) {
        kind = "NA or NaN";
    } else if (v < 0.0) {
        kind = "negative (" + format(v) + ")";
    } else {
        kind = "infinite or too large";
    }
    return what + " must hold finite, non-negative distances; element " +
           std::to_string(position + 1) + " is " + kind + ".";
}

}  // namespace DistanceCheck
