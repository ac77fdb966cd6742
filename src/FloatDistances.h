#ifndef TAVLIN_FLOATDISTANCES_H
#define TAVLIN_FLOATDISTANCES_H

#include "DistanceSource.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Dissimilarity;
class ThreadPool;

// The strict lower triangle of n objects' dissimilarities in R's `dist`
// layout, each value rounded to the nearest 4-byte float: half the memory of
// the doubles. Every read hands out the float as a double, so a search on it
// runs on the rounded values.
class FloatDistances final : public DistanceSource {
public:
    // The dissimilarities of `rule`'s rows, computed on the pool's threads
    // row by row (each as Dissimilarity::fill() computes it) and rounded.
    // Throws UndefinedDistance as fill() does, std::bad_alloc when the
    // triangle cannot be had.
    FloatDistances(const Dissimilarity& rule, ThreadPool& pool);

    int size() const override { return n_; }
    void tile(int rowBegin, int rowEnd, int first, int last, double* out,
              std::size_t stride) const override;
    double distance(int i, int j) const override;

    // The sum of the stored values (as doubles), in storage order.
    double sum() const;

    static std::int64_t length(int n) {
        const std::int64_t m = n;
        return n > 1 ? m * (m - 1) / 2 : 0;
    }

private:
    std::size_t position(int a, int b) const {
        const std::size_t na = static_cast<std::size_t>(n_) - static_cast<std::size_t>(a);
        return static_cast<std::size_t>(length(n_)) - na * (na - 1) / 2 +
               static_cast<std::size_t>(b - a) - 1;
    }

    int n_;
    std::vector<float> values_;
};

#endif
