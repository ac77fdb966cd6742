#ifndef TAVLIN_DISTANCECHECK_H
#define TAVLIN_DISTANCECHECK_H

#include <cfloat>
#include <cstddef>
#include <string>

// What both drivers accept as a distance, and how they report one they do
// not: the same rule and the same words for the reference and the engine.
namespace DistanceCheck {

// Finite, not negative and below the largest double (NaN fails).
inline bool valid(double v) { return v >= 0.0 && v < DBL_MAX; }

// A number as R prints it: Inf and -Inf rather than C's inf, 6 digits.
std::string format(double v);

// The error text for the bad value `v` at 0-based `position` of `what`:
// "<what> must hold finite, non-negative distances; element 3 is NA or NaN."
std::string badValue(const std::string& what, std::size_t position, double v);

}  // namespace DistanceCheck

#endif
