#ifndef TAVLIN_GOWERDISSIMILARITY_H
#define TAVLIN_GOWERDISSIMILARITY_H

#include "Dissimilarity.h"

#include <atomic>
#include <cstddef>
#include <vector>

// Gower's dissimilarity between the rows of a table of mixed variables, with
// the rules and the arithmetic of cluster::daisy(metric = "gower") to the
// bit. Every variable is coded as a double column beforehand (see code()):
// its value minus the variable's minimum, divided by its range (by 1 where
// the range is 0), missing values NaN. Then, for two rows,
//
//   d = sum_c w_c delta_c / sum_c w_c u_c
//
// with the sums taken over the variables in column order, one rounding per
// operation, where u_c says whether variable c counts for the pair and
// delta_c is its share:
//
//   Asymmetric binary  counts where both values are 0 or 1 and not both 0;
//   Symmetric binary   counts where both values are 0 or 1;
//                      delta 1 where they differ, else 0;
//   Nominal            counts where neither is missing; delta 1 where they
//                      differ;
//   Ordinal, Interval, Ratio
//                      count where neither is missing; delta |x - y|.
//
// A pair whose total weight is 0 (below 0.5 with `legacyThreshold`, as the
// Fortran code of cluster before 2.1.7 decides) has no dissimilarity:
// UndefinedDistance, or, when the table is made with an `undefined` value,
// that value (daisy's NA), and no error.
//
// The object is a view: the coded columns are neither copied nor owned. It
// is safe to use from several threads at once.
class GowerDissimilarity final : public Dissimilarity {
public:
    enum class Kind { Asymmetric = 1, Symmetric = 2, Nominal = 3, Ordinal = 4, Interval = 5,
                      Ratio = 6 };

    // `x` holds `rows` x kinds.size() coded values, column-major; `weights`
    // one weight per column.
    GowerDissimilarity(const double* x, int rows, std::vector<Kind> kinds,
                       std::vector<double> weights, bool legacyThreshold);
    // The same, where an undefined pair gets the value `undefined`.
    GowerDissimilarity(const double* x, int rows, std::vector<Kind> kinds,
                       std::vector<double> weights, bool legacyThreshold, double undefined);

    // (v - minimum) / range of every v, or v - minimum where the range is 0,
    // as doubles; a missing integer (`missingInt`) or NaN value gives NaN.
    static void code(const int* v, std::size_t n, int missingInt, double minimum, double range,
                     double* out);
    static void code(const double* v, std::size_t n, double minimum, double range, double* out);

    // daisy's stand-in for missing values, found over the coded data a
    // chunk of rows at a time: 1.1 times the largest absolute coded value
    // observed (infinite when none is), or NaN when no value is missing; and
    // which columns have a missing value.
    class MissingScan {
    public:
        explicit MissingScan(std::size_t columns) : columns_(columns, 0) {}
        // Adds `rows` coded rows (column-major) of every column.
        void add(const double* x, std::size_t rows);
        double standIn() const;
        const std::vector<char>& columns() const { return columns_; }

    private:
        std::vector<char> columns_;
        bool anyMissing_ = false;
        bool anyObserved_ = false;
        double largest_ = 0.0;
    };

    // Applies the stand-in (from MissingScan over the data a fit is made
    // of) as daisy does, which replaces every missing value by it: a missing
    // binary value becomes the stand-in where that is 0 or 1 (else it stays
    // out of every pair); in a non-binary column with missing values, a value
    // equal to the stand-in counts as missing. Nothing without a stand-in.
    static void applyMissingStandIn(double* x, std::size_t rows, const std::vector<Kind>& kinds,
                                    double standIn, const std::vector<char>& missingColumns);

    int size() const override { return rows_; }
    int columns() const override { return static_cast<int>(kinds_.size()); }

    int rowsTo(int i, const Dissimilarity& other, int first, int last,
               double* out) const override;
    bool sameMeasure(const Dissimilarity& other) const override;

    // Whether a pass of the tolerant form met an undefined pair.
    bool undefinedSeen() const { return undefinedSeen_.load(); }

private:
    const double* x_;
    int rows_;
    std::vector<Kind> kinds_;
    std::vector<double> weights_;
    bool legacy_;
    bool tolerant_;
    double undefined_;
    // Per column: whether it has a missing (NaN) value.
    std::vector<char> missing_;
    mutable std::atomic<bool> undefinedSeen_{false};
};

#endif
