#include "WorkerThreads.h"

#include "BoundedSpin.h"

#include <cstdint>
#include <system_error>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

// Each worker sleeps on its own lock, so that waking one never waits for
// another. `assigned` is written under the lock and read without it by the
// worker's short wait before it sleeps.
struct WorkerThreads::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<std::uint64_t> assigned{0};  // the last pass given to this worker
    bool quit = false;                       // under mutex
};

namespace {

std::mutex instanceMutex;
WorkerThreads* instance = nullptr;

#if !defined(_WIN32)
pid_t instancePid = 0;
pid_t currentPid() { return getpid(); }
#else
int instancePid = 0;
int currentPid() { return 0; }
#endif

}  // namespace

WorkerThreads& WorkerThreads::shared() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (instance != nullptr && instancePid != currentPid()) {
        // A forked child: the parent's threads are not here and its locks
        // may be taken. The old set is left alone, never used nor freed.
        instance = nullptr;
    }
    if (instance == nullptr) {
        instance = new WorkerThreads();
        instancePid = currentPid();
    }
    return *instance;
}

void WorkerThreads::shutdown() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (instance != nullptr && instancePid == currentPid()) {
        delete instance;
    }
    instance = nullptr;
}

WorkerThreads::~WorkerThreads() {
    for (const auto& w : workers_) {
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->quit = true;
        }
        w->wake.notify_one();
    }
    for (std::thread& t : threads_) {
        t.join();
    }
}

int WorkerThreads::started() const { return static_cast<int>(threads_.size()); }

WorkerThreads::Lease WorkerThreads::lease() {
    if (!pass_.try_lock()) {
        return Lease();
    }
    return Lease(this);
}

WorkerThreads::Lease::Lease(Lease&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }

WorkerThreads::Lease::~Lease() {
    if (owner_ != nullptr) {
        // A pass never returns before its tasks did; this only guards it.
        while (!waitFor(std::chrono::milliseconds(100))) {
        }
        owner_->pass_.unlock();
    }
}

// Only the lease holder grows the set, so threads_ and workers_ change
// under the pass lock; each worker keeps a reference to its own Worker.
void WorkerThreads::grow(int helpers) {
    if (helpers <= started()) {
        return;
    }
#if !defined(_WIN32)
    // Started with every signal blocked, which they inherit.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
#endif
    try {
        while (started() < helpers) {
            workers_.push_back(std::make_unique<Worker>());
            Worker& w = *workers_.back();
            const int slot = started() + 1;
            try {
                threads_.emplace_back(&WorkerThreads::loop, this, std::ref(w), slot);
            } catch (...) {
                workers_.pop_back();
                throw;
            }
        }
    } catch (const std::system_error&) {
        // No more threads to be had: the pass runs on those there are.
    } catch (const std::bad_alloc&) {
    }
#if !defined(_WIN32)
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
}

void WorkerThreads::loop(Worker& me, int slot) {
    std::uint64_t seen = 0;
    for (;;) {
        // The next pass of a run mostly comes within microseconds: a worker
        // that waits for it on the CPU starts it without a wake-up. Past
        // the bound it sleeps, and between runs it uses no CPU.
        const auto given = [&] { return me.assigned.load(std::memory_order_acquire) != seen; };
        if (!BoundedSpin::until(given)) {
            std::unique_lock<std::mutex> lock(me.mutex);
            me.wake.wait(lock, [&] { return me.quit || given(); });
            if (me.quit) {
                return;
            }
        }
        seen = me.assigned.load(std::memory_order_acquire);
        const Task* task = task_;  // written before `assigned`
        (*task)(slot);
        if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
    }
}

int WorkerThreads::Lease::start(int helpers, const Task* task) {
    WorkerThreads& w = *owner_;
    w.grow(helpers);
    const int n = helpers < w.started() ? helpers : w.started();
    if (n <= 0) {
        return 0;
    }
    w.task_ = task;
    w.remaining_.store(n, std::memory_order_release);
    ++w.generation_;
    for (int s = 0; s < n; ++s) {
        Worker& worker = *w.workers_[static_cast<std::size_t>(s)];
        {
            std::lock_guard<std::mutex> lock(worker.mutex);
            worker.assigned.store(w.generation_, std::memory_order_release);
        }
        worker.wake.notify_one();
    }
    return n;
}

bool WorkerThreads::Lease::finished() const {
    return owner_->remaining_.load(std::memory_order_acquire) == 0;
}

bool WorkerThreads::Lease::waitFor(std::chrono::nanoseconds timeout) {
    WorkerThreads& w = *owner_;
    std::unique_lock<std::mutex> lock(w.mutex_);
    return w.done_.wait_for(lock, timeout,
                            [&] { return w.remaining_.load(std::memory_order_acquire) == 0; });
}
