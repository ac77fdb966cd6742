#include "IdleCores.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

struct Snapshot {
    bool valid = false;
    double idle = 0.0;   // idle and I/O wait ticks, all CPUs
    double total = 0.0;  // all ticks, all CPUs
    int cpus = 0;
    std::chrono::steady_clock::time_point when;
};

Snapshot read() {
    Snapshot s;
#if defined(__linux__)
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (f == nullptr) {
        return s;
    }
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (line[0] != 'c' || line[1] != 'p' || line[2] != 'u') {
            break;
        }
        if (line[3] != ' ') {
            ++s.cpus;
            continue;
        }
        unsigned long long v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        const int got = std::sscanf(line + 3, "%llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1],
                                    &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
        if (got < 4) {
            break;
        }
        for (int i = 0; i < got; ++i) {
            s.total += static_cast<double>(v[i]);
        }
        s.idle = static_cast<double>(v[3]) + (got > 4 ? static_cast<double>(v[4]) : 0.0);
        s.valid = true;
    }
    std::fclose(f);
    s.valid = s.valid && s.cpus > 0;
    s.when = std::chrono::steady_clock::now();
#endif
    return s;
}

// The tasks running or ready to run on the machine now (Linux /proc/loadavg,
// its fourth field "running/total"), or -1.
int runnableNow() {
    int running = -1;
#if defined(__linux__)
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) {
        return -1;
    }
    double a = 0.0, b = 0.0, c = 0.0;
    int total = 0;
    if (std::fscanf(f, "%lf %lf %lf %d/%d", &a, &b, &c, &running, &total) != 5) {
        running = -1;
    }
    std::fclose(f);
#endif
    return running;
}

std::mutex stateMutex;
Snapshot lastEnd;
int bound = 0;

}  // namespace

int IdleCores::atRunStart() {
    std::lock_guard<std::mutex> lock(stateMutex);
    const Snapshot now = read();
    if (!now.valid) {
        return 0;
    }
    if (!lastEnd.valid || now.when - lastEnd.when < std::chrono::milliseconds(30) ||
        now.total <= lastEnd.total) {
        // No window to measure (the first run, or runs back to back): the
        // tasks ready to run this moment, of which this thread is one.
        const int running = runnableNow();
        bound = running > 0 ? now.cpus - (running - 1) : 0;
        return bound;
    }
    // Ticks per CPU over the window, and the idle CPUs in it.
    const double perCpu = (now.total - lastEnd.total) / now.cpus;
    const double idle = (now.idle - lastEnd.idle) / perCpu;
    // The calling thread counts as busy in the window (it ran R); it is
    // one of the run's threads.
    bound = 1 + static_cast<int>(std::floor(idle + 0.5));
    return bound;
}

void IdleCores::atRunEnd() {
    const Snapshot s = read();
    std::lock_guard<std::mutex> lock(stateMutex);
    lastEnd = s;
}
