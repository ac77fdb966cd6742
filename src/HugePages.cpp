/*
 * Gives madvise only the whole 2 MB blocks inside the buffer and ignores what it returns, so a
 * refusal passes silently.
 */
#include "HugePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
// Older kernels refuse it, which changes nothing.
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif
#endif

void adviseHugePages(const double* p, std::size_t count, bool collapseNow) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t page = std::uintptr_t(1) << 21;
    // The start rounds up and the end down: 1 MB to 5 MB becomes 2 MB to 4 MB, and less than a
    // block leaves nothing.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(p + count) & ~(page - 1);
    if (last > first) {
        void* start = reinterpret_cast<void*>(first);
        madvise(start, last - first, MADV_HUGEPAGE);
        if (collapseNow) {
            madvise(start, last - first, MADV_COLLAPSE);
        }
    }
#else
    (void)p;
    (void)count;
    (void)collapseNow;
#endif
}
