// Thread scaling of the engine on one reproducible 10-dimensional Gaussian
// mixture (the distances backed by huge pages, as the engine asks for): for
// each thread count, the all-cores memory floor (one parallel pass over the
// n(n-1)/2 stored distances), one scan iteration, one BUILD selection step,
// and whole runs from BUILD and from LAB through the engine, each with its
// multiple of the floor; and whether every run gave the one-thread result.
//
// Usage: tavlin_bench_threads [n = 20000] [k = 10] [repetitions = 3] [threads...]
// (default thread counts: 1 2 4 8 and all cores).

#include "BUILD.h"
#include "Engine.h"
#include "FastPAM.h"
#include "FixedMedoids.h"
#include "HugePages.h"
#include "LAB.h"
#include "RDistMatrix.h"
#include "ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Calls f `reps` times in a row and takes the middle of the sorted times. For an even count that
// is the upper of the two middle ones: 4 runs give t[2], the third smallest. At least one run is
// needed, or t would be empty; main refuses smaller values.
double medianTime(int reps, const std::function<void()>& f) {
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Cluster labels and noise come from one generator in a fixed order, so adding, removing or moving
// a draw changes every distance after it, and timings are no longer comparable with earlier ones.
std::vector<double> mixtureDistances(int n, unsigned seed) {
    constexpr int DIM = 10;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> centre(0.0, 10.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> centres(10 * DIM);
    for (double& c : centres) {
        c = centre(rng);
    }
    std::vector<double> x(static_cast<std::size_t>(n) * DIM);
    for (int i = 0; i < n; ++i) {
        const int c = static_cast<int>(rng() % 10);
        for (int j = 0; j < DIM; ++j) {
            x[static_cast<std::size_t>(i) * DIM + j] = centres[c * DIM + j] + noise(rng);
        }
    }
    std::vector<double> d;
    d.reserve(static_cast<std::size_t>(RDistMatrix::length(n)));
    // The advice has to fall between the reserve and the fill: the reserve fixes the buffer, so
    // the push_backs below do not move it, and the pages are advised before the first value is
    // written to them.
    adviseHugePages(d.data(), d.capacity());
    for (int a = 0; a < n; ++a) {
        // Each pair is stored once, row by row: n = 4 gives 01, 02, 03, 12, 13, 23.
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

volatile double sink;

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int k = argc > 2 ? std::atoi(argv[2]) : 10;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 3;
    std::vector<int> counts;
    for (int i = 4; i < argc; ++i) {
        counts.push_back(std::atoi(argv[i]));
    }
    // May be 0 where the library cannot tell; the default list then stays at 1, 2, 4, 8. With 16
    // cores it becomes 1, 2, 4, 8, 16.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    if (counts.empty()) {
        counts = {1, 2, 4, 8};
        if (cores > 8) {
            counts.push_back(cores);
        }
    }
    if (n < 2 || k < 1 || k >= n || reps < 1) {
        std::fprintf(stderr, "usage: tavlin_bench_threads [n] [k] [repetitions] [threads...]\n");
        return 2;
    }
    const std::vector<double> d = mixtureDistances(n, 42u);
    const RDistMatrix view(n, d);
    std::vector<int> all(static_cast<std::size_t>(n));
    std::iota(all.begin(), all.end(), 0);
    std::printf("n = %d, k = %d, %.0f MB of distances, %d cores; median of %d runs\n\n", n, k,
                d.size() * 8.0 / 1e6, cores, reps);
    std::printf("| threads | floor ms | scan ms | scan x floor | BUILD step ms | step x floor |"
                " BUILD run s | LAB run s | same result |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");

    EngineResult buildOne, labOne;
    for (const int t : counts) {
        ThreadPool pool(t, nullptr);
        // One parallel pass over the stored distances.
        const std::size_t grain = 1 << 18;
        // One sum per slot, so threads add without a lock, and each piece writes its slot just
        // once, at its end.
        std::vector<double> sums(static_cast<std::size_t>(t), 0.0);
        // A single pass, unlike the floor in bench.cpp, which reads the distances twice; the
        // multiples of the two programs are therefore on different scales.
        const double floor = medianTime(reps, [&] {
            pool.forRange(d.size(), grain, [&](std::size_t b, std::size_t e, int slot) {
                double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                std::size_t i = b;
                // The four sums do not depend on each other, so additions need not wait for the
                // previous one. A piece of 10 values takes 8 here and 2 in the loop below.
                for (; i + 4 <= e; i += 4) {
                    s0 += d[i];
                    s1 += d[i + 1];
                    s2 += d[i + 2];
                    s3 += d[i + 3];
                }
                for (; i < e; ++i) {
                    s0 += d[i];
                }
                sums[static_cast<std::size_t>(slot)] += (s0 + s1) + (s2 + s3);
            });
        });
        sink = sums[0];

        // A scan iteration from the LAB start, and a BUILD selection step
        // (the difference of a run with two steps and one with one).
        LAB lab(const_cast<RDistMatrix*>(&view), 1);
        FixedMedoids start(lab.run(all, k));
        FastPAM search(n, const_cast<RDistMatrix*>(&view), &start, k, 1, 1.0, std::vector<int>());
        search.setPool(&pool);
        // With the swaps off, run() keeps LAB's medoids, so every thread count times its scan from
        // the same start.
        search.setSearch(false, 0);
        search.run();
        std::vector<int> medoids = search.getMedoids();
        // Done outside the timed call, so the assignment does not count towards the scan.
        search.assignToNearestCluster(medoids);
        std::vector<int> bestObject(static_cast<std::size_t>(k));
        std::vector<double> bestChange, changes;
        const double scan =
            medianTime(reps, [&] { search.findBestSwaps(medoids, bestObject, bestChange, changes); });
        BUILD build(const_cast<RDistMatrix*>(&view));
        build.setPool(&pool);
        const double one = medianTime(reps, [&] { build.run(all, 1); });
        // Subtracting the one-step median leaves the second selection step: 40 ms and 95 ms give
        // 55 ms. This runs two steps even when k is 1, which n >= 2 permits.
        const double two = medianTime(reps, [&] { build.run(all, 2); });

        EngineRequest r;
        // The request points into d, which must outlive both engine runs; only `init` changes
        // between them.
        r.rdist = d.data();
        r.length = d.size();
        r.n = n;
        r.k = k;
        r.threads = t;
        r.init = "BUILD";
        EngineResult b;
        // Whole runs are timed once, whatever `reps` is, and the timed run also supplies the
        // result compared below.
        const double buildRun = medianTime(1, [&] { b = runEngine(r, nullptr); });
        r.init = "LAB";
        EngineResult l;
        const double labRun = medianTime(1, [&] { l = runEngine(r, nullptr); });
        // The baseline is the first count listed, so a custom list has to begin with 1 for the
        // last column to mean agreement with one thread.
        if (t == counts.front()) {
            buildOne = b;
            labOne = l;
        }
        // Costs are compared exactly, without a tolerance: a sum added up in another order that
        // differs in its last bit prints NO.
        const bool same = b.medoids == buildOne.medoids && b.assignment == buildOne.assignment &&
                          b.cost == buildOne.cost && l.medoids == labOne.medoids &&
                          l.assignment == labOne.assignment && l.cost == labOne.cost;
        std::printf("| %d | %.1f | %.1f | %.2f | %.1f | %.2f | %.3f | %.3f | %s |\n", t,
                    floor * 1e3, scan * 1e3, scan / floor, (two - one) * 1e3, (two - one) / floor,
                    buildRun, labRun, same ? "yes" : "NO");
        // Shows each row as soon as it is measured, even when the output goes to a pipe or file.
        std::fflush(stdout);
    }
    return 0;
}
