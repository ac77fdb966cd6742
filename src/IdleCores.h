#ifndef TAVLIN_IDLECORES_H
#define TAVLIN_IDLECORES_H

// How many cores other processes leave idle, measured from the machine's
// CPU times (Linux /proc/stat) over the time between two runs, when this
// process ran none of its workers. A run on a busy machine uses no more
// threads than the cores left idle and its own calling thread: a thread
// more than there are free cores is descheduled in turn, and the passes,
// whose threads wait for each other at their end, wait for it.
//
// Without such a window (the first run of a process, or runs back to back
// with less than 30 ms between them) the count of tasks ready to run at the
// start of the run (/proc/loadavg) stands for the busy cores. Systems
// without /proc put no bound.
class IdleCores {
public:
    // At the start of a run's first threaded pass: the most threads it
    // should use (including the calling thread), or 0 for no bound.
    static int atRunStart();
    // When a run that used workers has ended.
    static void atRunEnd();
};

#endif
