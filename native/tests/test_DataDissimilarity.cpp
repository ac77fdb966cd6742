// Tests of the distances between the rows of a data matrix: every metric
// against a plain per-pair loop written from the rules in DataDissimilarity.h
// (the values must agree to the bit, whatever the number of threads, with
// missing values, zeros, subnormals and columns of very different scales);
// a few values worked out by hand; the first undefined pair in `dist` order
// whatever the threads; the zero diagonal; the nearest row with its tie
// rule; interrupts; names and arguments.

#include "DataDissimilarity.h"
#include "RunMonitor.h"
#include "ThreadPool.h"

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Metric = DataDissimilarity::Metric;
using tavlin_test::uniform01;

// Stands for a missing value in the input and for an undefined distance in the results of
// plainDistance.
constexpr double NA = std::numeric_limits<double>::quiet_NaN();

// Column-major rows x columns.
struct Matrix {
    int rows;
    int columns;
    std::vector<double> values;
    double at(int i, int c) const {
        return values[static_cast<std::size_t>(c) * rows + static_cast<std::size_t>(i)];
    }
};

Matrix byRows(int rows, int columns, const std::vector<double>& rowMajor) {
    // The input is written row after row as it reads on the page and transposed here; it must hold
    // exactly rows * columns values.
    Matrix m{rows, columns, std::vector<double>(rowMajor.size())};
    for (int i = 0; i < rows; ++i) {
        for (int c = 0; c < columns; ++c) {
            m.values[static_cast<std::size_t>(c) * rows + i] = rowMajor[i * columns + c];
        }
    }
    return m;
}

// Squares by multiplication, since std::pow need not round the same way and the comparison is to
// the bit.
double power(double x, double y) { return y == 2.0 ? x * x : std::pow(x, y); }

// One pair, one variable at a time, as the rules say; NaN when undefined.
double plainDistance(const Matrix& a, int i, const Matrix& b, int j, Metric metric, double p) {
    // The rows may come from two matrices, as with centres and points, but these must have equally
    // many columns. A row against itself gets no special treatment here.
    const int C = a.columns;
    double sum = 0.0;
    // A double, so that used / C further down is not an integer division.
    double used = 0.0;
    double on = 0.0;
    double differ = 0.0;
    for (int c = 0; c < C; ++c) {
        const double x = a.at(i, c);
        const double y = b.at(j, c);
        if (metric == Metric::Binary) {
            // Binary leaves out infinite values as well as missing ones; the other metrics drop a
            // variable only when its difference or term is NaN or, for Canberra, too small.
            if (!std::isfinite(x) || !std::isfinite(y)) {
                continue;
            }
            used += 1;
            // on counts variables that are nonzero in at least one row, differ those that are
            // nonzero in exactly one. Both zero counts as used only, which keeps the pair defined.
            if (x != 0 || y != 0) {
                on += 1;
                if (!(x != 0 && y != 0)) {
                    differ += 1;
                }
            }
            continue;
        }
        if (metric == Metric::Canberra) {
            const double num = std::fabs(x - y);
            const double den = std::fabs(x) + std::fabs(y);
            // Leaves out 0 / 0 and terms whose parts are both no larger than DBL_MIN. The negated
            // form also catches a missing value, since every comparison with NaN is false.
            if (!(num > DBL_MIN || den > DBL_MIN)) {
                continue;
            }
            const double term = num / den;
            // Reached with an infinite value: against 1 it gives infinity over infinity, which is
            // NaN and does not count.
            if (std::isnan(term)) {
                continue;
            }
            sum += term;
            used += 1;
            continue;
        }
        const double d = x - y;
        // True when either value is missing, and also for two infinities of the same sign.
        if (std::isnan(d)) {
            continue;
        }
        used += 1;
        switch (metric) {
        case Metric::Euclidean:
            sum += d * d;
            break;
        case Metric::Manhattan:
            sum += std::fabs(d);
            break;
        case Metric::Maximum:
            if (std::fabs(d) > sum) {
                sum = std::fabs(d);
            }
            break;
        default:
            sum += power(std::fabs(d), p);
            break;
        }
    }
    // No variable could be compared. Binary rows of zeros do not end here, as their variables were
    // used; they give 0 below.
    if (used == 0) {
        return NA;
    }
    if (metric == Metric::Binary) {
        return on == 0 ? 0.0 : differ / on;
    }
    // Returned before the scaling, because a largest difference does not grow with the number of
    // variables.
    if (metric == Metric::Maximum) {
        return sum;
    }
    // Scales the sum up to all C variables, before any root is taken: one of three used turns 9
    // into 9 / (1 / 3) = 27. Multiplying by C / used could round differently.
    if (used != C) {
        sum /= used / C;
    }
    if (metric == Metric::Euclidean) {
        return std::sqrt(sum);
    }
    if (metric == Metric::Minkowski) {
        return power(sum, 1.0 / p);
    }
    return sum;
}

