#ifndef TAVLIN_THREADPOOL_H
#define TAVLIN_THREADPOOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class RunMonitor;

// A fixed set of threads for the passes of one run: the calling thread and
// `threads - 1` workers, started once and reused by every pass. A pass
// splits its items into chunks; the threads claim chunks in ascending order
// and run the body on each. The body knows ranges and a slot (0 for the
// calling thread, 1 ... size()-1 for the workers) for its own scratch, never
// threads. Which thread runs a chunk is left to chance, so a body must give
// the same result wherever it runs: it writes only what its chunk owns.
//
// The calling thread polls the monitor between its chunks and while it waits
// for the workers; the workers never call it. On an interrupt no chunk
// starts any more, the running ones end, and forRange() throws Interrupted.
class ThreadPool {
public:
    using Body = std::function<void(std::size_t begin, std::size_t end, int slot)>;

    ThreadPool(int threads, RunMonitor* monitor);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }
    RunMonitor* monitor() const { return monitor_; }

    // Runs body over [0, count) in chunks of at most `grain` items. An
    // exception thrown by a body is rethrown here once all threads stopped.
    void forRange(std::size_t count, std::size_t grain, const Body& body);

    // Runs body(I, J, slot) for the tiles 0 <= I <= J < blocks of an upper
    // triangle, each once, where tile (I, J) may start only when (I-1, J)
    // and (I, J-1) are done: the order of a pass whose tile (I, J) continues
    // the work of the tile above it and of the tile to its left. Tiles are
    // claimed by anti-diagonal, so every tile a claimed one waits for has
    // been claimed before it; a claimed tile always runs to its end.
    using TileBody = std::function<void(int I, int J, int slot)>;
    void forTiles(int blocks, const TileBody& body);

    // Number of chunks forRange() cuts `count` items into.
    static std::size_t chunks(std::size_t count, std::size_t grain) {
        return grain == 0 ? 0 : (count + grain - 1) / grain;
    }

private:
    void workerLoop(int slot);
    // Claims and runs chunks until none is left or the pass is stopped.
    void runChunks(int slot, bool polling);
    void fail(std::exception_ptr error);

    RunMonitor* monitor_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    int running_ = 0;
    bool quit_ = false;

    // The pass in progress.
    const Body* body_ = nullptr;
    std::size_t count_ = 0;
    std::size_t grain_ = 1;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    bool interrupted_ = false;
    std::exception_ptr error_;
};

#endif
