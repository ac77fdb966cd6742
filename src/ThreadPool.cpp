#include "ThreadPool.h"

#include "BoundedSpin.h"
#include "IdleCores.h"
#include "RunMonitor.h"
#include "StripProgress.h"
#include "WorkerThreads.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <utility>
#include <vector>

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

ThreadPool::~ThreadPool() {
    if (usedWorkers_) {
        IdleCores::atRunEnd();
    }
}

int ThreadPool::tileSide(int n, int threads, int least, int most) {
    const int side = (n / (4 * (threads > 1 ? threads : 1)) + 15) / 16 * 16;
    return side < least ? least : (side > most ? most : side);
}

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

void ThreadPool::runPass(std::size_t want, const WorkerThreads::Task& task) {
    if (want > 1) {
        // On a busy machine no more threads than the idle cores, but never
        // fewer than two for a pass that asks for more than one.
        if (!sampled_) {
            idleBound_ = IdleCores::atRunStart();
            sampled_ = true;
        }
        if (idleBound_ > 0) {
            want = std::min(want, static_cast<std::size_t>(std::max(idleBound_, 2)));
        }
    }
    WorkerThreads::Lease lease = want > 1 ? WorkerThreads::shared().lease() : WorkerThreads::Lease();
    const int helpers = lease ? lease.start(static_cast<int>(want) - 1, &task) : 0;
    usedWorkers_ = usedWorkers_ || helpers > 0;
    task(0);
    // The workers mostly end within microseconds of the calling thread.
    if (helpers > 0 && !BoundedSpin::until([&] { return lease.finished(); })) {
        while (!lease.waitFor(pollWait(monitor_))) {
            pollCaller();
        }
    }
}

void ThreadPool::reset() {
    next_ = 0;
    stop_ = false;
    interrupted_ = false;
    error_ = nullptr;
}

void ThreadPool::finish() {
    body_ = nullptr;
    if (error_) {
        std::rethrow_exception(error_);
    }
    if (interrupted_) {
        throw Interrupted();
    }
}

std::size_t ThreadPool::allowed(int threads) const {
    return static_cast<std::size_t>(threads > 0 ? std::min(threads, threads_) : threads_);
}

void ThreadPool::forRange(std::size_t count, std::size_t grain, const Body& body, int threads) {
    if (count == 0) {
        return;
    }
    reset();
    body_ = &body;
    count_ = count;
    grain_ = grain == 0 ? 1 : grain;
    const std::size_t want = std::min(allowed(threads), chunks(count_, grain_));
    runPass(want, [this](int slot) { runChunks(slot, slot == 0); });
    finish();
}

// The tiles of forTiles() and what each waits for. A tile is ready once the
// tiles above it and to its left are done; the threads take the ready tile
// of the lowest anti-diagonal first (the longest chain of tiles still to
// run goes through it). A thread finds no ready tile only when every tile
// not yet taken waits for one being run: it sleeps until a tile ends.
struct ThreadPool::TileQueue {
    explicit TileQueue(int blocks) : blocks(blocks), waiting(static_cast<std::size_t>(blocks) * blocks, 0) {
        for (int I = 0; I < blocks; ++I) {
            for (int J = I; J < blocks; ++J) {
                waiting[index(I, J)] = (I > 0 ? 1 : 0) + (J > I ? 1 : 0);
            }
        }
        left = static_cast<std::size_t>(blocks) * (blocks + 1) / 2;
        push(0, 0);
    }
    std::size_t index(int I, int J) const { return static_cast<std::size_t>(I) * blocks + J; }
    // Ordered by anti-diagonal, then row: the heap's top is the smallest.
    static bool later(const std::pair<int, int>& a, const std::pair<int, int>& b) {
        const int wa = a.first + a.second;
        const int wb = b.first + b.second;
        return wa != wb ? wa > wb : a.first > b.first;
    }
    void push(int I, int J) {
        ready.emplace_back(I, J);
        std::push_heap(ready.begin(), ready.end(), later);
        readyCount.store(static_cast<int>(ready.size()), std::memory_order_relaxed);
    }
    std::pair<int, int> pop() {
        std::pop_heap(ready.begin(), ready.end(), later);
        const std::pair<int, int> t = ready.back();
        ready.pop_back();
        readyCount.store(static_cast<int>(ready.size()), std::memory_order_relaxed);
        return t;
    }
    // Tile (I, J) is done: the tiles below it and to its right may be ready.
    // Returns how many became ready.
    int done(int I, int J) {
        --left;
        if (left == 0) {
            finished.store(true, std::memory_order_relaxed);
        }
        int woken = 0;
        if (I + 1 <= J && --waiting[index(I + 1, J)] == 0) {
            push(I + 1, J);
            ++woken;
        }
        if (J + 1 < blocks && --waiting[index(I, J + 1)] == 0) {
            push(I, J + 1);
            ++woken;
        }
        return woken;
    }

