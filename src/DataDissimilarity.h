#ifndef TAVLIN_DATADISSIMILARITY_H
#define TAVLIN_DATADISSIMILARITY_H

#include "DistanceSource.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

class ThreadPool;

// Thrown when two rows have no variable that the metric can use (each is
// missing in one of them; for "canberra" also those zero in both), so that
// their distance is undefined. Rows are 0-based; for a distance between the
// rows of two matrices, `row` is in the first and `other` in the second;
// `row` is -1 where `other` has no defined distance to any row of the first.
class UndefinedDistance : public std::runtime_error {
public:
    UndefinedDistance(int row, int other);
    int row() const { return row_; }
    int other() const { return other_; }

private:
    int row_;
    int other_;
};

// Distances between the rows of a column-major matrix of observations
// (rows) by variables (columns), with the metrics of R's stats::dist() and
// its values to the bit:
//
//   euclidean  sqrt(sum (x_c - y_c)^2)
//   maximum    max |x_c - y_c|
//   manhattan  sum |x_c - y_c|
//   canberra   sum |x_c - y_c| / (|x_c| + |y_c|), without the terms whose
//              numerator and denominator are both below DBL_MIN (0/0 and
//              their subnormal neighbours), which count as missing
//   binary     among the variables non-zero in at least one of the rows, the
//              share non-zero in exactly one; 0 when there is none
//   minkowski  (sum |x_c - y_c|^p)^(1/p)
//
// Every sum runs over the variables in column order, one rounding per
// operation (no fused multiply-add). A variable missing (NaN) in either row
// is left out, and so is any term that comes out NaN (from infinite values);
// for binary, non-finite values count as missing. Sums over fewer than all
// C variables are scaled up: sum / (used / C), before the root. A pair
// without any variable left has no distance: UndefinedDistance.
//
// The object is a view: the matrix is neither copied nor owned. It is safe
// to use from several threads at once.
class DataDissimilarity final : public DistanceSource {
public:
    enum class Metric { Euclidean, Maximum, Manhattan, Canberra, Binary, Minkowski };

    // The metric of a name as stats::dist() spells it (in full); false for
    // any other name.
    static bool metricByName(const std::string& name, Metric* metric);
    static const char* metricName(Metric metric);

    // `power` is the p of the Minkowski distance, finite and above 0; the
    // other metrics ignore it.
    DataDissimilarity(const double* x, int rows, int columns, Metric metric, double power = 2.0);

    int size() const override { return rows_; }
    int columns() const { return columns_; }
    Metric metric() const { return metric_; }
    double power() const { return power_; }
    // Whether every value is finite, so that no variable is ever left out.
    bool complete() const { return complete_; }

    double distance(int i, int j) const override;

    // d(i, j) for j in [first, last) into out[0 ... last - first).
    void row(int i, int first, int last, double* out) const;

    // The distances of row i of this matrix to the rows [first, last) of
    // `other`, which must have the same columns and metric.
    void rowTo(int i, const DataDissimilarity& other, int first, int last, double* out) const;

    void tile(int rowBegin, int rowEnd, int first, int last, double* out,
              std::size_t stride) const override;

    // Every distance d(i, j), i < j, in R's `dist` order (column i of the
    // strict lower triangle after column i - 1) into out, which must hold
    // n(n-1)/2 doubles; on the pool's threads, by ranges of rows. Throws
    // UndefinedDistance for the first undefined pair in that order, once the
    // pass is over, and Interrupted when the pool's monitor asks it to stop.
    void fill(double* out, ThreadPool& pool) const;

    // For every row r of `points` (same columns and metric), the row of this
    // matrix nearest to it, into which[r] (0-based; on a tie the lower row),
    // and its distance, into distance[r], among the rows of this matrix to
    // which its distance is defined. Throws UndefinedDistance(-1, row of
    // points) for the first row of `points` without a defined distance to
    // any of them, and std::invalid_argument when this matrix has no row.
    void nearest(const DataDissimilarity& points, ThreadPool& pool, int* which,
                 double* distance) const;

    // The sum over the rows of `points` of their distance to the nearest row
    // of this matrix, summed block by block in row order, without storing
    // the distances; throws as nearest() does.
    double nearestTotal(const DataDissimilarity& points, ThreadPool& pool) const;

private:
    static constexpr std::size_t NEAREST_GRAIN = 1024;
    std::int64_t nearestRange(const DataDissimilarity& points, std::size_t begin, std::size_t end,
                              int* which, double* distance) const;
    void checkPoints(const DataDissimilarity& points) const;
    void checkRows() const;
    double work(const DataDissimilarity& points) const;

    const double* x_;
    int rows_;
    int columns_;
    Metric metric_;
    double power_;
    bool complete_;
};

#endif
