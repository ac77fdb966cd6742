#ifndef TAVLIN_TEST_HELPERS_H
#define TAVLIN_TEST_HELPERS_H

#include <cmath>
#include <cstddef>
#include <vector>

// Condensed (R `dist` order) distances of points on a line.
inline std::vector<double> lineDistances(const std::vector<double>& x) {
    std::vector<double> d;
    for (std::size_t a = 0; a < x.size(); ++a) {
        for (std::size_t b = a + 1; b < x.size(); ++b) {
            d.push_back(std::fabs(x[a] - x[b]));
        }
    }
    return d;
}

#endif
