#ifndef TAVLIN_WORKERTHREADS_H
#define TAVLIN_WORKERTHREADS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The process's worker threads, shared by every pass of every run: started
// on first use, grown when a pass asks for more, and kept parked on a
// condition variable between passes, after a wait on the CPU of at most
// BoundedSpin::budget() in which the next pass of a run mostly comes (no
// spinning beyond it). A pass borrows the first `helpers` of them through a
// Lease; one pass at a time holds them, and a pass that finds them taken (a
// pass started from inside another, or from a second thread) runs on its
// calling thread alone.
//
// A forked child never touches its parent's workers (they do not exist in
// the child, and their lock may have been held at the fork): shared()
// notices the new process id and starts afresh, with no thread until a
// pass asks for one. The workers block every signal, so that SIGINT always
// reaches the thread that polls for it.
class WorkerThreads {
public:
    using Task = std::function<void(int slot)>;

    // Exclusive use of the workers for one pass; empty when they are taken.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        explicit operator bool() const { return owner_ != nullptr; }

        // Starts task(slot) on workers 1 ... helpers, of which as many as
        // possible are started first; returns how many run it (0 when no
        // thread could be started).
        int start(int helpers, const Task* task);
        // Waits until every started task returned or `timeout` passed;
        // whether they all returned.
        bool waitFor(std::chrono::nanoseconds timeout);
        // Whether every started task returned (no wait).
        bool finished() const;

    private:
        friend class WorkerThreads;
        explicit Lease(WorkerThreads* owner) : owner_(owner) {}
        WorkerThreads* owner_ = nullptr;
    };

    // The workers of this process (a fresh, empty set after a fork).
    static WorkerThreads& shared();
    // Stops and joins the workers of this process, e.g. before the library
    // is unloaded; a later shared() starts afresh.
    static void shutdown();

    Lease lease();
    // Threads started so far, not counting callers.
    int started() const;

    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();

private:
    WorkerThreads() = default;
    struct Worker;
    void grow(int helpers);
    void loop(Worker& me, int slot);

    std::mutex pass_;  // held by the Lease of the pass in progress
    std::mutex mutex_;  // with done_: the end of a pass
    std::condition_variable done_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    const Task* task_ = nullptr;     // the pass in progress
    std::atomic<int> remaining_{0};  // its workers still running
    std::uint64_t generation_ = 0;   // passes started
};

#endif
