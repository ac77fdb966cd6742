#ifndef TAVLIN_RDISTMATRIX_H
#define TAVLIN_RDISTMATRIX_H

#include "DistMatrix.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A view over a condensed distance vector in the layout of R's `dist`
// objects: the strict lower triangle of the n-by-n matrix, column by column,
// n(n-1)/2 doubles. The view neither copies nor owns the values, and checks
// none of its limits: the storage must hold n(n-1)/2 values and positions
// must lie in 0 ... n-1. Positions in the storage are 64-bit, so any n whose
// distances fit in memory can be viewed.
//
// The class is final and getDistance is defined here, so that code holding an
// RDistMatrix (rather than a DistMatrix) gets the call inlined. The hot loops
// of the searches also read the storage directly, row by row: for a < b the
// distance of a and b is data()[rowOffset(a) + b], and d(a, a+1 ... n-1) lie
// next to each other.
class RDistMatrix final : public DistMatrix {
public:
    RDistMatrix(int n, const std::vector<double>& distances);
    // A view over storage owned elsewhere, such as an R vector.
    RDistMatrix(int n, const double* distances);
    ~RDistMatrix() override;

    double getDistance(int i, int j) const override {
        if (i == j) {
            return 0.0;  // the diagonal is not stored
        }
        if (useIds) {
            i = ids[i];
            j = ids[j];
        }
        const int a = i < j ? i : j;
        const int b = i < j ? j : i;
        return distances[position(n, a, b)];
    }

    int size() const { return n; }
    const double* data() const { return distances; }

    // Number of values in the storage of n objects: n(n-1)/2.
    static std::int64_t length(int n) {
        const std::int64_t m = n;
        return n > 1 ? m * (m - 1) / 2 : 0;
    }

    // Position in the storage of n objects of the pair a < b:
    // L - (n-a)(n-a-1)/2 + (b-a) - 1, with L = n(n-1)/2.
    static std::int64_t position(int n, int a, int b) {
        const std::int64_t na = static_cast<std::int64_t>(n) - a;
        return length(n) - na * (na - 1) / 2 + (static_cast<std::int64_t>(b) - a) - 1;
    }

    // The offset of row a: data()[rowOffset(a) + b] is the distance of the
    // objects a and b for a < b (no id list applied). It is -1 for a = 0.
    std::ptrdiff_t rowOffset(int a) const {
        const std::ptrdiff_t pa = a;
        return pa * (2 * static_cast<std::ptrdiff_t>(n) - pa - 1) / 2 - pa - 1;
    }

    // f(o, d(c, o)) for every object o but c, in ascending order (no id
    // list applied). Objects below c lie down a column of the layout, so
    // their entries are fetched a few steps ahead.
    template <class F>
    void forEachOther(int c, F f) const {
        constexpr int AHEAD = 16;
        for (int o = 0; o < c; ++o) {
            if (o + AHEAD < c) {
                __builtin_prefetch(distances + (rowOffset(o + AHEAD) + c));
            }
            f(o, distances[rowOffset(o) + c]);
        }
        const double* row = distances + (rowOffset(c) + 1);
        for (int o = c + 1; o < n; ++o) {
            f(o, row[o - 1]);
        }
    }

    // The same for the objects in [first, last), c excluded.
    template <class F>
    void forEachOther(int c, int first, int last, F f) const {
        constexpr int AHEAD = 16;
        const int below = c < last ? c : last;
        for (int o = first; o < below; ++o) {
            if (o + AHEAD < below) {
                __builtin_prefetch(distances + (rowOffset(o + AHEAD) + c));
            }
            f(o, distances[rowOffset(o) + c]);
        }
        const double* row = distances + (rowOffset(c) + 1);
        for (int o = (first > c ? first : c + 1); o < last; ++o) {
            f(o, row[o - 1]);
        }
    }

private:
    const int n;
    const double* const distances;
};

#endif
