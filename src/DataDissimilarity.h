#ifndef TAVLIN_DATADISSIMILARITY_H
#define TAVLIN_DATADISSIMILARITY_H

#include "Dissimilarity.h"

#include <string>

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
// without any variable left has no distance: UndefinedDistance. The passes
// over many pairs (fill, nearest, nearestTotal) are Dissimilarity's.
//
// The object is a view: the matrix is neither copied nor owned. It is safe
// to use from several threads at once.
class DataDissimilarity final : public Dissimilarity {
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
    int columns() const override { return columns_; }
    Metric metric() const { return metric_; }
    double power() const { return power_; }
    // Whether every value is finite, so that no variable is ever left out.
    bool complete() const { return complete_; }

    int rowsTo(int i, const Dissimilarity& other, int first, int last,
               double* out) const override;
    bool sameMeasure(const Dissimilarity& other) const override;

private:
    const double* x_;
    int rows_;
    int columns_;
    Metric metric_;
    double power_;
    bool complete_;
};

#endif
