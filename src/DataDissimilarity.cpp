#include "DataDissimilarity.h"

#include "ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

// The distances must round exactly as R's own do, one operation at a time:
// a compiler allowed to fuse d * d + s into one multiply-add (GCC does so by
// default wherever the target has FMA, e.g. under -march=native) would give
// other last bits. Contraction is switched off for this file.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

using Metric = DataDissimilarity::Metric;

// Pairs per block: the sums of one block stay in the first-level cache.
constexpr int BLOCK = 256;

// x^y as R computes it: the square by one multiplication, any other power by
// the C library.
inline double rpow(double x, double y) { return y == 2.0 ? x * x : std::pow(x, y); }

// The running sums of a block of pairs: the metric's sum (or maximum), the
// number of variables used, and for binary the number where exactly one of
// the two is non-zero.
struct Sums {
    double value[BLOCK];
    double used[BLOCK];
    double differ[BLOCK];
};

// Adds the terms of one variable, a's value xa against the `w` values y.
// With W > 0, w is W: a loop of a fixed length, which compilers vectorise
// at -O2 without a scalar remainder.
template <Metric M, bool Complete, int W>
inline void addVariable(double xa, const double* __restrict y, int w, double power, Sums& s) {
    if constexpr (W > 0) {
        w = W;
    }
    double* __restrict value = s.value;
    double* __restrict used = s.used;
    // The terms are chosen by selects, not branches (and std::isnan rather
    // than d == d), which compilers turn into vector blends.
    if constexpr (M == Metric::Euclidean) {
        for (int t = 0; t < w; ++t) {
            const double d = xa - y[t];
            const double sq = d * d;
            if constexpr (Complete) {
                value[t] += sq;
            } else {
                const bool skip = std::isnan(d);
                const double term = skip ? 0.0 : sq;
                const double one = skip ? 0.0 : 1.0;
                value[t] += term;
                used[t] += one;
            }
        }
    } else if constexpr (M == Metric::Manhattan) {
        for (int t = 0; t < w; ++t) {
            const double d = std::fabs(xa - y[t]);
            if constexpr (Complete) {
                value[t] += d;
            } else {
                const bool skip = std::isnan(d);
                const double term = skip ? 0.0 : d;
                const double one = skip ? 0.0 : 1.0;
                value[t] += term;
                used[t] += one;
            }
        }
    } else if constexpr (M == Metric::Maximum) {
        for (int t = 0; t < w; ++t) {
            const double d = std::fabs(xa - y[t]);
            // A NaN term is never above the maximum so far.
            const double v = value[t];
            value[t] = d > v ? d : v;
            if constexpr (!Complete) {
                const double one = std::isnan(d) ? 0.0 : 1.0;
                used[t] += one;
            }
        }
    } else if constexpr (M == Metric::Canberra) {
        const double ax = std::fabs(xa);
        for (int t = 0; t < w; ++t) {
            const double num = std::fabs(xa - y[t]);
            const double den = ax + std::fabs(y[t]);
            const double q = num / den;
            const bool keep = ((den > DBL_MIN) | (num > DBL_MIN)) & !std::isnan(q);
            const double term = keep ? q : 0.0;
            const double one = keep ? 1.0 : 0.0;
            value[t] += term;
            used[t] += one;
        }
    } else if constexpr (M == Metric::Binary) {
        const bool finiteA = std::isfinite(xa);
        const bool onA = xa != 0.0;
        double* __restrict differ = s.differ;
        for (int t = 0; t < w; ++t) {
            const double yt = y[t];
            const bool ok = finiteA & std::isfinite(yt);
            const bool onB = yt != 0.0;
            const double one = ok ? 1.0 : 0.0;
            const double on = (ok & (onA | onB)) ? 1.0 : 0.0;
            const double odd = (ok & (onA != onB)) ? 1.0 : 0.0;
            used[t] += one;
            value[t] += on;
            differ[t] += odd;
        }
    } else {
        for (int t = 0; t < w; ++t) {
            const double d = xa - y[t];
            if constexpr (Complete) {
                value[t] += rpow(std::fabs(d), power);
            } else {
                const bool skip = std::isnan(d);
                const double term = skip ? 0.0 : rpow(std::fabs(d), power);
                const double one = skip ? 0.0 : 1.0;
                value[t] += term;
                used[t] += one;
            }
        }
    }
}

// The distances of one block from its sums; the first undefined one's
// place in the block, or -1.
template <Metric M, bool Complete>
inline int finishBlock(const Sums& s, int w, int columns, double power, double* out) {
    int bad = -1;
    const double all = columns;
    // Which metrics can lose variables: all of them with missing values;
    // canberra also through its 0/0 terms.
    constexpr bool counted = !Complete || M == Metric::Canberra;
    if constexpr (M == Metric::Binary) {
        for (int t = 0; t < w; ++t) {
            if (s.used[t] == 0.0) {
                out[t] = std::numeric_limits<double>::quiet_NaN();
                bad = bad < 0 ? t : bad;
            } else {
                out[t] = s.value[t] == 0.0 ? 0.0 : s.differ[t] / s.value[t];
            }
        }
        return bad;
    }
    for (int t = 0; t < w; ++t) {
        double v = s.value[t];
        if constexpr (counted) {
            if (s.used[t] == 0.0) {
                out[t] = std::numeric_limits<double>::quiet_NaN();
                bad = bad < 0 ? t : bad;
                continue;
            }
            if constexpr (M != Metric::Maximum) {
                // Dividing by 1 when every variable was used changes nothing.
                v = v / (s.used[t] / all);
            }
        }
        if constexpr (M == Metric::Euclidean) {
            v = std::sqrt(v);
        } else if constexpr (M == Metric::Minkowski) {
            v = rpow(v, 1.0 / power);
        }
        out[t] = v;
    }
    return bad;
}

