#ifndef TAVLIN_THREADPOOL_H
#define TAVLIN_THREADPOOL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

class RunMonitor;
class StripProgress;

// The threads of one run: the calling thread and up to `threads - 1` of the
// process's shared workers (WorkerThreads), borrowed for each pass and
// started only when a pass first needs them. A pass splits its items into
// chunks; the threads claim chunks in ascending order and run the body on
// each. The body knows ranges and a slot (0 for the calling thread,
// 1 ... size()-1 for the workers) for its own scratch, never threads. Which
// thread runs a chunk is left to chance, so a body must give the same
// result wherever it runs: it writes only what its chunk owns.
//
// A pass runs on no more threads than it has chunks, nor than its caller
// allows (the `threads` argument, e.g. from threadsFor()), nor (from two
// threads up) than the cores other processes left idle (IdleCores); a pass
// of one thread never wakes a worker.
//
// The calling thread polls the monitor between its chunks, inside bodies
// that call checkpoint(), and at least every poll interval while it waits
// for the workers; the workers never call it. On an interrupt no chunk
// starts any more, bodies that call checkpoint() end there, the running
// ones end, and forRange() throws Interrupted.
class ThreadPool {
public:
    using Body = std::function<void(std::size_t begin, std::size_t end, int slot)>;

    ThreadPool(int threads, RunMonitor* monitor);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return threads_; }
    RunMonitor* monitor() const { return monitor_; }

    // Runs body over [0, count) in chunks of at most `grain` items, on at
    // most `threads` threads (0: size()). An exception thrown by a body is
    // rethrown here once all threads stopped.
    void forRange(std::size_t count, std::size_t grain, const Body& body, int threads = 0);

    // Runs body(I, J, slot) for the tiles 0 <= I <= J < blocks of an upper
    // triangle, each once, where tile (I, J) may start only when (I-1, J)
    // and (I, J-1) are done: the order of a pass whose tile (I, J) continues
    // the work of the tile above it and of the tile to its left. A thread
    // takes any ready tile (the lowest anti-diagonal first), so a thread
    // that is held up (descheduled on a busy machine) delays only the tiles
    // that wait for its own; a thread with no ready tile waits on the CPU for
    // at most BoundedSpin::budget() and then sleeps, the calling thread
    // polling meanwhile.
    using TileBody = std::function<void(int I, int J, int slot)>;
    void forTiles(int blocks, const TileBody& body, int threads = 0);

    // Runs body(s, slot) for the strips 0 <= s < strips, each from its start
    // to its end on one thread, the strips claimed in ascending order: a
    // pipeline whose strip s continues, position by position, the work of
    // strip s - 1. Inside a body, follow(s - 1, p, slot) waits until strip
    // s - 1 reported position p or further (report(s, p)); a strip that
    // ended has come to every position. Each strip waits only for one
    // claimed before it, so some thread always runs. A thread that waits
    // does so on the CPU for at most BoundedSpin::budget() and then sleeps
    // (the calling thread polling meanwhile); as long as the strip it
    // follows stays ahead, it runs without a lock or a wake-up.
    using StripBody = std::function<void(int strip, int slot)>;
    void forStrips(int strips, const StripBody& body, int threads = 0);
    // Inside a forStrips() body: returns once strip `strip` has come to
    // `position` (at once for strip < 0), or ends the body when the pass
    // stops.
    void follow(int strip, int position, int slot);
    // Inside a forStrips() body: strip `strip` has come to `position`.
    void report(int strip, int position);

    // Inside a body: on the calling thread (slot 0) polls the monitor; on
    // a worker ends the body at once when the pass is stopping.
    void checkpoint(int slot);

    // The side of forTiles()'s tiles over n objects on `threads` threads,
    // between `least` and `most` and a multiple of 16: about 4 * threads
    // blocks a side. The tiles must wait for each other along a chain of
    // 2 * blocks - 1 tiles, and each thread runs blocks^2 / (2 * threads)
    // of them: with fewer blocks the chain, not the threads, decides how
    // long a pass takes, and a thread descheduled on the chain delays all.
    static int tileSide(int n, int threads, int least, int most);

    // Number of chunks forRange() cuts `count` items into.
    static std::size_t chunks(std::size_t count, std::size_t grain) {
        return grain == 0 ? 0 : (count + grain - 1) / grain;
    }

    // The threads a pass of `steps` elementary steps pays for (a step: one
    // distance read with its compare and add, 1-3 ns): one per
    // STEPS_PER_THREAD, at least one. Measured on the 15-core development
    // machine with a pass of `steps` square roots and adds (about 2.8 ns a
    // step) split evenly, 200 passes in a row, against the same pass on the
    // calling thread: waking and joining the workers cost some 25 us per
    // worker (230 us for 7, 380 us for 14); at 100000 steps 2 to 8 threads
    // were 10-30 % faster and 15 slower, at 300000 steps 4 threads 2.6x and
    // 15 threads 2.2x faster. So a pass of fewer than 200000 steps runs on
    // its calling thread, and each thread added must bring 100000 steps.
    static int threadsFor(double steps);
    static constexpr double STEPS_PER_THREAD = 100000.0;

private:
    struct TileQueue;

    // Runs task on the calling thread and on want - 1 workers, if they can
    // be had; returns when all have returned, the caller polling meanwhile.
    void runPass(std::size_t want, const std::function<void(int)>& task);
    void reset();
    // Rethrows what stopped the pass.
    void finish();
    std::size_t allowed(int threads) const;
    // Claims and runs chunks until none is left or the pass is stopped.
    void runChunks(int slot, bool polling);
    // Takes and runs ready tiles until all are done or the pass is stopped.
    void runTiles(TileQueue& queue, const TileBody& body, int slot);
    // Claims and runs strips until none is left or the pass is stopped.
    void runStrips(int strips, const StripBody& body, int slot);
    void fail(std::exception_ptr error);
    void pollCaller();

    int threads_;
    RunMonitor* monitor_;
    bool sampled_ = false;      // whether idleBound_ was asked for
    int idleBound_ = 0;         // IdleCores::atRunStart() of this run
    bool usedWorkers_ = false;  // whether a pass ran on workers

    std::mutex mutex_;
    // The pass in progress.
    const Body* body_ = nullptr;
    std::size_t count_ = 0;
    std::size_t grain_ = 1;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    StripProgress* progress_ = nullptr;  // of the forStrips() pass in progress
    bool interrupted_ = false;
    std::exception_ptr error_;
};

#endif
