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

std::mutex stateMutex;
Snapshot lastEnd;
int bound = 0;

}  // namespace

int IdleCores::atRunStart() {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!lastEnd.valid) {
        return bound;
    }
    const Snapshot now = read();
    if (!now.valid || now.when - lastEnd.when < std::chrono::milliseconds(30) ||
        now.total <= lastEnd.total) {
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