// The distances of row a (variable c at a[c * strideA]) to `count` rows b
// (variable c of row t at b[c * strideB + t]) into out; the first undefined
// one's index, or -1.
template <Metric M, bool Complete>
int distanceRun(const double* a, std::size_t strideA, const double* b, std::size_t strideB,
                int columns, double power, int count, double* out) {
    Sums s;
    int bad = -1;
    for (int t0 = 0; t0 < count; t0 += BLOCK) {
        const int w = std::min(BLOCK, count - t0);
        std::fill(s.value, s.value + w, 0.0);
        std::fill(s.used, s.used + w, 0.0);
        if constexpr (M == Metric::Binary) {
            std::fill(s.differ, s.differ + w, 0.0);
        }
        for (int c = 0; c < columns; ++c) {
            const std::size_t col = static_cast<std::size_t>(c);
            const double* y = b + (col * strideB + t0);
            if (w == BLOCK) {
                addVariable<M, Complete, BLOCK>(a[col * strideA], y, w, power, s);
            } else {
                addVariable<M, Complete, 0>(a[col * strideA], y, w, power, s);
            }
        }
        const int blockBad = finishBlock<M, Complete>(s, w, columns, power, out + t0);
        if (bad < 0 && blockBad >= 0) {
            bad = t0 + blockBad;
        }
    }
    return bad;
}

using RunFunction = int (*)(const double*, std::size_t, const double*, std::size_t, int, double,
                            int, double*);

template <Metric M>
RunFunction runFor(bool complete) {
    return complete ? &distanceRun<M, true> : &distanceRun<M, false>;
}

RunFunction runFunction(Metric metric, bool complete) {
    switch (metric) {
    case Metric::Euclidean:
        return runFor<Metric::Euclidean>(complete);
    case Metric::Maximum:
        return runFor<Metric::Maximum>(complete);
    case Metric::Manhattan:
        return runFor<Metric::Manhattan>(complete);
    case Metric::Canberra:
        return runFor<Metric::Canberra>(complete);
    case Metric::Binary:
        return runFor<Metric::Binary>(complete);
    case Metric::Minkowski:
        break;
    }
    return runFor<Metric::Minkowski>(complete);
}

bool allFinite(const double* x, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(x[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool DataDissimilarity::metricByName(const std::string& name, Metric* metric) {
    static const Metric all[] = {Metric::Euclidean, Metric::Maximum,  Metric::Manhattan,
                                 Metric::Canberra,  Metric::Binary,   Metric::Minkowski};
    for (const Metric m : all) {
        if (name == metricName(m)) {
            *metric = m;
            return true;
        }
    }
    return false;
}

const char* DataDissimilarity::metricName(Metric metric) {
    switch (metric) {
    case Metric::Euclidean:
        return "euclidean";
    case Metric::Maximum:
        return "maximum";
    case Metric::Manhattan:
        return "manhattan";
    case Metric::Canberra:
        return "canberra";
    case Metric::Binary:
        return "binary";
    case Metric::Minkowski:
        break;
    }
    return "minkowski";
}

DataDissimilarity::DataDissimilarity(const double* x, int rows, int columns, Metric metric,
                                     double power)
    : x_(x), rows_(rows), columns_(columns), metric_(metric), power_(power) {
    if (rows < 0 || columns < 1) {
        throw std::invalid_argument("the data must have at least one column and no negative "
                                    "number of rows");
    }
    if (metric == Metric::Minkowski && !(std::isfinite(power) && power > 0.0)) {
        throw std::invalid_argument("the power of the Minkowski distance must be finite and "
                                    "above 0");
    }
    complete_ = allFinite(x, static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
}

bool DataDissimilarity::sameMeasure(const Dissimilarity& other) const {
    const auto* data = dynamic_cast<const DataDissimilarity*>(&other);
    return data != nullptr && data->columns_ == columns_ && data->metric_ == metric_ &&
           data->power_ == power_;
}

int DataDissimilarity::rowsTo(int i, const Dissimilarity& other, int first, int last,
                              double* out) const {
    if (last <= first) {
        return -1;
    }
    // The passes check sameMeasure() once, before their loops.
    const auto& data = static_cast<const DataDissimilarity&>(other);
    const RunFunction run = runFunction(metric_, complete_ && data.complete_);
    return run(x_ + i, static_cast<std::size_t>(rows_), data.x_ + first,
               static_cast<std::size_t>(data.rows_), columns_, power_, last - first, out);
}
