#ifndef TAVLIN_DISSIMILARITY_H
#define TAVLIN_DISSIMILARITY_H

#include "DistanceSource.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

class ThreadPool;

// Thrown when two rows have no variable that the measure can use, so that
// their dissimilarity is undefined. Rows are 0-based; for a dissimilarity
// between the rows of two tables, `row` is in the first and `other` in the
// second; `row` is -1 where `other` has no defined dissimilarity to any row
// of the first.
class UndefinedDistance : public std::runtime_error {
public:
    UndefinedDistance(int row, int other);
    int row() const { return row_; }
    int other() const { return other_; }

private:
    int row_;
    int other_;
};

// A rule that computes the dissimilarities between the rows of a table of
// observations (and between its rows and those of another table measured the
// same way). An implementation supplies one primitive, the dissimilarities
// of one row to a run of rows; the passes over many pairs are built on it
// here, once for every measure: the condensed matrix, the nearest row of a
// few (the medoids) to each row of a large table, and the total of those
// nearest dissimilarities. Each pass computes every value with the same
// primitive in the same order whatever the number of threads.
class Dissimilarity : public DistanceSource {
public:
    // d(row i of this, row j of `other`) for j in [first, last) into
    // out[0 ... last - first); the offset (from first) of the first pair
    // without a defined value, or -1. `other` must have the same measure
    // (sameMeasure()); the ranges are the caller's to check.
    virtual int rowsTo(int i, const Dissimilarity& other, int first, int last,
                       double* out) const = 0;

    // Whether the rows of `other` are measured as those of this table (same
    // variables, same rule), so that rowsTo() applies between them.
    virtual bool sameMeasure(const Dissimilarity& other) const = 0;

    // The variables a pair reads: the work of one value, which sizes the
    // threads of a pass.
    virtual int columns() const = 0;

    double distance(int i, int j) const override;
    void tile(int rowBegin, int rowEnd, int first, int last, double* out,
              std::size_t stride) const override;

    // d(i, j) for j in [first, last) into out[0 ... last - first); d(i, i) is
    // 0 by definition. Throws UndefinedDistance for an undefined pair.
    void row(int i, int first, int last, double* out) const;

    // Every d(i, j), i < j, in R's `dist` order (column i of the strict lower
    // triangle after column i - 1) into out, which must hold n(n-1)/2
    // doubles; on the pool's threads, by ranges of rows. Throws
    // UndefinedDistance for the first undefined pair in that order, once the
    // pass is over, and Interrupted when the pool's monitor asks it to stop.
    void fill(double* out, ThreadPool& pool) const;

    // The sum of every d(i, j), i < j, each computed as fill() computes it
    // but none stored (the rows' sums added in row order); throws as fill()
    // does. The check of a run on dissimilarities computed as needed.
    double total(ThreadPool& pool) const;

    // For every row r of `points` (same measure), the row of this table
    // nearest to it, into which[r] (0-based; on a tie the lower row), and
    // its dissimilarity, into distance[r], among the rows of this table to
    // which its dissimilarity is defined. Throws UndefinedDistance(-1, row of
    // points) for the first row of `points` without a defined dissimilarity
    // to any of them, and std::invalid_argument when this table has no row.
    void nearest(const Dissimilarity& points, ThreadPool& pool, int* which,
                 double* distance) const;

    // For every row r of `points` (same measure), its dissimilarity to row
    // which[r] of this table (0-based), into distance[r]: the value nearest()
    // gives a row whose nearest row is which[r], to the bit, with one
    // dissimilarity per row instead of one per row of this table. An
    // undefined pair gives NaN. Throws std::invalid_argument for a which[r]
    // outside this table.
    void assigned(const Dissimilarity& points, ThreadPool& pool, const int* which,
                  double* distance) const;

    // The sum over the rows of `points` of their dissimilarity to the
    // nearest row of this table, summed block by block in row order, without
    // storing the values; throws as nearest() does.
    double nearestTotal(const Dissimilarity& points, ThreadPool& pool) const;

    // The block sums nearestTotal() adds, for rows [offset, offset + count)
    // of a larger table of points whose nearest dissimilarities are
    // `distance`: one sum per block of that table lying wholly in the range
    // (blocks of blockRows() rows from its row 0), each in row order. With
    // the rows of the partial blocks at either end, summed in row order by
    // whoever holds the neighbouring ranges, they give nearestTotal() of the
    // whole table to the bit, however the table is cut.
    static std::vector<double> blockSums(const double* distance, std::size_t count,
                                         std::size_t offset);
    // The same block by block for each of k clusters: for every block of
    // the larger table lying wholly in the range, the sum of the distances of
    // each cluster's rows in it, in row order (cluster[t] in 1..k for row
    // offset + t), as k consecutive values per block. Merged with the rows at
    // either end as blockSums() is, they give each cluster's total to the bit
    // however the table is cut. Throws std::invalid_argument for a cluster
    // outside 1..k.
    static std::vector<double> clusterBlockSums(const double* distance, const int* cluster,
                                                std::size_t count, std::size_t offset, int k);
    static constexpr std::size_t blockRows() { return NEAREST_GRAIN; }

private:
    static constexpr std::size_t NEAREST_GRAIN = 1024;
    std::int64_t nearestRange(const Dissimilarity& points, std::size_t begin, std::size_t end,
                              int* which, double* distance) const;
    void checkPoints(const Dissimilarity& points) const;
    void checkRows() const;
    // The steps of nearest(): every point against every row.
    double work(const Dissimilarity& points) const;
};

#endif
