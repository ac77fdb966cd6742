#ifndef TAVLIN_LIMITS_H
#define TAVLIN_LIMITS_H

#include "AssignmentWord.h"

#include <limits>

// The sizes the native code can run, in one place; the R side reads them
// through the glue (`_tavlin_cpp_limits`).

// The reference routine's objects: n(n-1) must fit in a signed 32-bit integer.
constexpr int MAX_OBJECTS = 46341;
// The engine's objects: numbered by int; their distances are counted in 64 bits.
constexpr int MAX_ENGINE_OBJECTS = std::numeric_limits<int>::max();
// Medoids: as many positions as an assignment word holds.
constexpr int MAX_MEDOIDS = AssignmentWord::CAPACITY;

#endif
