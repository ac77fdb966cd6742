// Tests of DistinctRows: a table worked out by hand (signed zeros, NaN
// payloads, the numbering by first rows); random tables with many repeated
// rows against a plain map of the rows' values, identical on 1, 2 and 4
// threads, with enough rows for several shards and sort chunks; small
// integers that differ in their high bits only; the degenerate sizes; the
// interrupt.

#include "DistinctRows.h"
#include "RunMonitor.h"
#include "ThreadPool.h"

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// R's NA_real_: a NaN with the payload 1954.
double rNA() {
    const std::uint64_t bits = 0x7FF00000000007A2ULL;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

struct Result {
    std::vector<int> group;
    std::vector<int> first;
    std::vector<int> counts;
};

Result distinctOf(const std::vector<double>& x, int rows, int columns, int threads) {
    DistinctRows d(x.data(), rows, columns);
    ThreadPool pool(threads, nullptr);
    d.compute(pool);
    EXPECT_EQ(d.distinct(), static_cast<int>(d.first().size()));
    return Result{d.group(), d.first(), d.counts()};
}

// The groups from a map of each row's values, with 0.0 for -0.0 and one NaN
// for every NaN, numbered as the rows first show them.
Result slowDistinct(const std::vector<double>& x, int rows, int columns) {
    std::map<std::vector<double>, int> seen;
    Result out;
    for (int r = 0; r < rows; ++r) {
        std::vector<double> key;
        for (int c = 0; c < columns; ++c) {
            const double v = x[static_cast<std::size_t>(c) * rows + r];
            // NaN has no order: a value below every row value stands for it.
            key.push_back(std::isnan(v) ? -1e300 : (v == 0.0 ? 0.0 : v));
        }
        const auto it = seen.find(key);
        if (it == seen.end()) {
            const int g = static_cast<int>(out.first.size());
            seen.emplace(key, g);
            out.group.push_back(g);
            out.first.push_back(r);
            out.counts.push_back(1);
        } else {
            out.group.push_back(it->second);
            ++out.counts[static_cast<std::size_t>(it->second)];
        }
    }
    return out;
}

void expectSame(const Result& a, const Result& b) {
    EXPECT_EQ(a.group, b.group);
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.counts, b.counts);
}

}  // namespace

TEST(DistinctRows, SignedZerosAndNaNPayloadsAreTheSameValue) {
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double NA = rNA();
    // Columns of 6 rows: rows 0, 2 and 5 are the same (0.0 / -0.0, NA /
    // NaN); rows 1 and 4 the same; row 3 differs from row 1 in its last
    // value only.
    const std::vector<double> x = {0.0,  1.5, -0.0, 1.5, 1.5, 0.0,
                                   NA,   2.0, NaN,  2.0, 2.0, NA,
                                   -3.0, 4.0, -3.0, 4.5, 4.0, -3.0};
    const Result r = distinctOf(x, 6, 3, 1);
    EXPECT_EQ(r.group, (std::vector<int>{0, 1, 0, 2, 1, 0}));
    EXPECT_EQ(r.first, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(r.counts, (std::vector<int>{3, 2, 1}));
    EXPECT_TRUE(DistinctRows::sameValue(0.0, -0.0));
    EXPECT_TRUE(DistinctRows::sameValue(NA, NaN));
    EXPECT_FALSE(DistinctRows::sameValue(NA, 0.0));
    EXPECT_FALSE(DistinctRows::sameValue(1.0, std::nextafter(1.0, 2.0)));
}

TEST(DistinctRows, RandomTablesMatchAMapOnEveryThreadCount) {
    struct Case {
        int rows;
        int columns;
        int patterns;
    };
    // 150000 rows: several sort chunks and thousands of shards; 70 rows: one
    // shard; 3000 of 3000: (almost) every row distinct.
    const Case cases[] = {{150000, 4, 500}, {70, 3, 20}, {3000, 2, 3000}, {20000, 1, 7}};
    for (const Case& c : cases) {
        std::mt19937 rng(static_cast<unsigned>(c.rows + c.columns));
        std::vector<std::vector<double>> patterns(static_cast<std::size_t>(c.patterns));
        for (auto& p : patterns) {
            for (int j = 0; j < c.columns; ++j) {
                const double u = tavlin_test::uniform01(rng);
                // Small integers, signed zeros, missing values of both kinds.
                p.push_back(u < 0.1 ? rNA() : u < 0.15 ? -0.0 : u < 0.2 ? 0.0
                                   : u < 0.25 ? std::numeric_limits<double>::quiet_NaN()
                                              : std::floor(u * 6.0));
            }
        }
        std::vector<double> x(static_cast<std::size_t>(c.rows) * c.columns);
        for (int r = 0; r < c.rows; ++r) {
            const auto& p = patterns[rng() % patterns.size()];
            for (int j = 0; j < c.columns; ++j) {
                x[static_cast<std::size_t>(j) * c.rows + r] = p[static_cast<std::size_t>(j)];
            }
        }
        const Result want = slowDistinct(x, c.rows, c.columns);
        for (const int threads : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << c.rows << " rows, " << threads << " threads");
            expectSame(distinctOf(x, c.rows, c.columns, threads), want);
        }
    }
}

TEST(DistinctRows, LikertAnswersThatDifferInHighBitsOnly) {
    // Every answer pattern of 5 items with 5 levels, each twice, shuffled.
    const int items = 5;
    const int patterns = 3125;
    const int rows = 2 * patterns;
    std::vector<int> who(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        who[static_cast<std::size_t>(r)] = r % patterns;
    }
    std::mt19937 rng(5);
    std::shuffle(who.begin(), who.end(), rng);
    std::vector<double> x(static_cast<std::size_t>(rows) * items);
    for (int r = 0; r < rows; ++r) {
        int code = who[static_cast<std::size_t>(r)];
        for (int j = 0; j < items; ++j, code /= 5) {
            x[static_cast<std::size_t>(j) * rows + r] = 1 + code % 5;
        }
    }
    const Result got = distinctOf(x, rows, items, 2);
    EXPECT_EQ(static_cast<int>(got.first.size()), patterns);
    for (const int count : got.counts) {
        EXPECT_EQ(count, 2);
    }
    expectSame(got, slowDistinct(x, rows, items));
}

TEST(DistinctRows, DegenerateSizes) {
    const std::vector<double> none;
    const Result empty = distinctOf(none, 0, 3, 2);
    EXPECT_TRUE(empty.group.empty());
    EXPECT_TRUE(empty.first.empty());
    // Without columns every row is the same.
    const Result noColumns = distinctOf(none, 4, 0, 2);
    EXPECT_EQ(noColumns.group, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(noColumns.counts, (std::vector<int>{4}));
    const std::vector<double> one = {7.0};
    EXPECT_EQ(distinctOf(one, 1, 1, 2).first, (std::vector<int>{0}));
    EXPECT_THROW(DistinctRows(one.data(), -1, 1), std::invalid_argument);
    EXPECT_THROW(DistinctRows(nullptr, 2, 1), std::invalid_argument);
}

TEST(DistinctRows, StopsWhenTheMonitorSaysSo) {
    const int rows = 400000;
    std::vector<double> x(static_cast<std::size_t>(rows) * 2);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<double>(i % 1000);
    }
    int asked = 0;
    RunMonitor monitor([&] { return ++asked >= 3; }, RunMonitor::TraceSink(),
                       std::chrono::milliseconds(0));
    DistinctRows d(x.data(), rows, 2);
    ThreadPool pool(2, &monitor);
    EXPECT_THROW(d.compute(pool), Interrupted);
    EXPECT_GE(asked, 3);
}