    const int blocks;
    std::vector<int> waiting;  // per tile, the tiles it still waits for
    std::vector<std::pair<int, int>> ready;
    std::size_t left = 0;  // tiles not yet done
    std::mutex mutex;
    std::condition_variable wake;
    // What a thread that waits on the CPU (without the lock) looks at: the
    // size of `ready`, and whether `left` came to 0.
    std::atomic<int> readyCount{0};
    std::atomic<bool> finished{false};
};

namespace {

// Takes the queue's lock, which its holders keep for a few heap operations:
// a thread that finds it taken tries again between pause instructions for
// a bounded time before it sleeps on it.
void lockSoon(std::unique_lock<std::mutex>& lock) {
    if (!BoundedSpin::until([&] { return lock.try_lock(); })) {
        lock.lock();
    }
}

}  // namespace

void ThreadPool::runTiles(TileQueue& q, const TileBody& body, int slot) {
    std::unique_lock<std::mutex> lock(q.mutex, std::defer_lock);
    lockSoon(lock);
    for (;;) {
        if (slot == 0) {
            lock.unlock();
            pollCaller();
            lockSoon(lock);
        }
        if (stop_.load(std::memory_order_relaxed) || q.left == 0) {
            break;
        }
        if (q.ready.empty()) {
            // A tile mostly becomes ready within microseconds.
            lock.unlock();
            const bool ready = BoundedSpin::until([&] {
                return q.readyCount.load(std::memory_order_relaxed) > 0 ||
                       q.finished.load(std::memory_order_relaxed) ||
                       stop_.load(std::memory_order_relaxed);
            });
            lockSoon(lock);
            if (!ready && q.ready.empty() && q.left > 0) {
                q.wake.wait_for(lock, slot == 0 ? pollWait(monitor_)
                                                : std::chrono::nanoseconds(std::chrono::milliseconds(10)));
            }
            continue;
        }
        const std::pair<int, int> t = q.pop();
        lock.unlock();
        try {
            body(t.first, t.second, slot);
        } catch (const PassStopped&) {
            lock.lock();
            break;
        } catch (const Interrupted&) {
            interrupted_ = true;
            stop_ = true;
            lock.lock();
            break;
        } catch (...) {
            fail(std::current_exception());
            lock.lock();
            break;
        }
        lockSoon(lock);
        const int woken = q.done(t.first, t.second);
        // This thread takes one of them; the other (at most one) goes to a
        // sleeping thread, if any sleeps.
        if (q.left == 0) {
            q.wake.notify_all();
        } else if (woken > 1) {
            q.wake.notify_one();
        }
    }
    lock.unlock();
    q.wake.notify_all();
}

void ThreadPool::forTiles(int blocks, const TileBody& body, int threads) {
    if (blocks <= 0) {
        return;
    }
    reset();
    TileQueue queue(blocks);
    // No anti-diagonal holds more than blocks / 2 + 1 tiles.
    const std::size_t want = std::min(allowed(threads), static_cast<std::size_t>(blocks) / 2 + 1);
    runPass(want, [&](int slot) { runTiles(queue, body, slot); });
    finish();
}

void ThreadPool::follow(int strip, int position, int slot) {
    if (strip < 0) {
        return;
    }
    const std::chrono::nanoseconds workerWait = std::chrono::milliseconds(10);
    for (;;) {
        if (progress_->waitFor(strip, position, slot == 0 ? pollWait(monitor_) : workerWait)) {
            return;
        }
        if (slot == 0) {
            pollCaller();
        }
        if (stop_.load(std::memory_order_relaxed)) {
            throw PassStopped();
        }
    }
}

void ThreadPool::report(int strip, int position) { progress_->report(strip, position); }

void ThreadPool::runStrips(int strips, const StripBody& body, int slot) {
    for (;;) {
        if (slot == 0) {
            pollCaller();
        }
        if (stop_.load(std::memory_order_relaxed)) {
            break;
        }
        const std::size_t s = next_.fetch_add(1);
        if (s >= static_cast<std::size_t>(strips)) {
            break;
        }
        try {
            body(static_cast<int>(s), slot);
        } catch (const PassStopped&) {
            break;
        } catch (const Interrupted&) {
            interrupted_ = true;
            stop_ = true;
            break;
        } catch (...) {
            fail(std::current_exception());
            break;
        }
        progress_->report(static_cast<int>(s), INT_MAX);
    }
    if (stop_.load(std::memory_order_relaxed)) {
        progress_->stop();
    }
}

void ThreadPool::forStrips(int strips, const StripBody& body, int threads) {
    if (strips <= 0) {
        return;
    }
    reset();
    StripProgress progress(strips);
    progress_ = &progress;
    const std::size_t want = std::min(allowed(threads), static_cast<std::size_t>(strips));
    runPass(want, [&](int slot) { runStrips(strips, body, slot); });
    progress_ = nullptr;
    finish();
}