// Tells 0.0 from -0.0, which matters for inputs that hold both.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

enum class Kind { Plain, Missing, ZerosAndSubnormals, Everything };

// A random matrix whose columns differ in scale by up to 1e16 (and, for
// Everything, by up to 1e200); some kinds add missing values, zeros,
// subnormals and integers (for ties of |x| and |y|).
Matrix randomMatrix(int rows, int columns, Kind kind, unsigned seed) {
    std::mt19937 rng(seed);
    Matrix m{rows, columns, std::vector<double>(static_cast<std::size_t>(rows) * columns)};
    // Scales run from 1e-8 to 1e8, or from 1e-100 to 1e100 for Everything. Even there a cube, the
    // highest power among the metric cases, stays near 1e300 and finite.
    const double span = kind == Kind::Everything ? 200.0 : 16.0;
    for (int c = 0; c < columns; ++c) {
        const double scale = std::pow(10.0, span * (uniform01(rng) - 0.5));
        for (int i = 0; i < rows; ++i) {
            double v = (uniform01(rng) * 2 - 1) * scale;
            // Drawn for every kind, used or not. For Everything about 15 percent of the values
            // become missing, 25 percent special, 10 percent small integers, and the rest stay as
            // drawn.
            const double u = uniform01(rng);
            if ((kind == Kind::Missing || kind == Kind::Everything) && u < 0.15) {
                v = NA;
            } else if ((kind == Kind::ZerosAndSubnormals || kind == Kind::Everything) && u < 0.4) {
                // Both zeros and values on either side of them, all below DBL_MIN in size (about
                // 2.2e-308), where Canberra starts to leave out terms.
                const double specials[] = {0.0, -0.0, 1e-310, -3e-315, 5e-324, 2e-308, -2e-308};
                v = specials[rng() % 7];
            } else if (kind == Kind::Everything && u < 0.5) {
                // Undoes the scale, leaving whole numbers from -3 to 3 that repeat across rows.
                v = std::round(v / scale * 3);
            }
            m.values[static_cast<std::size_t>(c) * rows + i] = v;
        }
    }
    return m;
}

struct MetricCase {
    Metric metric;
    double p;
};

// Only Minkowski reads p; the 2 elsewhere is a filler. Minkowski with 0.5 is below 1, and with 2
// it takes the multiplying branch of power().
const MetricCase metricCases[] = {
    {Metric::Euclidean, 2},   {Metric::Maximum, 2},     {Metric::Manhattan, 2},
    {Metric::Canberra, 2},    {Metric::Binary, 2},      {Metric::Minkowski, 3},
    {Metric::Minkowski, 0.5}, {Metric::Minkowski, 1.5}, {Metric::Minkowski, 2}};

}  // namespace

