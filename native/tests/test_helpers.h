#ifndef TAVLIN_TEST_HELPERS_H
#define TAVLIN_TEST_HELPERS_H

#include "DistMatrix.h"
#include "PAMInitializer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Condensed (R `dist` order) distances of points on a line. The vector's
// capacity is exactly its size, so that a read past its end is a heap
// overflow that the sanitizer build reports.
inline std::vector<double> lineDistances(const std::vector<double>& x) {
    std::vector<double> d;
    d.reserve(x.size() * (x.size() - 1) / 2);
    for (std::size_t a = 0; a < x.size(); ++a) {
        for (std::size_t b = a + 1; b < x.size(); ++b) {
            d.push_back(std::fabs(x[a] - x[b]));
        }
    }
    return d;
}

namespace tavlin_test {

// Condensed distances of n objects from a function f(a, b), called for a < b.
template <typename F>
std::vector<double> condensedDistances(int n, F f) {
    std::vector<double> d;
    if (n > 1) {
        d.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1) / 2);
    }
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            d.push_back(f(a, b));
        }
    }
    return d;
}

// A uniform double in [0, 1) from the raw 32-bit output of mt19937, whose
// sequence is fixed by the standard (unlike std::uniform_real_distribution).
inline double uniform01(std::mt19937& rng) { return rng() / 4294967296.0; }

// Euclidean distances of n random points in the unit square.
inline std::vector<double> randomPlaneDistances(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<double, double>> p(static_cast<std::size_t>(n));
    for (auto& q : p) {
        q.first = uniform01(rng);
        q.second = uniform01(rng);
    }
    return condensedDistances(n, [&](int a, int b) {
        return std::hypot(p[a].first - p[b].first, p[a].second - p[b].second);
    });
}

// Manhattan distances of n random points on a 4-by-4 grid: integer
// distances, so many ties and some duplicates (distance 0).
inline std::vector<double> randomGridDistances(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<int, int>> p(static_cast<std::size_t>(n));
    for (auto& q : p) {
        q.first = static_cast<int>(rng() % 4);
        q.second = static_cast<int>(rng() % 4);
    }
    return condensedDistances(n, [&](int a, int b) {
        return static_cast<double>(std::abs(p[a].first - p[b].first) +
                                   std::abs(p[a].second - p[b].second));
    });
}

// An initializer that returns a fixed medoid list and records how it was
// called and whether it was destroyed.
class FixedInitializer : public PAMInitializer {
public:
    explicit FixedInitializer(std::vector<int> medoids, bool* destroyed = nullptr)
        : PAMInitializer(nullptr), medoids(std::move(medoids)), destroyed(destroyed) {}
    ~FixedInitializer() override {
        if (destroyed != nullptr) {
            *destroyed = true;
        }
    }

    std::vector<int> run(const std::vector<int>& ids, int k) override {
        ++calls;
        lastIds = ids;
        lastK = k;
        return medoids;
    }

    std::vector<int> medoids;
    bool* destroyed;
    int calls = 0;
    std::vector<int> lastIds;
    int lastK = -1;
};

// Forwards to another distance matrix and records every read: how many, and
// whether any position lay outside 0 ... n-1.
class CountingDistMatrix : public DistMatrix {
public:
    CountingDistMatrix(const DistMatrix& inner, int n) : inner(inner), n(n) {}

    double getDistance(int i, int j) const override {
        ++reads;
        if (i < 0 || j < 0 || i >= n || j >= n) {
            ++outOfRange;
        }
        return inner.getDistance(i, j);
    }

    mutable std::int64_t reads = 0;
    mutable std::int64_t outOfRange = 0;

private:
    const DistMatrix& inner;
    const int n;
};

// Total distance of every object to its nearest medoid, from scratch.
inline double totalCost(const DistMatrix& dm, int n, const std::vector<int>& medoids) {
    double total = 0.0;
    for (int o = 0; o < n; ++o) {
        double nearest = 1.7976931348623157e308;
        for (const int m : medoids) {
            const double d = dm.getDistance(o, m);
            nearest = d < nearest ? d : nearest;
        }
        total += nearest;
    }
    return total;
}

// Checks that every entry of `medoids` is a greedy choice: no other object
// not chosen before it gives a smaller total (from scratch, up to a relative
// 1e-12 for the order of the sums) together with the earlier entries.
// Returns "" or a description of the first violation.
inline std::string greedyViolation(const DistMatrix& dm, int n, const std::vector<int>& medoids) {
    std::vector<int> chosen;
    for (const int m : medoids) {
        if (m < 0 || m >= n) {
            return "medoid " + std::to_string(m) + " out of range";
        }
        for (const int c : chosen) {
            if (c == m) {
                return "medoid " + std::to_string(m) + " chosen twice";
            }
        }
        std::vector<int> with = chosen;
        with.push_back(m);
        const double mine = totalCost(dm, n, with);
        for (int c = 0; c < n; ++c) {
            bool taken = false;
            for (const int w : with) {
                taken = taken || w == c;
            }
            if (taken) {
                continue;
            }
            std::vector<int> other = chosen;
            other.push_back(c);
            if (totalCost(dm, n, other) < mine * (1 - 1e-12)) {
                return "step " + std::to_string(chosen.size()) + ": object " + std::to_string(c) +
                       " gives a smaller total than " + std::to_string(m);
            }
        }
        chosen = with;
    }
    return "";
}

// Reads through another DistMatrix: a matrix that is not an RDistMatrix, so
// that the searches fall back to plain getDistance() calls for it.
class ForwardingDistMatrix : public DistMatrix {
public:
    explicit ForwardingDistMatrix(const DistMatrix& inner) : inner(inner) {}
    double getDistance(int i, int j) const override { return inner.getDistance(i, j); }

private:
    const DistMatrix& inner;
};

}  // namespace tavlin_test

#endif
