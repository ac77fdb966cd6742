#ifndef TAVLIN_HUGEPAGES_H
#define TAVLIN_HUGEPAGES_H

#include <cstddef>

// The searches read the distances down the columns of the condensed layout
// too, where with 4 kB pages nearly every read misses the TLB. Asks Linux to
// back the (2 MB aligned) interior of [p, p + count) with huge pages: on the
// faults that come, which is all a new, untouched buffer needs, and with
// `collapseNow` also for the pages already there (MADV_COLLAPSE, Linux 6.1
// and later). A hint only: the values stay where and as they are, and a
// refused hint, or another system, changes nothing.
void adviseHugePages(const double* p, std::size_t count, bool collapseNow = false);

#endif