TEST(DataDissimilarity, FillAgreesWithAPlainLoopToTheBitOnAnyThreads) {
    const Kind kinds[] = {Kind::Plain, Kind::Missing, Kind::ZerosAndSubnormals, Kind::Everything};
    unsigned seed = 1;
    for (const MetricCase& mc : metricCases) {
        for (const Kind kind : kinds) {
            // 300 rows: blocks of 256 and a remainder in the longer rows.
            const Matrix x = randomMatrix(300, 1 + static_cast<int>(seed % 9), kind, seed);
            // The seed also sets the width, 1 + seed % 9, so the 36 combinations of metric and
            // kind use each width from 1 to 9 four times.
            ++seed;
            const DataDissimilarity data(x.values.data(), x.rows, x.columns, mc.metric, mc.p);
            std::vector<double> expected;
            bool defined = true;
            // Builds the condensed order that fill() writes: row by row, with j above i.
            for (int i = 0; i < x.rows; ++i) {
                for (int j = i + 1; j < x.rows; ++j) {
                    expected.push_back(plainDistance(x, i, x, j, mc.metric, mc.p));
                    defined = defined && !std::isnan(expected.back());
                }
            }
            const std::string label = std::string(DataDissimilarity::metricName(mc.metric)) +
                                      " p=" + std::to_string(mc.p) +
                                      " kind=" + std::to_string(static_cast<int>(kind));
            for (const int threads : {1, 2, 3, 8}) {
                ThreadPool pool(threads, nullptr);
                // No distance is negative, so an entry that fill() never wrote counts as a
                // mismatch.
                std::vector<double> got(expected.size(), -1.0);
                // One undefined pair makes the whole fill throw, on any number of threads; the
                // partly written output is not looked at.
                if (!defined) {
                    EXPECT_THROW(data.fill(got.data(), pool), UndefinedDistance) << label;
                    continue;
                }
                data.fill(got.data(), pool);
                // Counted rather than asserted one by one: 300 rows make 44850 pairs, and one
                // failure per pair would drown the label.
                std::size_t mismatches = 0;
                for (std::size_t t = 0; t < got.size(); ++t) {
                    mismatches += sameBits(got[t], expected[t]) ? 0 : 1;
                }
                EXPECT_EQ(mismatches, 0u) << label << " threads=" << threads;
            }
            // One pair at a time, both ways round, gives the same bits too.
            if (defined) {
                std::size_t t = 0;
                for (int i = 0; i < x.rows; i += 7) {
                    for (int j = i + 1; j < x.rows; j += 5) {
                        // The pairs of earlier rows, then the offset within row i. For i = 7 and j
                        // = 8, rows 0 to 6 hold 299 + ... + 293 = 2072 pairs, and 7 * 592 / 2 is
                        // the same.
                        t = static_cast<std::size_t>(i) * (2 * x.rows - i - 1) / 2 + (j - i - 1);
                        EXPECT_TRUE(sameBits(data.distance(i, j), expected[t])) << label;
                        EXPECT_TRUE(sameBits(data.distance(j, i), expected[t])) << label;
                    }
                }
            }
        }
    }
}

TEST(DataDissimilarity, KnownValuesOfSmallRows) {
    struct Case {
        const char* what;
        Metric metric;
        double p;
        std::vector<double> a;
        std::vector<double> b;
        double expected;
    };
    // Worked through: binary has three variables on and two of them differing, hence 2 / 3.
    // Canberra with one 0 / 0 and one missing value keeps a single term, 2 / 4, which scaled from
    // one variable to three gives 1.5.
    const std::vector<Case> cases = {
        {"euclidean", Metric::Euclidean, 2, {0, 0, 1}, {3, 4, 1}, 5.0},
        {"manhattan", Metric::Manhattan, 2, {0, 0, 1}, {3, 4, 1}, 7.0},
        {"maximum", Metric::Maximum, 2, {0, 0, 1}, {3, -4, 1}, 4.0},
        {"canberra", Metric::Canberra, 2, {0, 0, 1}, {3, 4, 1}, 2.0},
        {"canberra, |x| + |y| below", Metric::Canberra, 2, {1, 2}, {-1, 2}, 1.0},
        {"binary", Metric::Binary, 2, {0, 0, 1, 0}, {3, 4, 1, 0}, 2.0 / 3.0},
        {"binary, all off", Metric::Binary, 2, {0, 0}, {0, 0}, 0.0},
        {"minkowski 3", Metric::Minkowski, 3, {0, 0}, {1, 2}, std::pow(9.0, 1.0 / 3.0)},
        {"minkowski 1 is manhattan", Metric::Minkowski, 1, {0, 0, 1}, {3, 4, 1}, 7.0},
        // One of three variables left: its term scaled by 3 (27 = 9 * 3).
        {"euclidean, missing", Metric::Euclidean, 2, {1, NA, 3}, {4, 5, NA}, std::sqrt(27.0)},
        {"manhattan, missing", Metric::Manhattan, 2, {1, NA, 3}, {4, 5, NA}, 9.0},
        {"maximum, missing: not scaled", Metric::Maximum, 2, {1, NA, 3}, {4, 5, NA}, 3.0},
        {"binary, missing", Metric::Binary, 2, {1, NA, 0}, {0, 5, 0}, 1.0},
        // The 0/0 term counts as missing: 0.5 over one of two variables.
        {"canberra, 0/0", Metric::Canberra, 2, {0, 1}, {0, 3}, 1.0},
        {"canberra, subnormals", Metric::Canberra, 2, {1e-310, 1}, {1e-310, 3}, 1.0},
        {"canberra, 0/0 and missing", Metric::Canberra, 2, {0, 1, NA}, {0, 3, 1}, 1.5},
    };
    for (const Case& c : cases) {
        const int columns = static_cast<int>(c.a.size());
        std::vector<double> rows = c.a;
        rows.insert(rows.end(), c.b.begin(), c.b.end());
        const Matrix x = byRows(2, columns, rows);
        const DataDissimilarity data(x.values.data(), 2, columns, c.metric, c.p);
        EXPECT_DOUBLE_EQ(data.distance(0, 1), c.expected) << c.what;
        bool finite = true;
        for (const double v : rows) {
            finite = finite && std::isfinite(v);
        }
        // complete() must be true exactly when all cells are finite. A term that Canberra leaves
        // out, such as 0 / 0, does not make the data incomplete.
        EXPECT_EQ(data.complete(), finite) << c.what;
    }
}

