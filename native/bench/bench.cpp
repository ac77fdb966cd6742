// Native benchmark of tavlin's core on one reproducible 10-dimensional
// Gaussian mixture: the memory floor (one sequential pass over all n(n-1)/2
// stored distances, read twice, as a scan iteration reads every pair twice),
// and the time of one scan iteration (findBestSwaps), one swap
// (updateAssignment), one recomputed swap cost, and one BUILD and one LAB
// step, each also as a multiple of the floor.
//
// Usage: tavlin_bench [n = 10000] [k = 10] [repetitions = 5] [options]
// Options (one word, e.g. "huge,sorted"): "huge" backs the distances by
// transparent huge pages where Linux offers them (as the R entry's copy
// does); "sorted" numbers the objects cluster by cluster, as data often come.

#include "BUILD.h"
#include "ReferenceDriver.h"
#include "FastPAM.h"
#include "HugePages.h"
#include "LAB.h"
#include "PAMInitializer.h"
#include "RDistMatrix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Median over `reps` runs of `f`, in seconds.
double medianTime(int reps, const std::function<void()>& f) {
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        const auto a = Clock::now();
        f();
        t.push_back(seconds(a, Clock::now()));
    }
    std::sort(t.begin(), t.end());
    // TAVLIN_BENCH_MIN=1 reports the fastest run instead (for A/B comparisons
    // on a machine that other work shares).
    static const bool fastest = std::getenv("TAVLIN_BENCH_MIN") != nullptr;
    return fastest ? t.front() : t[t.size() / 2];
}

// Condensed Euclidean distances of n points from 10 Gaussian clusters in 10
// dimensions (centres uniform in [0, 10)^10, unit spread).
std::vector<double> mixtureDistances(int n, unsigned seed, bool huge, bool sorted) {
    constexpr int DIM = 10;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> centre(0.0, 10.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> centres(10 * DIM);
    for (double& c : centres) {
        c = centre(rng);
    }
    std::vector<double> x(static_cast<std::size_t>(n) * DIM);
    std::vector<int> label(static_cast<std::size_t>(n));
    for (int& c : label) {
        c = static_cast<int>(rng() % 10);
    }
    if (sorted) {
        std::sort(label.begin(), label.end());
    }
    for (int i = 0; i < n; ++i) {
        const int c = label[i];
        for (int j = 0; j < DIM; ++j) {
            x[static_cast<std::size_t>(i) * DIM + j] = centres[c * DIM + j] + noise(rng);
        }
    }
    std::vector<double> d;
    d.reserve(static_cast<std::size_t>(n) * (n - 1) / 2);
    if (huge) {
        adviseHugePages(d.data(), d.capacity());
    }
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            double s = 0.0;
            for (int j = 0; j < DIM; ++j) {
                const double t = x[static_cast<std::size_t>(a) * DIM + j] -
                                 x[static_cast<std::size_t>(b) * DIM + j];
                s += t * t;
            }
            d.push_back(std::sqrt(s));
        }
    }
    return d;
}

// One sequential pass summing every value, with independent accumulators so
// that the pass is bound by memory and not by the latency of the additions.
double sumAll(const std::vector<double>& d) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const std::size_t m = d.size() - d.size() % 4;
    for (std::size_t i = 0; i < m; i += 4) {
        s0 += d[i];
        s1 += d[i + 1];
        s2 += d[i + 2];
        s3 += d[i + 3];
    }
    for (std::size_t i = m; i < d.size(); ++i) {
        s0 += d[i];
    }
    return (s0 + s1) + (s2 + s3);
}

class FixedInitializer : public PAMInitializer {
public:
    explicit FixedInitializer(std::vector<int> medoids)
        : PAMInitializer(nullptr), medoids(std::move(medoids)) {}
    std::vector<int> run(const std::vector<int>&, int) override { return medoids; }

private:
    std::vector<int> medoids;
};

volatile double sink;  // keeps the floor's sums alive

