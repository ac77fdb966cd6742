#ifndef TAVLIN_STRIPPROGRESS_H
#define TAVLIN_STRIPPROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// How far each strip of a pipelined pass has come: a position per strip
// that only grows, reported by the thread that runs the strip and waited
// for by one thread at a time (the one that runs the strip after it).
// Reading a position costs one load; a waiter waits on the CPU for at most
// BoundedSpin::budget(), then sleeps on a condition variable, and a report
// wakes it only once the position it waits for is reached. Each strip's record has a cache line of its own.
class StripProgress {
public:
    explicit StripProgress(int strips);

    // Strip s has come to `position`.
    void report(int s, int position);
    // Whether strip s has come to `position` or further.
    bool reached(int s, int position) const {
        return slots_[static_cast<std::size_t>(s)].position.load(std::memory_order_acquire) >= position;
    }
    // Sleeps until strip s has come to `position`, `timeout` passed or the
    // pass stopped; whether the strip has come there.
    bool waitFor(int s, int position, std::chrono::nanoseconds timeout);
    // The pass stops: wakes every waiter, and no one sleeps any more.
    void stop();

private:
    struct alignas(64) Slot {
        std::atomic<int> position{0};
        std::atomic<int> wanted{0};  // what the waiter waits for; 0 for none
        std::mutex mutex;
        std::condition_variable wake;
    };
    int strips_;
    std::atomic<bool> stopped_{false};
    std::unique_ptr<Slot[]> slots_;
};

#endif
