#ifndef TAVLIN_UNROLL_H
#define TAVLIN_UNROLL_H

// Loops over a fixed handful of rows or candidates run side by side only
// when unrolled; GCC does not unroll them at -O2 on its own.
#if defined(__GNUC__) && !defined(__clang__)
#define TAVLIN_UNROLL _Pragma("GCC unroll 16")
#elif defined(__clang__)
#define TAVLIN_UNROLL _Pragma("unroll")
#else
#define TAVLIN_UNROLL
#endif

#endif