void row(const char* what, double t, double floor, const char* note = "") {
    std::printf("| %-34s | %12.3f | %10.3f | %s\n", what, t * 1e3, t / floor, note);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int k = argc > 2 ? std::atoi(argv[2]) : 10;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 5;
    const std::string options = argc > 4 ? argv[4] : "";
    const bool huge = options.find("huge") != std::string::npos;
    const bool sorted = options.find("sorted") != std::string::npos;
    // TAVLIN_BENCH_ONLY=scan skips the initialisations and whole runs (for profiling).
    const char* only = std::getenv("TAVLIN_BENCH_ONLY");
    const bool scanOnly = only != nullptr && std::string(only) == "scan";
    if (n < 2 || n > MAX_OBJECTS || k < 1 || k >= n || reps < 1) {
        std::fprintf(stderr, "usage: tavlin_bench [n (2..%d)] [k (1..n-1)] [repetitions]\n",
                     MAX_OBJECTS);
        return 2;
    }
    const auto t0 = Clock::now();
    const std::vector<double> d = mixtureDistances(n, 42u, huge, sorted);
    std::printf("n = %d, k = %d, %zu distances (%.0f MB), made in %.2f s; median of %d runs\n",
                n, k, d.size(), d.size() * 8.0 / 1e6, seconds(t0, Clock::now()), reps);
    RDistMatrix view(n, d);

    // The floor: every stored distance read twice, as in one scan iteration.
    const double floor = medianTime(reps, [&] { sink = sumAll(d) + sumAll(d); });
    std::printf("memory floor: %.3f ms (%.2f GB/s)\n\n", floor * 1e3,
                2.0 * d.size() * 8.0 / floor / 1e9);
    std::printf("| %-34s | %12s | %10s |\n", "operation", "ms", "x floor");
    std::printf("|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(14, '-').c_str(),
                std::string(12, '-').c_str());

    std::vector<int> all(static_cast<std::size_t>(n));
    std::iota(all.begin(), all.end(), 0);

    // Initialisations: one run with k = 1 gives the first step, the rest of
    // the steps come from the difference to a run with k.
    std::vector<int> start;
    if (!scanOnly) {
        const double first = medianTime(reps, [&] { BUILD(&view).run(all, 1); });
        const double whole = medianTime(std::max(1, reps / 2), [&] { start = BUILD(&view).run(all, k); });
        row("BUILD first step", first, floor);
        if (k > 1) {
            row("BUILD later step (mean)", (whole - first) / (k - 1), floor);
        }
        row("BUILD whole", whole, floor);
    }
    if (scanOnly) {
        start = LAB(&view, 1).run(all, k);
    } else {
        const double first = medianTime(reps, [&] { LAB(&view, 1).run(all, 1); });
        std::vector<int> lab;
        const double whole = medianTime(reps, [&] { lab = LAB(&view, 1).run(all, k); });
        row("LAB first step", first, floor);
        if (k > 1) {
            row("LAB later step (mean)", (whole - first) / (k - 1), floor);
        }
        row("LAB whole", whole, floor);
        start = lab;  // the search below starts from LAB, as most users will
    }

    // The search state after one iteration from the LAB start.
    FixedInitializer init(start);
    FastPAM search(n, &view, &init, k, 1, 1.0, std::vector<int>());
    search.run();
    std::vector<int> medoids = search.getMedoids();
    std::vector<int> bestObject(static_cast<std::size_t>(k));
    std::vector<double> bestChange, changes;
    const double scan =
        medianTime(reps, [&] { search.findBestSwaps(medoids, bestObject, bestChange, changes); });
    row("scan iteration (findBestSwaps)", scan, floor);

    // Full words again, then a series of random swaps on a consistent state.
    search.assignToNearestCluster(medoids);
    std::mt19937 rng(7u);
    const int swaps = 200;
    std::vector<std::pair<int, int>> plan;
    for (int s = 0; s < swaps; ++s) {
        plan.emplace_back(static_cast<int>(rng() % n), static_cast<int>(rng() % k));
    }
    double cost = 0.0;
    const auto a = Clock::now();
    for (const auto& [h, m] : plan) {
        cost += search.computeReassignmentCost(h, m);
    }
    const double recompute = seconds(a, Clock::now()) / swaps;
    int made = 0;
    const auto b = Clock::now();
    for (const auto& [h, m] : plan) {
        if (std::find(medoids.begin(), medoids.end(), h) == medoids.end()) {
            search.updateAssignment(medoids, h, m);
            ++made;
        }
    }
    const double swap = seconds(b, Clock::now()) / std::max(made, 1);
    row("swap cost recomputation", recompute, floor);
    row("swap (updateAssignment)", swap, floor);

    // Whole clusterings through the driver (copy and checks included).
    for (const char* initName : {"BUILD", "LAB"}) {
        if (scanOnly) {
            break;
        }
        ReferenceResult r;
        const double t = medianTime(std::max(1, reps / 2), [&] {
            r = runReference(d.data(), d.size(), n, k, 0, initName, 1.0, 1);
        });
        char note[96];
        std::snprintf(note, sizeof note, "cost %.6f", r.cost);
        row((std::string("whole clustering, ") + initName).c_str(), t, floor, note);
    }
    sink = cost;
    return 0;
}