TEST(DataDissimilarity, TheFirstUndefinedPairInDistOrderIsReportedOnAnyThreads) {
    // Rows 0 and 3 hold variable 0 only, rows 5 and 8 nothing, row 590
    // variables 1 and 2: (0, 5) is the first undefined pair in `dist` order,
    // and many follow it, in rows that other threads may reach first.
    const int n = 600;
    Matrix x = randomMatrix(n, 3, Kind::Plain, 7);
    // Writes straight into the column-major values, before the dissimilarity object is built on
    // them.
    const auto clear = [&](int row, int column) {
        x.values[static_cast<std::size_t>(column) * n + row] = NA;
    };
    for (const int r : {0, 3}) {
        clear(r, 1);
        clear(r, 2);
    }
    for (const int r : {5, 8}) {
        clear(r, 0);
        clear(r, 1);
        clear(r, 2);
    }
    clear(590, 0);
    const DataDissimilarity data(x.values.data(), n, 3, Metric::Euclidean);
    std::vector<double> out(static_cast<std::size_t>(n) * (n - 1) / 2);
    for (const int threads : {1, 2, 4, 8}) {
        ThreadPool pool(threads, nullptr);
        try {
            data.fill(out.data(), pool);
            // Reached only when fill() did not throw.
            ADD_FAILURE() << "no error on " << threads << " threads";
        } catch (const UndefinedDistance& e) {
            EXPECT_EQ(e.row(), 0) << threads;
            EXPECT_EQ(e.other(), 5) << threads;
            // The message counts rows from 1, while row() and other() count from 0.
            EXPECT_STREQ(e.what(), "rows 1 and 6 have no variable in common");
        }
    }
    // Canberra: two rows of zeros have no term to count.
    const Matrix zeros = byRows(3, 2, {0, 0, 1, 2, 0, 0});
    const DataDissimilarity canberra(zeros.values.data(), 3, 2, Metric::Canberra);
    // The pairs are (0, 1), (0, 2) and (1, 2). The first is defined, with two terms of 1 each, so
    // the error has to name the second.
    std::vector<double> three(3);
    ThreadPool pool(2, nullptr);
    try {
        canberra.fill(three.data(), pool);
        ADD_FAILURE() << "no error for two rows of zeros";
    } catch (const UndefinedDistance& e) {
        EXPECT_EQ(e.row(), 0);
        EXPECT_EQ(e.other(), 2);
    }
}

