#ifndef TAVLIN_BOUNDEDSPIN_H
#define TAVLIN_BOUNDEDSPIN_H

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// A short wait on the CPU before a thread goes to sleep: waking a sleeping
// thread costs tens of microseconds (the futex call, and on a virtual
// machine the idle core's own wake-up), while the next pass of a run or the
// next piece of a pipeline is often that close. until() checks `ready`
// between pause instructions for at most budget() and reports whether it
// became true; the caller then sleeps as it would have. The budget is a
// bound on the CPU a waiting thread burns, never a loop without end: a
// thread with nothing to do for longer than that sleeps.
class BoundedSpin {
public:
    static constexpr std::chrono::microseconds budget() { return std::chrono::microseconds(50); }

    template <class Ready>
    static bool until(Ready ready, std::chrono::nanoseconds limit = budget()) {
        if (ready()) {
            return true;
        }
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (int i = 0; i < 32; ++i) {
                pause();
                if (ready()) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= end) {
                return ready();
            }
        }
    }

private:
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#elif defined(__aarch64__)
        __asm__ __volatile__("yield");
#endif
    }
};

#endif
