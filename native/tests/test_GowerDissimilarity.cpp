// Tests of Gower's dissimilarity: each kind of variable on pairs worked out
// by hand; a plain per-pair loop written from the rules in
// GowerDissimilarity.h against the blocked passes (to the bit, on any number
// of threads, with missing values); the two rules for a pair without weight;
// the undefined value of the tolerant form; the coding of columns and the
// stand-in for missing values.

#include "GowerDissimilarity.h"
#include "ThreadPool.h"

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using Kind = GowerDissimilarity::Kind;
constexpr double NA = std::numeric_limits<double>::quiet_NaN();

// The rules, pair by pair, in column order.
double slowGower(const std::vector<double>& x, int n, const std::vector<Kind>& kinds,
                 const std::vector<double>& w, int i, int j, bool legacy) {
    double weight = 0.0;
    double delta = 0.0;
    for (std::size_t c = 0; c < kinds.size(); ++c) {
        const double a = x[c * n + i];
        const double b = x[c * n + j];
        if (kinds[c] == Kind::Asymmetric || kinds[c] == Kind::Symmetric) {
            const bool ok = (a == 0.0 || a == 1.0) && (b == 0.0 || b == 1.0);
            if (!ok) {
                continue;
            }
            if (kinds[c] == Kind::Symmetric || a != 0.0 || b != 0.0) {
                weight += w[c];
            }
            if (a != b) {
                delta += w[c];
            }
            continue;
        }
        if (std::isnan(a) || std::isnan(b)) {
            continue;
        }
        weight += w[c];
        if (kinds[c] == Kind::Nominal) {
            if (a != b) {
                delta += w[c];
            }
        } else {
            delta += w[c] * std::fabs(a - b);
        }
    }
    if (legacy ? weight <= 0.5 : weight == 0.0) {
        return NA;
    }
    return delta / weight;
}

TEST(GowerDissimilarity, KindsByHand) {
    // Rows 0 and 1; columns: interval, nominal, asymmetric, symmetric.
    const std::vector<double> x = {0.0, 0.25, 1.0, 2.0, 0.0, 0.0, 0.0, 0.0};
    const std::vector<Kind> kinds = {Kind::Interval, Kind::Nominal, Kind::Asymmetric,
                                     Kind::Symmetric};
    const GowerDissimilarity g(x.data(), 2, kinds, {1.0, 1.0, 1.0, 1.0}, false);
    // Asymmetric 0-0 does not count; symmetric 0-0 counts as agreement.
    EXPECT_EQ(g.distance(0, 1), (0.25 + 1.0) / 3.0);
    EXPECT_EQ(g.distance(1, 0), g.distance(0, 1));
    EXPECT_EQ(g.distance(1, 1), 0.0);
    const GowerDissimilarity weighted(x.data(), 2, kinds, {2.0, 0.5, 1.0, 1.0}, false);
    EXPECT_EQ(weighted.distance(0, 1), (2.0 * 0.25 + 0.5) / 3.5);
}

TEST(GowerDissimilarity, PassesAgreeWithThePlainLoopOnAnyThreads) {
    std::mt19937 rng(7);
    const int n = 700;
    const std::vector<Kind> kinds = {Kind::Interval, Kind::Nominal, Kind::Ordinal,
                                     Kind::Asymmetric, Kind::Symmetric, Kind::Ratio};
    const std::vector<double> w = {1.0, 2.0, 0.5, 1.0, 3.0, 0.25};
    std::vector<double> x(kinds.size() * n);
    for (std::size_t c = 0; c < kinds.size(); ++c) {
        for (int i = 0; i < n; ++i) {
            const double u = tavlin_test::uniform01(rng);
            double v = u;
            if (kinds[c] == Kind::Nominal || kinds[c] == Kind::Ordinal) {
                v = std::floor(u * 4.0) / 3.0;
            } else if (kinds[c] == Kind::Asymmetric || kinds[c] == Kind::Symmetric) {
                v = u < 0.5 ? 0.0 : 1.0;
            }
            x[c * n + i] = tavlin_test::uniform01(rng) < 0.1 ? NA : v;
        }
    }
    const GowerDissimilarity g(x.data(), n, kinds, w, false, NA);
    std::vector<double> want(static_cast<std::size_t>(n) * (n - 1) / 2);
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            want[at++] = slowGower(x, n, kinds, w, j, i, false);
        }
    }
    for (const int threads : {1, 3}) {
        ThreadPool pool(threads, nullptr);
        std::vector<double> got(want.size());
        g.fill(got.data(), pool);
        for (std::size_t t = 0; t < want.size(); ++t) {
            if (std::isnan(want[t])) {
                ASSERT_TRUE(std::isnan(got[t])) << t;
            } else {
                ASSERT_EQ(got[t], want[t]) << t;
            }
        }
    }
}

