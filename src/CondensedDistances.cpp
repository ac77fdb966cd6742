#include "CondensedDistances.h"

#include <algorithm>
#include <cstring>

CondensedDistances::CondensedDistances(int n, const double* values) : view_(n, values) {}

void CondensedDistances::tile(int rowBegin, int rowEnd, int first, int last, double* out,
                              std::size_t stride) const {
    const double* values = view_.data();
    // The pairs j < i lie across the columns of the layout: for one j, the
    // rows i of the tile are next to each other, so each j is one short run.
    const int below = std::min(last, rowEnd);
    for (int j = first; j < below; ++j) {
        const std::ptrdiff_t offset = view_.rowOffset(j);
        for (int i = std::max(rowBegin, j + 1); i < rowEnd; ++i) {
            out[static_cast<std::size_t>(i - rowBegin) * stride + (j - first)] = values[offset + i];
        }
    }
    // The pairs j > i lie down the column of i, in one run.
    for (int i = rowBegin; i < rowEnd; ++i) {
        double* row = out + static_cast<std::size_t>(i - rowBegin) * stride;
        if (i >= first && i < last) {
            row[i - first] = 0.0;
        }
        const int start = std::max(first, i + 1);
        if (start < last) {
            std::memcpy(row + (start - first), values + (view_.rowOffset(i) + start),
                        sizeof(double) * static_cast<std::size_t>(last - start));
        }
    }
}
