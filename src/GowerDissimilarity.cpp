#include "GowerDissimilarity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

// One rounding per operation, as R's own code: no fused multiply-add of
// w * |x - y| + sum.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

using Kind = GowerDissimilarity::Kind;

// Pairs per block: the sums of one block stay in the first-level cache.
constexpr int BLOCK = 256;

// Running sums for the pairs of one block: `weight` becomes the denominator and `delta` the
// numerator of the pair at the same index.
struct Sums {
    double weight[BLOCK];
    double delta[BLOCK];
};

enum class Group { Binary, SymmetricBinary, Nominal, Difference };

Group groupOf(Kind kind) {
    switch (kind) {
    case Kind::Asymmetric:
        return Group::Binary;
    case Kind::Symmetric:
        return Group::SymmetricBinary;
    case Kind::Nominal:
        return Group::Nominal;
    // Kinds not named above are compared by absolute difference, so a new kind lands here unless
    // it gets its own case.
    default:
        return Group::Difference;
    }
}

// Adds one variable's terms, row a's value xa against the `w` values y;
// with W > 0, w is W (a loop of fixed length, vectorised without a scalar
// remainder). The terms of a variable that does not count are 0.0, which
// leaves the sums as they are.
template <Group G, bool Missing, int W>
inline void addVariable(double xa, const double* __restrict y, int w, double wt, Sums& s) {
    if constexpr (W > 0) {
        w = W;
    }
    double* __restrict weight = s.weight;
    double* __restrict delta = s.delta;
    if constexpr (G == Group::Difference) {
        for (int t = 0; t < w; ++t) {
            const double d = xa - y[t];
            const double term = wt * std::fabs(d);
            if constexpr (Missing) {
                // Coded values are finite or NaN: d is NaN where either is.
                const bool skip = std::isnan(d);
                // The term is selected away instead of added, since a single NaN would stay in the
                // pair's sum for all later columns. The branch without Missing has no such guard
                // and relies on the column flags being right.
                const double wterm = skip ? 0.0 : wt;
                const double dterm = skip ? 0.0 : term;
                weight[t] += wterm;
                delta[t] += dterm;
            } else {
                weight[t] += wt;
                delta[t] += term;
            }
        }
    } else if constexpr (G == Group::Nominal) {
        for (int t = 0; t < w; ++t) {
            const bool differ = xa != y[t];
            if constexpr (Missing) {
                // NaN compares unequal to everything, so `differ` alone would count a missing
                // value as a mismatch; the subtraction is NaN when either side is.
                const bool skip = std::isnan(xa - y[t]);
                const double wterm = skip ? 0.0 : wt;
                const double dterm = (differ & !skip) ? wt : 0.0;
                weight[t] += wterm;
                delta[t] += dterm;
            } else {
                const double dterm = differ ? wt : 0.0;
                weight[t] += wt;
                delta[t] += dterm;
            }
        }
    } else {
        // Anything but 0 or 1, NaN included, fails both tests and drops out of both sums, which is
        // why this branch does not consult Missing.
        const bool okA = (xa == 0.0) | (xa == 1.0);
        const bool onA = xa != 0.0;
        for (int t = 0; t < w; ++t) {
            const double yt = y[t];
            const bool ok = okA & ((yt == 0.0) | (yt == 1.0));
            bool counts = ok;
            if constexpr (G == Group::Binary) {
                // Two zeros say nothing here and add no weight; in the symmetric group they add wt
                // to the denominator and nothing to the numerator. A 1 against a 0 adds wt to both
                // sums in either group.
                counts = ok & (onA | (yt != 0.0));
            }
            const double wterm = counts ? wt : 0.0;
            const double dterm = (ok & (xa != yt)) ? wt : 0.0;
            weight[t] += wterm;
            delta[t] += dterm;
        }
    }
}