TEST(GowerDissimilarity, PairsWithoutWeightUnderBothRules) {
    // One nominal column of weight 0.3, observed in rows 0 and 1 only.
    const std::vector<double> x = {0.0, 1.0, NA};
    const std::vector<Kind> kinds = {Kind::Nominal};
    const GowerDissimilarity current(x.data(), 3, kinds, {0.3}, false);
    EXPECT_EQ(current.distance(0, 1), 1.0);
    EXPECT_THROW(current.distance(0, 2), UndefinedDistance);
    const GowerDissimilarity legacy(x.data(), 3, kinds, {0.3}, true);
    try {
        legacy.distance(0, 1);
        FAIL() << "no error";
    } catch (const UndefinedDistance& e) {
        EXPECT_EQ(e.row(), 0);
        EXPECT_EQ(e.other(), 1);
    }
    // The tolerant form writes its value instead.
    const GowerDissimilarity tolerant(x.data(), 3, kinds, {0.3}, true, -1.0);
    ThreadPool pool(2, nullptr);
    std::vector<double> out(3);
    tolerant.fill(out.data(), pool);
    EXPECT_EQ(out, (std::vector<double>{-1.0, -1.0, -1.0}));
    // The strict one names the first undefined pair in `dist` order.
    try {
        legacy.fill(out.data(), pool);
        FAIL() << "no error";
    } catch (const UndefinedDistance& e) {
        EXPECT_EQ(e.row(), 0);
        EXPECT_EQ(e.other(), 1);
    }
}

TEST(GowerDissimilarity, NearestAndTotalAcrossTables) {
    const std::vector<double> centres = {0.0, 1.0, 0.0, 1.0};  // interval, nominal
    const std::vector<double> points = {0.1, 0.9, 0.5, 0.0, 1.0, NA};
    const std::vector<Kind> kinds = {Kind::Interval, Kind::Nominal};
    const GowerDissimilarity from(centres.data(), 2, kinds, {1.0, 1.0}, false);
    const GowerDissimilarity to(points.data(), 3, kinds, {1.0, 1.0}, false);
    ThreadPool pool(2, nullptr);
    int which[3];
    double d[3];
    from.nearest(to, pool, which, d);
    EXPECT_EQ(which[0], 0);
    EXPECT_EQ(d[0], (0.1 + 0.0) / 2.0);
    EXPECT_EQ(which[1], 1);
    EXPECT_EQ(d[1], std::fabs(0.9 - 1.0) / 2.0);
    // Only the interval column counts for the last point: a tie keeps row 0.
    EXPECT_EQ(which[2], 0);
    EXPECT_EQ(d[2], 0.5);
    EXPECT_EQ(from.nearestTotal(to, pool), (d[0] + d[1]) + d[2]);
    const GowerDissimilarity other(points.data(), 3, kinds, {1.0, 2.0}, false);
    EXPECT_THROW(from.nearest(other, pool, which, d), std::invalid_argument);
}

TEST(GowerDissimilarity, CodingAndTheStandInForMissingValues) {
    const int v[] = {3, 5, std::numeric_limits<int>::min(), 7};
    double out[4];
    GowerDissimilarity::code(v, 4, std::numeric_limits<int>::min(), 3.0, 4.0, out);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.5);
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_EQ(out[3], 1.0);
    const double c[] = {2.0, 2.0};
    GowerDissimilarity::code(c, 2, 2.0, 0.0, out);  // a range of 0 divides by 1
    EXPECT_EQ(out[0], 0.0);

    // Every observed value 0: the stand-in is 0, so a missing binary value
    // becomes 0 and every value of a non-binary column with a gap is missing.
    std::vector<double> x = {0.0, NA, 0.0, 0.0, NA, 0.0};
    const std::vector<Kind> kinds = {Kind::Symmetric, Kind::Interval};
    GowerDissimilarity::MissingScan scan(2);
    scan.add(x.data(), 3);
    EXPECT_EQ(scan.standIn(), 0.0);
    EXPECT_EQ(scan.columns(), (std::vector<char>{1, 1}));
    GowerDissimilarity::applyMissingStandIn(x.data(), 3, kinds, scan.standIn(), scan.columns());
    EXPECT_EQ(x[1], 0.0);
    for (int i = 3; i < 6; ++i) {
        EXPECT_TRUE(std::isnan(x[i]));
    }
    GowerDissimilarity::MissingScan none(1);
    const double full[] = {0.0, 1.0};
    none.add(full, 2);
    EXPECT_TRUE(std::isnan(none.standIn()));
    GowerDissimilarity::MissingScan empty(1);
    const double gaps[] = {NA, NA};
    empty.add(gaps, 2);
    EXPECT_EQ(empty.standIn(), std::numeric_limits<double>::infinity());
}

}  // namespace
