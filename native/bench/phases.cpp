// The engine's phases one at a time on one thread count, for finer work on
// the threads than the R benchmarks give: the check pass over the stored
// distances, the huge-page collapse in pieces, and whole engine runs (BUILD
// or LAB alone, and with the swaps), each repeated, with the median and the
// smallest time. The distances are those of tavlin_bench_threads's mixture.
//
// Usage: tavlin_bench_phases n k threads repetitions phase...
// (phases: check; collapse, collapse1: the huge-page collapse in pieces on
// the pool or in one call; labsteps, LAB's own steps; assign, the assignment of
// every object to LAB's medoids; build, lab, fit-build, fit-lab: engine runs;
// buildpass, buildpass-w: the totals of one later BUILD step alone (BuildPass,
// nearest distances those to object 0), unweighted and with weights 1, 2, 3;
// idle: the CPU the process uses in the second after a run).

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

#include <sys/resource.h>
#include <thread>

#include "BuildPass.h"
#include "Engine.h"
#include "FastPAM.h"
#include "FixedMedoids.h"
#include "HugePages.h"
#include "LAB.h"
#include "RDistMatrix.h"
#include "ThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<double> mixtureDistances(int n, unsigned seed) {
    constexpr int DIM = 10;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> centre(0.0, 10.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> centres(10 * DIM);
    for (double &c : centres) {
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
    adviseHugePages(d.data(), d.capacity());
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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: tavlin_bench_phases n k threads repetitions phase...\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const int k = std::atoi(argv[2]);
    const int threads = std::atoi(argv[3]);
    const int reps = std::atoi(argv[4]);
    const std::vector<double> d = mixtureDistances(n, 42u);
    EngineRequest r;
    r.rdist = d.data();
    r.length = d.size();
    r.n = n;
    r.k = k;
    r.threads = threads;
    std::vector<int> first;
    double firstCost = 0.0;
    for (int a = 5; a < argc; ++a) {
        const std::string phase = argv[a];
        std::function<void()> f;
        RDistMatrix view(n, d);
        std::vector<int> all(static_cast<std::size_t>(n));
        std::iota(all.begin(), all.end(), 0);
        if (phase == "idle") {
            // The CPU the process uses in the second after a run (its workers
            // parked): the bounded waits end within microseconds of it.
            const auto cpu = [] {
                rusage u{};
                getrusage(RUSAGE_SELF, &u);
                return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
                       1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
            };
            r.init = "BUILD";
            r.doSwap = true;
            runEngine(r, nullptr);
            const double before = cpu();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::printf("idle threads=%d: %.6f s of CPU in the second after a run\n", threads,
                        cpu() - before);
            continue;
        }
        if (phase == "labsteps") {
            f = [&] {
                ThreadPool pool(threads, nullptr);
                LAB lab(&view, 1);
                lab.setPool(&pool);
                first = lab.run(all, k);
            };
        } else if (phase == "assign") {
            LAB lab(&view, 1);
            const std::vector<int> start = lab.run(all, k);
            f = [&, start] {
                ThreadPool pool(threads, nullptr);
                FixedMedoids fixed(start);
                FastPAM search(n, &view, &fixed, k, 1, 1.0, std::vector<int>());
                search.setPool(&pool);
                search.setSearch(false, 0);
                firstCost = search.run();
                first = search.getMedoids();
            };
        } else if (phase == "collapse" || phase == "collapse1") {
            // The engine's huge-page collapse: in 8 MB pieces on the pool, or
            // in one call on the calling thread.
            f = [&] {
                if (phase == "collapse1") {
                    adviseHugePages(d.data(), d.size(), true);
                    return;
                }
                ThreadPool pool(threads, nullptr);
                const std::size_t piece = std::size_t(1) << 20;
                pool.forRange(d.size(), piece, [&](std::size_t b, std::size_t e, int) {
                    adviseHugePages(d.data() + b, e - b, true);
                });
            };
        } else if (phase == "buildpass" || phase == "buildpass-w") {
            f = [&] {
                std::vector<double> nearest(static_cast<std::size_t>(n));
                std::vector<double> weights(static_cast<std::size_t>(n));
                for (int j = 0; j < n; ++j) {
                    nearest[j] = view.getDistance(0, j);
                    weights[j] = 1.0 + j % 3;
                }
                std::vector<double> totals(static_cast<std::size_t>(n));
                const BuildPass pass(view, false, nearest.data(),
                                     phase == "buildpass-w" ? weights.data() : nullptr);
                ThreadPool pool(threads, nullptr);
                if (threads > 1) {
                    pass.run(totals.data(), pool);
                } else {
                    pass.run(totals.data(), nullptr);
                }
            };
        } else if (phase == "check") {
            f = [&] {
                ThreadPool pool(threads, nullptr);
                checkDistances(d.data(), d.size(), pool, "d");
            };
        } else {
            r.init = phase.find("build") != std::string::npos ? "BUILD" : "LAB";
            r.doSwap = phase.rfind("fit-", 0) == 0;
            f = [&] {
                const EngineResult e = runEngine(r, nullptr);
                first = e.medoids;
                firstCost = e.cost;
            };
        }
        f();
        std::vector<double> t;
        for (int i = 0; i < reps; ++i) {
            const auto s = Clock::now();
            f();
            t.push_back(std::chrono::duration<double>(Clock::now() - s).count());
        }
        std::sort(t.begin(), t.end());
        std::printf("%s n=%d k=%d threads=%d median %.4f min %.4f", phase.c_str(), n, k, threads,
                    t[t.size() / 2], t.front());
        if (phase.rfind("check", 0) != 0 && phase.rfind("collapse", 0) != 0 &&
            phase.rfind("buildpass", 0) != 0) {
            std::printf(" cost %.17g medoids", firstCost);
            for (const int m : first) {
                std::printf(" %d", m);
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