// Turns the two run-time facts, possible NaN and a full block, into template arguments, so the
// inner loops test neither. Only a shorter final block takes the variable-length form.
template <Group G>
inline void addColumn(bool missing, double xa, const double* y, int w, double wt, Sums& s) {
    if (missing) {
        if (w == BLOCK) {
            addVariable<G, true, BLOCK>(xa, y, w, wt, s);
        } else {
            addVariable<G, true, 0>(xa, y, w, wt, s);
        }
    } else if (w == BLOCK) {
        addVariable<G, false, BLOCK>(xa, y, w, wt, s);
    } else {
        addVariable<G, false, 0>(xa, y, w, wt, s);
    }
}

}  // namespace

// Delegates with NaN as the substitute value, then clears `tolerant_`, so that rowsTo() returns
// the offset of an undefined pair instead of just raising the flag.
GowerDissimilarity::GowerDissimilarity(const double* x, int rows, std::vector<Kind> kinds,
                                       std::vector<double> weights, bool legacyThreshold)
    : GowerDissimilarity(x, rows, std::move(kinds), std::move(weights), legacyThreshold,
                         std::numeric_limits<double>::quiet_NaN()) {
    tolerant_ = false;
}

// Keeps the pointer `x` without copying the data, which must therefore outlive the object and gain
// no NaN in a column that had none.
GowerDissimilarity::GowerDissimilarity(const double* x, int rows, std::vector<Kind> kinds,
                                       std::vector<double> weights, bool legacyThreshold,
                                       double undefined)
    : x_(x),
      rows_(rows),
      kinds_(std::move(kinds)),
      weights_(std::move(weights)),
      legacy_(legacyThreshold),
      tolerant_(true),
      undefined_(undefined) {
    if (rows < 0 || kinds_.empty()) {
        throw std::invalid_argument("the data must have at least one column and no negative "
                                    "number of rows");
    }
    if (weights_.size() != kinds_.size()) {
        throw std::invalid_argument("the weights must be one per column");
    }
    const std::size_t n = static_cast<std::size_t>(rows);
    missing_.assign(kinds_.size(), 0);
    for (std::size_t c = 0; c < kinds_.size(); ++c) {
        const double* col = x + c * n;
        // One NaN anywhere marks the whole column, and every pair then goes through the loop that
        // checks for it.
        missing_[c] = std::any_of(col, col + n, [](double v) { return std::isnan(v); });
    }
}

// Shifts and scales integers, turning the missing marker into NaN: with minimum 2 and range 4, a 5
// becomes 0.75. Converting before subtracting avoids integer overflow.
void GowerDissimilarity::code(const int* v, std::size_t n, int missingInt, double minimum,
                              double range, double* out) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < n; ++i) {
        if (v[i] == missingInt) {
            out[i] = nan;
        } else {
            const double d = static_cast<double>(v[i]) - minimum;
            // A zero range leaves the shifted value undivided; 0 / 0 would give NaN and read as
            // missing.
            out[i] = range == 0.0 ? d : d / range;
        }
    }
}

// NaN needs no test here, as it passes through the arithmetic unchanged.
void GowerDissimilarity::code(const double* v, std::size_t n, double minimum, double range,
                              double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double d = v[i] - minimum;
        out[i] = range == 0.0 ? d : d / range;
    }
}

// Flags and the largest magnitude only accumulate, so several calls add up to one scan over all
// their rows.
void GowerDissimilarity::MissingScan::add(const double* x, std::size_t rows) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const double* col = x + c * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            if (std::isnan(col[i])) {
                columns_[c] = 1;
                anyMissing_ = true;
            } else {
                anyObserved_ = true;
                largest_ = std::max(largest_, std::fabs(col[i]));
            }
        }
    }
}

// Yields a number beyond the observed magnitudes, such as 11 for a largest of 10. NaN signals that
// nothing was missing, and applyMissingStandIn() then leaves the data alone; infinity means no
// value was observed at all.
double GowerDissimilarity::MissingScan::standIn() const {
    if (!anyMissing_) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return anyObserved_ ? 1.1 * largest_ : std::numeric_limits<double>::infinity();
}

