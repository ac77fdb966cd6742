#include "ThreadPool.h"

#include "RunMonitor.h"

#include <chrono>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

ThreadPool::ThreadPool(int threads, RunMonitor* monitor) : monitor_(monitor) {
    const int workers = threads > 1 ? threads - 1 : 0;
    workers_.reserve(static_cast<std::size_t>(workers));
    try {
        for (int slot = 1; slot <= workers; ++slot) {
            workers_.emplace_back(&ThreadPool::workerLoop, this, slot);
        }
    } catch (...) {
        // Could not start them all: stop those that run, and report.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) {
            t.join();
        }
        throw;
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) {
        t.join();
    }
}

void ThreadPool::fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) {
        error_ = error;
    }
    stop_ = true;
}

void ThreadPool::runChunks(int slot, bool polling) {
    while (!stop_.load(std::memory_order_relaxed)) {
        if (polling && monitor_ != nullptr) {
            // Whatever the poll throws waits until the workers have left
            // their bodies, which may still use the caller's frame.
            try {
                monitor_->poll();
            } catch (const Interrupted&) {
                interrupted_ = true;
                stop_ = true;
                return;
            } catch (...) {
                fail(std::current_exception());
                return;
            }
        }
        const std::size_t chunk = next_.fetch_add(1);
        if (chunk >= chunks(count_, grain_)) {
            return;
        }
        const std::size_t begin = chunk * grain_;
        const std::size_t end = begin + grain_ < count_ ? begin + grain_ : count_;
        try {
            (*body_)(begin, end, slot);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
    }
}

void ThreadPool::workerLoop(int slot) {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) {
                return;
            }
            seen = generation_;
        }
        runChunks(slot, false);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--running_ == 0) {
            done_.notify_all();
        }
    }
}

void ThreadPool::forRange(std::size_t count, std::size_t grain, const Body& body) {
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

    const bool parallel = !workers_.empty() && chunks(count_, grain_) > 1;
    if (parallel) {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = static_cast<int>(workers_.size());
        ++generation_;
    }
    if (parallel) {
        wake_.notify_all();
    }
    runChunks(0, true);
    if (parallel) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (running_ > 0) {
            done_.wait_for(lock, std::chrono::milliseconds(10));
            if (running_ > 0 && !interrupted_ && monitor_ != nullptr) {
                lock.unlock();
                try {
                    monitor_->poll();
                } catch (const Interrupted&) {
                    interrupted_ = true;
                    stop_ = true;
                } catch (...) {
                    fail(std::current_exception());
                }
                lock.lock();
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

void ThreadPool::forTiles(int blocks, const TileBody& body) {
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
    const auto waitFor = [&](int I, int J) {
        if (I < 0 || J < I) {
            return;
        }
        std::atomic<bool>& flag = done[place[static_cast<std::size_t>(I) * blocks + J]];
        for (int spins = 0; !flag.load(std::memory_order_acquire); ++spins) {
            if (spins < 256) {
#if defined(__SSE2__)
                _mm_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
    };
    forRange(order.size(), 1, [&](std::size_t begin, std::size_t end, int slot) {
        for (std::size_t t = begin; t < end; ++t) {
            const int I = order[t].first;
            const int J = order[t].second;
            waitFor(I - 1, J);
            waitFor(I, J - 1);
            body(I, J, slot);
            done[t].store(true, std::memory_order_release);
        }
    });
}
