#ifndef TAVLIN_DISTINCTROWS_H
#define TAVLIN_DISTINCTROWS_H

#include <cstddef>
#include <cstdint>
#include <vector>

class ThreadPool;

// The distinct rows of a column-major table of doubles (the values a
// dissimilarity reads: a data matrix after standardisation, or Gower's coded
// columns), and which of them each row repeats.
//
// Two rows are the same when each of their values is the same as
// sameValue() decides: bitwise equal, except that 0.0 equals -0.0 and every
// NaN (NA or another payload) equals every other NaN. Every dissimilarity of
// the package reads a NaN as missing, whatever its payload, and reads 0.0
// and -0.0 alike (their differences, absolute values and non-zero tests
// agree), so two such rows have the same dissimilarity to every row.
//
// compute() hashes the rows on the pool's threads, sorts them into shards
// by hash (the shards fixed by the number of rows only), and finds the
// groups of each shard on its own; the groups are then numbered in the
// order of their first rows. Every result depends on the table alone, not
// on the number of threads.
class DistinctRows {
public:
    // `x` holds rows x columns values, column-major; a view, neither copied
    // nor owned. Throws std::invalid_argument on a negative size.
    DistinctRows(const double* x, int rows, int columns);

    // Finds the groups; throws Interrupted when the pool's monitor asks the
    // pass to stop.
    void compute(ThreadPool& pool);

    int rows() const { return rows_; }
    int distinct() const { return static_cast<int>(first_.size()); }
    // Per row: its group, 0-based, numbered in the order of the groups'
    // first rows (so the group of row 0 is 0).
    const std::vector<int>& group() const { return group_; }
    // Per group: its first row (0-based), ascending.
    const std::vector<int>& first() const { return first_; }
    // Per group: its number of rows.
    const std::vector<int>& counts() const { return counts_; }

    // Whether two values are the same for every dissimilarity.
    static bool sameValue(double a, double b) { return canonical(a) == canonical(b); }

private:
    static std::uint64_t canonical(double v);
    bool sameRow(int a, int b) const;

    const double* x_;
    int rows_;
    int columns_;
    std::vector<int> group_;
    std::vector<int> first_;
    std::vector<int> counts_;
};

#endif