// Gives the data the meaning they would have if missing values were written as `standIn` and
// recognised by equality.
void GowerDissimilarity::applyMissingStandIn(double* x, std::size_t rows,
                                             const std::vector<Kind>& kinds, double standIn,
                                             const std::vector<char>& missingColumns) {
    if (std::isnan(standIn)) {
        return;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t c = 0; c < kinds.size(); ++c) {
        double* col = x + c * rows;
        const bool binary = kinds[c] == Kind::Asymmetric || kinds[c] == Kind::Symmetric;
        if (binary) {
            if (standIn == 0.0 || standIn == 1.0) {
                std::replace_if(col, col + rows, [](double v) { return std::isnan(v); }, standIn);
            }
        } else if (c < missingColumns.size() && missingColumns[c]) {
            std::replace(col, col + rows, standIn, nan);
        }
    }
}

// Missing flags and substitute values may differ between the two objects; kinds, weights and
// threshold must match because rowsTo() takes them from this object alone.
bool GowerDissimilarity::sameMeasure(const Dissimilarity& other) const {
    const auto* g = dynamic_cast<const GowerDissimilarity*>(&other);
    return g != nullptr && g->kinds_ == kinds_ && g->weights_ == weights_ &&
           g->legacy_ == legacy_;
}

// Compares row i with rows `first` to `last` - 1 of `other` and returns the offset from `first` of
// the first undefined pair, or -1. With weights 1 and 2, a difference of 0.5 and a nominal
// mismatch give (0.5 + 2) / 3 = 0.833; if the first variable is missing, 2 / 2 = 1.
int GowerDissimilarity::rowsTo(int i, const Dissimilarity& other, int first, int last,
                               double* out) const {
    if (last <= first) {
        return -1;
    }
    // The passes check sameMeasure() once, before their loops.
    const auto& b = static_cast<const GowerDissimilarity&>(other);
    const std::size_t strideA = static_cast<std::size_t>(rows_);
    const std::size_t strideB = static_cast<std::size_t>(b.rows_);
    const int count = last - first;
    const std::size_t columns = kinds_.size();
    Sums s;
    int bad = -1;
    for (int t0 = 0; t0 < count; t0 += BLOCK) {
        const int w = std::min(BLOCK, count - t0);
        std::fill(s.weight, s.weight + w, 0.0);
        std::fill(s.delta, s.delta + w, 0.0);
        for (std::size_t c = 0; c < columns; ++c) {
            const double xa = x_[c * strideA + static_cast<std::size_t>(i)];
            const double* y = b.x_ + (c * strideB + static_cast<std::size_t>(first + t0));
            const double wt = weights_[c];
            // Either side's NaN can reach the sums, so both objects' flags count.
            const bool missing = missing_[c] || b.missing_[c];
            switch (groupOf(kinds_[c])) {
            case Group::Binary:
                addColumn<Group::Binary>(missing, xa, y, w, wt, s);
                break;
            case Group::SymmetricBinary:
                addColumn<Group::SymmetricBinary>(missing, xa, y, w, wt, s);
                break;
            case Group::Nominal:
                addColumn<Group::Nominal>(missing, xa, y, w, wt, s);
                break;
            case Group::Difference:
                addColumn<Group::Difference>(missing, xa, y, w, wt, s);
                break;
            }
        }
        double* o = out + t0;
        for (int t = 0; t < w; ++t) {
            const double ppa = s.weight[t];
            // Exact comparison with zero works because variables that do not count add exactly
            // 0.0. A pair whose counted weights total 0.5 is undefined under the legacy threshold
            // and divided normally otherwise.
            const bool undefined = legacy_ ? ppa <= 0.5 : ppa == 0.0;
            if (undefined) {
                o[t] = undefined_;
                // Offsets rise through the blocks, so the first hit is the smallest; the loop
                // still fills the rest of `out`.
                if (!tolerant_ && bad < 0) {
                    bad = t0 + t;
                }
                if (tolerant_) {
                    // Relaxed order suffices: the flag is only raised here and publishes no other
                    // data, even with several threads calling at once.
                    undefinedSeen_.store(true, std::memory_order_relaxed);
                }
            } else {
                o[t] = s.delta[t] / ppa;
            }
        }
    }
    return bad;
}