TEST(DataDissimilarity, TheDiagonalIsZeroEvenForRowsThatCannotBeCompared) {
    const Matrix x = byRows(3, 2, {NA, NA, 1, 2, 0, 0});
    const DataDissimilarity euclidean(x.values.data(), 3, 2, Metric::Euclidean);
    // Row 0 is missing throughout, so a comparison with itself would find no variable; the
    // diagonal must be 0 all the same.
    EXPECT_EQ(euclidean.distance(0, 0), 0.0);
    const DataDissimilarity canberra(x.values.data(), 3, 2, Metric::Canberra);
    EXPECT_EQ(canberra.distance(2, 2), 0.0);
    double row[2] = {-1, -1};
    // Row 2 against columns 1 and 2, the end 3 excluded. The first entry is |0 - 1| / 1 + |0 - 2|
    // / 2 = 2, the second lies on the diagonal.
    canberra.row(2, 1, 3, row);
    EXPECT_DOUBLE_EQ(row[0], 2.0);
    EXPECT_EQ(row[1], 0.0);
    EXPECT_THROW(euclidean.distance(0, 1), UndefinedDistance);
}

TEST(DataDissimilarity, TilesHoldTheRowsOfTheirRange) {
    const Matrix x = randomMatrix(40, 4, Kind::Missing, 11);
    const DataDissimilarity data(x.values.data(), 40, 4, Metric::Manhattan);
    // One more than the 12 columns of the tile, which leaves a spare cell at the end of each row
    // to show a write too far.
    const std::size_t stride = 13;
    std::vector<double> tile(5 * stride, -7.0);
    data.tile(10, 15, 8, 20, tile.data(), stride);
    for (int i = 10; i < 15; ++i) {
        for (int j = 8; j < 20; ++j) {
            EXPECT_TRUE(sameBits(tile[(i - 10) * stride + (j - 8)], data.distance(i, j)));
        }
        EXPECT_EQ(tile[(i - 10) * stride + 12], -7.0);  // past the tile: untouched
    }
}

