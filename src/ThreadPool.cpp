#include "ThreadPool.h"

#include "RunMonitor.h"
#include "WorkerThreads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Thrown by checkpoint() on a worker of a stopping pass; runChunks() ends
// the worker's share there without recording anything.
struct PassStopped {};

// How long the calling thread sleeps before it polls again.
std::chrono::nanoseconds pollWait(const RunMonitor* monitor) {
    const std::chrono::nanoseconds least = std::chrono::milliseconds(1);
    if (monitor == nullptr) {
        return std::chrono::milliseconds(20);
    }
    return std::max(least, monitor->untilNextCheck());
}

}  // namespace

ThreadPool::ThreadPool(int threads, RunMonitor* monitor)
    : threads_(threads > 1 ? threads : 1), monitor_(monitor) {}

ThreadPool::~ThreadPool() = default;

int ThreadPool::threadsFor(double steps) {
    const double t = steps / STEPS_PER_THREAD;
    return t >= 1024.0 ? 1024 : (t < 1.0 ? 1 : static_cast<int>(t));
}

void ThreadPool::fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) {
        error_ = error;
    }
    stop_ = true;
}

void ThreadPool::pollCaller() {
    if (monitor_ == nullptr || stop_.load(std::memory_order_relaxed)) {
        return;
    }
    try {
        monitor_->poll();
    } catch (const Interrupted&) {
        interrupted_ = true;
        stop_ = true;
    } catch (...) {
        fail(std::current_exception());
    }
}

void ThreadPool::checkpoint(int slot) {
    if (slot == 0) {
        if (monitor_ != nullptr) {
            monitor_->poll();
        }
    } else if (stop_.load(std::memory_order_relaxed)) {
        throw PassStopped();
    }
}

void ThreadPool::runChunks(int slot, bool polling) {
    const std::size_t total = chunks(count_, grain_);
    while (!stop_.load(std::memory_order_relaxed)) {
        if (polling) {
            // Whatever the poll throws waits until the workers have left
            // their bodies, which may still use the caller's frame.
            pollCaller();
            if (stop_.load(std::memory_order_relaxed)) {
                return;
            }
        }
        const std::size_t chunk = next_.fetch_add(1);
        if (chunk >= total) {
            return;
        }
        const std::size_t begin = chunk * grain_;
        const std::size_t end = begin + grain_ < count_ ? begin + grain_ : count_;
        try {
            (*body_)(begin, end, slot);
        } catch (const PassStopped&) {
            return;
        } catch (const Interrupted&) {
            // From a checkpoint on the calling thread.
            interrupted_ = true;
            stop_ = true;
            return;
        } catch (...) {
            fail(std::current_exception());
            return;
        }
    }
}

void ThreadPool::forRange(std::size_t count, std::size_t grain, const Body& body, int threads) {
    if (count == 0) {
        return;
    }
    body_ = &body;
    count_ = count;
    grain_ = grain == 0 ? 1 : grain;
    next_ = 0;
    stop_ = false;
    interrupted_ = false;
    error_ = nullptr;

    std::size_t want = static_cast<std::size_t>(threads > 0 ? std::min(threads, threads_) : threads_);
    want = std::min(want, chunks(count_, grain_));
    {
        WorkerThreads::Lease lease =
            want > 1 ? WorkerThreads::shared().lease() : WorkerThreads::Lease();
        const WorkerThreads::Task task = [this](int slot) { runChunks(slot, false); };
        const int helpers = lease ? lease.start(static_cast<int>(want) - 1, &task) : 0;
        runChunks(0, true);
        if (helpers > 0) {
            while (!lease.waitFor(pollWait(monitor_))) {
                pollCaller();
            }
        }
    }
    body_ = nullptr;
    if (error_) {
        std::rethrow_exception(error_);
    }
    if (interrupted_) {
        throw Interrupted();
    }
}

void ThreadPool::forTiles(int blocks, const TileBody& body, int threads) {
    if (blocks <= 0) {
        return;
    }
    // The tiles in order of their anti-diagonal I + J, and each tile's
    // place in that order.
    std::vector<std::pair<int, int>> order;
    order.reserve(static_cast<std::size_t>(blocks) * (blocks + 1) / 2);
    std::vector<int> place(static_cast<std::size_t>(blocks) * blocks, -1);
    for (int wave = 0; wave <= 2 * (blocks - 1); ++wave) {
        for (int I = wave > blocks - 1 ? wave - (blocks - 1) : 0; I <= wave / 2; ++I) {
            place[static_cast<std::size_t>(I) * blocks + (wave - I)] = static_cast<int>(order.size());
            order.emplace_back(I, wave - I);
        }
    }
    std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[order.size()]);
    for (std::size_t t = 0; t < order.size(); ++t) {
        done[t].store(false, std::memory_order_relaxed);
    }
    // A thread whose tile must wait spins briefly (the tile it waits for is
    // usually about to end), then sleeps until a tile ends; the calling
    // thread wakes in time to poll, a worker to see that the pass stops.
    std::mutex waitMutex;
    std::condition_variable tileDone;
    std::atomic<int> waiting{0};
    const auto waitFor = [&](int I, int J, int slot) {
        if (I < 0 || J < I) {
            return;
        }
        std::atomic<bool>& flag = done[place[static_cast<std::size_t>(I) * blocks + J]];
        for (int spins = 0; spins < 64; ++spins) {
            if (flag.load(std::memory_order_acquire)) {
                return;
            }
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
        while (!flag.load(std::memory_order_acquire)) {
            if (stop_.load(std::memory_order_relaxed)) {
                throw PassStopped();  // the tile may never end
            }
            checkpoint(slot);
            std::unique_lock<std::mutex> lock(waitMutex);
            waiting.fetch_add(1);
            if (!flag.load()) {
                tileDone.wait_for(lock, slot == 0 ? pollWait(monitor_)
                                                  : std::chrono::nanoseconds(std::chrono::milliseconds(10)));
            }
            waiting.fetch_sub(1);
        }
    };
    std::size_t want = static_cast<std::size_t>(blocks) / 2 + 1;
    if (threads > 0) {
        want = std::min(want, static_cast<std::size_t>(threads));
    }
    forRange(
        order.size(), 1,
        [&](std::size_t begin, std::size_t end, int slot) {
            for (std::size_t t = begin; t < end; ++t) {
                const int I = order[t].first;
                const int J = order[t].second;
                waitFor(I - 1, J, slot);
                waitFor(I, J - 1, slot);
                body(I, J, slot);
                done[t].store(true);
                if (waiting.load() > 0) {
                    std::lock_guard<std::mutex> lock(waitMutex);
                    tileDone.notify_all();
                }
            }
        },
        static_cast<int>(std::min(want, static_cast<std::size_t>(threads_))));
}
