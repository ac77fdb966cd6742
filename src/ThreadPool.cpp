#include "ThreadPool.h"

#include "RunMonitor.h"

#include <chrono>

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
            try {
                monitor_->poll();
            } catch (const Interrupted&) {
                interrupted_ = true;
                stop_ = true;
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