TEST(DataDissimilarity, NearestRowOnAnyThreadsWithTheFirstOnATie) {
    // Centres at 0 and 2 on a line (second column missing in one): a point
    // at 1 is as near to both and goes to the first.
    const Matrix centres = byRows(2, 2, {0, 0, 2, NA});
    std::vector<double> pts;
    const int m = 3000;
    for (int r = 0; r < m; ++r) {
        // First coordinates cycle through 0, 0.5, 1, 1.5 and 2; every third point lacks its second
        // coordinate.
        pts.push_back((r % 5) * 0.5);
        pts.push_back(r % 3 == 0 ? NA : 0.0);
    }
    const Matrix points = byRows(m, 2, pts);
    const DataDissimilarity from(centres.values.data(), 2, 2, Metric::Manhattan);
    const DataDissimilarity to(points.values.data(), m, 2, Metric::Manhattan);
    for (const int threads : {1, 3}) {
        ThreadPool pool(threads, nullptr);
        std::vector<int> which(m, -5);
        std::vector<double> dist(m, -5);
        from.nearest(to, pool, which.data(), dist.data());
        for (int r = 0; r < m; ++r) {
            const double d0 = plainDistance(centres, 0, points, r, Metric::Manhattan, 2);
            const double d1 = plainDistance(centres, 1, points, r, Metric::Manhattan, 2);
            // Point 12 is (1, NA): either centre is compared on one variable of two, so both
            // distances are 1 scaled to 2, and the strict < leaves the point with centre 0.
            ASSERT_EQ(which[r], d1 < d0 ? 1 : 0) << r;
            ASSERT_TRUE(sameBits(dist[r], d1 < d0 ? d1 : d0)) << r;
        }
        EXPECT_EQ(which[2], 0);  // at 1, second column 0: 1 from each
        // The total, block by block in row order, without the vectors.
        double blocks = 0.0;
        // Sums in floating point depend on their grouping, so the groups are fixed by row number:
        // 1024, 1024 and 952 rows here.
        for (int first = 0; first < m; first += 1024) {
            double block = 0.0;
            for (int r = first; r < std::min(m, first + 1024); ++r) {
                block += dist[r];
            }
            blocks += block;
        }
        EXPECT_TRUE(sameBits(from.nearestTotal(to, pool), blocks));
        // Cut anywhere, the whole blocks of each piece and its rows at either
        // end, added in row order, give the same total.
        for (const int cut : {1, 700, 1023, 1024, 1025, m - 1}) {
            const std::size_t grain = Dissimilarity::blockRows();
            double total = 0.0;
            double open = 0.0;
            for (int begin = 0; begin < m; begin += cut) {
                const int end = std::min(m, begin + cut);
                // The piece tells its first row in the whole, so that block limits are counted
                // from row 0 and not from the start of the piece.
                const std::vector<double> sums = Dissimilarity::blockSums(
                    dist.data() + begin, static_cast<std::size_t>(end - begin),
                    static_cast<std::size_t>(begin));
                // Rounds begin up to a block limit. The piece from 700 to 1400 gives first = 1024
                // and head = 324, has no whole block, and leaves rows 1024 to 1399 for the tail
                // loop.
                const std::size_t first = (begin + grain - 1) / grain * grain;
                const std::size_t head = std::min<std::size_t>(end, first) - begin;
                const std::size_t tail = first + sums.size() * grain;
                for (std::size_t r = begin; r < begin + head; ++r) {
                    open += dist[r];
                    // open lives across pieces and closes only at a block limit, so a block split
                    // between pieces is still summed row by row from zero.
                    if ((r + 1) % grain == 0) {
                        total += open;
                        open = 0.0;
                    }
                }
                for (const double s : sums) {
                    total += s;
                }
                for (std::size_t r = std::max<std::size_t>(tail, begin + head);
                     r < static_cast<std::size_t>(end); ++r) {
                    open += dist[r];
                    if ((r + 1) % grain == 0) {
                        total += open;
                        open = 0.0;
                    }
                }
            }
            // The last 952 rows never reach a limit, so their sum is still open.
            if (m % grain != 0) {
                total += open;
            }
            EXPECT_TRUE(sameBits(total, blocks)) << cut;
        }
    }
    // A point with nothing in common with one centre goes to the nearest of
    // the others: (NA, 5) to centre 0 at 5 (one of two variables: 10);
    // (2, 2) is at 0 from centre 1 (its first variable) and 4 from centre 0.
    const Matrix partial = byRows(3, 2, {1, 1, 2, 2, NA, 5});
    const DataDissimilarity partialPoints(partial.values.data(), 3, 2, Metric::Manhattan);
    ThreadPool pool(2, nullptr);
    std::vector<int> which(3);
    std::vector<double> dist(3);
    from.nearest(partialPoints, pool, which.data(), dist.data());
    EXPECT_EQ(which, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(dist[2], 10.0);
    // Point 0 at (1, 1) is 2 from centre 0, and also 2 from centre 1 after scaling its one
    // variable; point 1 coincides with centre 1 in the variable they share.
    EXPECT_EQ(from.nearestTotal(partialPoints, pool), 2.0 + 0.0 + 10.0);
    // A point with nothing in common with any centre is an error naming it.
    const Matrix lostCentres = byRows(2, 2, {0, NA, 2, NA});
    // These centres know only the first variable and point 2 only the second.
    const DataDissimilarity lostFrom(lostCentres.values.data(), 2, 2, Metric::Manhattan);
    try {
        lostFrom.nearest(partialPoints, pool, which.data(), dist.data());
        ADD_FAILURE() << "no error";
    } catch (const UndefinedDistance& e) {
        EXPECT_EQ(e.row(), -1);   // no centre
        EXPECT_EQ(e.other(), 2);  // the point
    }
    EXPECT_THROW(lostFrom.nearestTotal(partialPoints, pool), UndefinedDistance);
    // No centre at all: an error, never unset results.
    const DataDissimilarity none(lostCentres.values.data(), 0, 2, Metric::Manhattan);
    EXPECT_THROW(none.nearest(partialPoints, pool, which.data(), dist.data()),
                 std::invalid_argument);
    EXPECT_THROW(none.nearestTotal(partialPoints, pool), std::invalid_argument);
    const Matrix other = byRows(1, 3, {0, 0, 0});
    // Three columns against two: the variables cannot be paired.
    const DataDissimilarity threeColumns(other.values.data(), 1, 3, Metric::Manhattan);
    EXPECT_THROW(from.nearest(threeColumns, pool, which.data(), dist.data()),
                 std::invalid_argument);
}

TEST(DataDissimilarity, AssignedDistancesAreTheNearestOnesToTheBit) {
    // Every metric, with missing values, zeros and subnormals: one distance
    // per point to its nearest centre is the value nearest() found, and to
    // any other centre the plain one.
    unsigned seed = 40;
    for (const MetricCase& mc : metricCases) {
        const Matrix centres = randomMatrix(5, 4, Kind::Everything, seed++);
        // 2100 points are two blocks of 1024 rows and 52 more.
        const Matrix points = randomMatrix(2100, 4, Kind::Everything, seed++);
        const DataDissimilarity from(centres.values.data(), 5, 4, mc.metric, mc.p);
        const DataDissimilarity to(points.values.data(), 2100, 4, mc.metric, mc.p);
        ThreadPool pool(3, nullptr);
        std::vector<int> which(2100);
        std::vector<double> nearest(2100);
        try {
            from.nearest(to, pool, which.data(), nearest.data());
        } catch (const UndefinedDistance&) {
            continue;  // a point without a defined distance to any centre
        }
        std::vector<double> got(2100, -1.0);
        // No search here: the centre of each point is given, and only that distance is computed.
        from.assigned(to, pool, which.data(), got.data());
        for (int r = 0; r < 2100; ++r) {
            ASSERT_TRUE(sameBits(got[r], nearest[r])) << r;
        }
        std::vector<int> other(2100);
        for (int r = 0; r < 2100; ++r) {
            // The shift runs from 1 to 4 modulo 5, so the result is never the nearest centre
            // itself: which = 3 at r = 6 gives 6 % 5 = 1.
            other[r] = (which[r] + 1 + r % 4) % 5;
        }
        from.assigned(to, pool, other.data(), got.data());
        for (int r = 0; r < 2100; r += 7) {
            ASSERT_TRUE(sameBits(got[r], plainDistance(centres, other[r], points, r, mc.metric,
                                                       mc.p))) << r;
        }
        // One past the last of the five centres; a single bad index must refuse the call.
        other[3] = 5;
        EXPECT_THROW(from.assigned(to, pool, other.data(), got.data()), std::invalid_argument);
    }
}

TEST(DataDissimilarity, ClusterBlockSumsGiveEachClustersTotalHoweverCut) {
    // Each cluster's sum block by block (its rows of each block of 1024 in
    // order, then the blocks): pieces cut anywhere, their whole blocks and
    // the rows at either end merged in row order, give it to the bit.
    const std::size_t n = 5000, grain = Dissimilarity::blockRows();
    const int k = 3;
    std::vector<double> dist(n);
    std::vector<int> cluster(n);
    for (std::size_t r = 0; r < n; ++r) {
        // Mostly fractions without an exact binary form, so that a different grouping of the sums
        // can show in the last bits.
        dist[r] = 1.0 / static_cast<double>(r + 3) + static_cast<double>(r % 17) * 1e-3;
        // Labels start at 1, hence the - 1 wherever they index. They repeat as 1, 3, 2, 2, 1, so
        // every cluster occurs in every block.
        cluster[r] = 1 + static_cast<int>((r * 7) % 5 % 3);
    }
    std::vector<double> want(k, 0.0);
    for (std::size_t b = 0; b < n; b += grain) {
        std::vector<double> block(k, 0.0);
        for (std::size_t r = b; r < std::min(n, b + grain); ++r) {
            block[cluster[r] - 1] += dist[r];
        }
        for (int c = 0; c < k; ++c) {
            want[c] += block[c];
        }
    }
    for (const std::size_t cut : {std::size_t{1}, std::size_t{700}, std::size_t{1024},
                                  std::size_t{1500}, std::size_t{4999}}) {
        // total holds closed blocks, open the block in progress, each per cluster; pos counts the
        // rows merged so far.
        std::vector<double> total(k, 0.0), open(k, 0.0);
        std::size_t pos = 0;
        // Must be called in ascending row order, since pos alone decides where a block ends.
        const auto row = [&](std::size_t r) {
            open[cluster[r] - 1] += dist[r];
            // The limit comes from the row count of all clusters together, so every cluster closes
            // its block at the same row.
            if (++pos % grain == 0) {
                for (int c = 0; c < k; ++c) {
                    total[c] += open[c];
                    open[c] = 0.0;
                }
            }
        };
        for (std::size_t begin = 0; begin < n; begin += cut) {
            const std::size_t end = std::min(n, begin + cut);
            const std::vector<double> sums = Dissimilarity::clusterBlockSums(
                dist.data() + begin, cluster.data() + begin, end - begin, begin, k);
            // Here head is a row number, the first block limit at or after begin, cut off at end.
            // With the cut at 4999 the first piece has head 0 and four whole blocks, and rows 4096
            // to 4998 go one by one.
            const std::size_t head = std::min(end, (begin + grain - 1) / grain * grain);
            const std::size_t whole = sums.size() / k;
            for (std::size_t r = begin; r < head; ++r) {
                row(r);
            }
            for (std::size_t b = 0; b < whole; ++b) {
                for (int c = 0; c < k; ++c) {
                    // The sums lie block after block, with k clusters in each.
                    total[c] += sums[b * k + c];
                }
                // Whole blocks start at a limit, where open has just been cleared, so moving pos
                // by a full block keeps the later limits in place.
                pos += grain;
            }
            for (std::size_t r = head + whole * grain; r < end; ++r) {
                row(r);
            }
        }
        for (int c = 0; c < k; ++c) {
            // 5000 rows leave 904 after the fourth block, still open and added last, as in want.
            total[c] += open[c];
            EXPECT_TRUE(sameBits(total[c], want[c])) << cut << " " << c;
        }
    }
    // Label 4 is above k = 3. The two rows, 1023 and 1024, lie on either side of a block limit and
    // hold no whole block, yet the label must still be refused.
    const int bad[] = {1, 4};
    const double two[] = {1.0, 2.0};
    EXPECT_THROW(Dissimilarity::clusterBlockSums(two, bad, 2, 1023, 3), std::invalid_argument);
}

TEST(DataDissimilarity, FillStopsWhenTheMonitorSaysSo) {
    const Matrix x = randomMatrix(3000, 5, Kind::Plain, 3);
    const DataDissimilarity data(x.values.data(), 3000, 5, Metric::Euclidean);
    std::vector<double> out(static_cast<std::size_t>(3000) * 2999 / 2);
    int asked = 0;
    // Answers no twice and yes from the third question on, so the fill has to stop at some point
    // after it has begun to ask.
    RunMonitor monitor([&] { return ++asked >= 3; }, RunMonitor::TraceSink(),
                       std::chrono::milliseconds(0));
    ThreadPool pool(2, &monitor);
    EXPECT_THROW(data.fill(out.data(), pool), Interrupted);
    EXPECT_GE(asked, 3);
}

TEST(DataDissimilarity, MetricNamesAndArguments) {
    const char* names[] = {"euclidean", "maximum", "manhattan", "canberra", "binary", "minkowski"};
    for (const char* name : names) {
        Metric m;
        // An assertion, because m has no value to read when the name is not found.
        ASSERT_TRUE(DataDissimilarity::metricByName(name, &m)) << name;
        EXPECT_STREQ(DataDissimilarity::metricName(m), name);
    }
    Metric m;
    // Names match in full and in lower case only: neither a shortened form nor a capital is
    // accepted.
    EXPECT_FALSE(DataDissimilarity::metricByName("euclid", &m));
    EXPECT_FALSE(DataDissimilarity::metricByName("Euclidean", &m));
    const double x[] = {1, 2};
    // Minkowski refuses a p of zero or NaN, and a matrix needs at least one column whatever the
    // metric.
    EXPECT_THROW(DataDissimilarity(x, 2, 1, Metric::Minkowski, 0.0), std::invalid_argument);
    EXPECT_THROW(DataDissimilarity(x, 2, 1, Metric::Minkowski, NA), std::invalid_argument);
    EXPECT_THROW(DataDissimilarity(x, 2, 0, Metric::Euclidean), std::invalid_argument);
    EXPECT_NO_THROW(DataDissimilarity(x, 2, 1, Metric::Euclidean, 0.0));  // p unused
}
