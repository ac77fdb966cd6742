// Tests of the thread pool and the run monitor, and of a whole runEngine()
// call under a monitor: every item of a pass runs exactly once, in chunks cut
// at multiples of the grain; an exception or an interrupt stops the pass and
// reaches the caller once no body runs any more, and the pool serves the next
// pass; the monitor is asked on the calling thread only; an interrupted run
// unwinds and an uninterrupted one gives the plain result; the trace has a
// line for the start and one per iteration. The sanitizer builds run these
// tests for data races, leaks and use after unwinding.

#include "Engine.h"
#include "RDistMatrix.h"
#include "RunMonitor.h"
#include "ThreadPool.h"
#include "WorkerThreads.h"

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using tavlin_test::randomGridDistances;
using tavlin_test::randomPlaneDistances;

// Yields until `done` holds, for at most ten seconds, so that a pool that
// never runs what the test waits for fails the test rather than hanging it.
template <class F>
void waitUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
}

// A monitor whose interrupt test says stop on its `stopAt`-th call (never
// for 0) and is asked at every poll; it records how often it was asked and
// whether any call came from another thread than the one that made it.
struct CountingMonitor {
    explicit CountingMonitor(int stopAt, RunMonitor::TraceSink sink = nullptr)
        : stopAt(stopAt),
          owner(std::this_thread::get_id()),
          monitor([this] { return ask(); }, std::move(sink), std::chrono::milliseconds(0)) {}

    bool ask() {
        if (std::this_thread::get_id() != owner) {
            foreign = true;
        }
        return ++calls == stopAt;
    }

    int stopAt = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> foreign{false};
    const std::thread::id owner;
    RunMonitor monitor;
};

// ---- Passes ------------------------------------------------------------------

struct Pass {
    std::size_t count;
    std::size_t grain;
    int threads;
};

// What the bodies of one pass saw.
struct Coverage {
    explicit Coverage(std::size_t count) : hits(count) {}

    std::vector<std::atomic<int>> hits;     // per item, how often a body ran it
    std::atomic<int> bodies{0};              // body calls
    std::atomic<int> badChunks{0};           // chunks not cut at a multiple of the grain
    std::atomic<int> badSlots{0};            // slots outside 0 ... size()-1
    std::atomic<int> sharedSlots{0};         // a slot used by two bodies at once
    std::vector<std::atomic<int>> busy = std::vector<std::atomic<int>>(32);
};

ThreadPool::Body recordingBody(Coverage& c, std::size_t count, std::size_t grain, int size) {
    return [&c, count, grain, size](std::size_t begin, std::size_t end, int slot) {
        ++c.bodies;
        if (slot < 0 || slot >= size) {
            ++c.badSlots;
            return;
        }
        if (c.busy[slot].exchange(1) != 0) {
            ++c.sharedSlots;
        }
        const std::size_t g = grain == 0 ? 1 : grain;
        if (begin % g != 0 || begin >= end || end > count || (end - begin != g && end != count)) {
            ++c.badChunks;
        }
        for (std::size_t i = begin; i < end && i < count; ++i) {
            ++c.hits[i];
        }
        c.busy[slot] = 0;
    };
}

TEST(ThreadPool, EveryItemRunsExactlyOnceInChunksOfTheGrain) {
    const Pass passes[] = {
        {0, 1, 1},    {0, 4, 3},    {1, 1, 1},     {1, 1, 4},      {5, 10, 3},   {5, 5, 3},
        {6, 5, 2},    {100, 7, 1},  {100, 7, 4},   {1000, 1, 7},   {1000, 3, 16}, {4097, 64, 3},
        {4096, 4096, 16}, {10, 0, 3},  // a grain of 0 runs items one by one
        {20000, 1, 16}, {65537, 65536, 2},
    };
    for (const Pass& p : passes) {
        ThreadPool pool(p.threads, nullptr);
        ASSERT_EQ(pool.size(), p.threads);
        Coverage c(p.count);
        pool.forRange(p.count, p.grain, recordingBody(c, p.count, p.grain, pool.size()));
        const std::string what = "count " + std::to_string(p.count) + ", grain " +
                                 std::to_string(p.grain) + ", threads " + std::to_string(p.threads);
        const std::size_t g = p.grain == 0 ? 1 : p.grain;
        EXPECT_EQ(static_cast<std::size_t>(c.bodies), (p.count + g - 1) / g) << what;
        EXPECT_EQ(c.badChunks, 0) << what;
        EXPECT_EQ(c.badSlots, 0) << what;
        EXPECT_EQ(c.sharedSlots, 0) << what;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < p.count; ++i) {
            wrong += c.hits[i] != 1;
        }
        EXPECT_EQ(wrong, 0u) << what << ": items not run exactly once";
    }
}

TEST(ThreadPool, SizeIsTheCallerAndItsWorkers) {
    EXPECT_EQ(ThreadPool(1, nullptr).size(), 1);
    EXPECT_EQ(ThreadPool(2, nullptr).size(), 2);
    EXPECT_EQ(ThreadPool(7, nullptr).size(), 7);
    EXPECT_EQ(ThreadPool(0, nullptr).size(), 1);
    EXPECT_EQ(ThreadPool(-3, nullptr).size(), 1);
    EXPECT_EQ(ThreadPool::chunks(0, 4), 0u);
    EXPECT_EQ(ThreadPool::chunks(9, 4), 3u);
    EXPECT_EQ(ThreadPool::chunks(8, 4), 2u);
    EXPECT_EQ(ThreadPool::chunks(8, 0), 0u);
}

// Many passes in a row on one pool, of one chunk and of many: no pass loses
// a wake-up or sees the items of another.
TEST(ThreadPool, ServesManyPassesInARow) {
    ThreadPool pool(4, nullptr);
    std::vector<long> sums(64);
    for (int pass = 0; pass < 400; ++pass) {
        const std::size_t count = static_cast<std::size_t>(pass % 7 == 0 ? 1 : 1 + pass % 61);
        std::fill(sums.begin(), sums.end(), 0);
        pool.forRange(count, 1 + pass % 3, [&](std::size_t begin, std::size_t end, int) {
            for (std::size_t i = begin; i < end; ++i) {
                sums[i] += static_cast<long>(i) + pass;
            }
        });
        for (std::size_t i = 0; i < sums.size(); ++i) {
            ASSERT_EQ(sums[i], i < count ? static_cast<long>(i) + pass : 0) << "pass " << pass;
        }
    }
}

// ---- Exceptions ----------------------------------------------------------------

// Bodies on the slots `throwing` selects throw once one of them started;
// the others wait until then, so that each kind of thread runs a chunk.
// Returns the rethrown message, or "" when forRange() did not throw.
std::string passWithThrow(ThreadPool& pool, bool fromCaller, std::atomic<int>& running) {
    std::atomic<bool> thrown{false};
    try {
        pool.forRange(64, 1, [&](std::size_t, std::size_t, int slot) {
            ++running;
            const bool throws = fromCaller ? slot == 0 : slot != 0;
            if (throws) {
                thrown = true;
                --running;
                throw std::runtime_error(fromCaller ? "from the caller" : "from a worker");
            }
            waitUntil([&] { return thrown.load(); });
            --running;
        });
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(ThreadPool, ExceptionOfABodyReachesTheCallerAndThePoolGoesOn) {
    for (const int threads : {2, 3, 16}) {
        for (const bool fromCaller : {false, true}) {
            const std::string what = std::string(fromCaller ? "caller" : "worker") + " throws, threads " +
                                     std::to_string(threads);
            ThreadPool pool(threads, nullptr);
            std::atomic<int> running{0};
            EXPECT_EQ(passWithThrow(pool, fromCaller, running),
                      fromCaller ? "from the caller" : "from a worker")
                << what;
            // Rethrown only once every body has returned.
            EXPECT_EQ(running.load(), 0) << what;

            // The next passes run in full.
            for (int again = 0; again < 3; ++again) {
                Coverage c(500);
                pool.forRange(500, 3, recordingBody(c, 500, 3, pool.size()));
                int wrong = 0;
                for (std::size_t i = 0; i < 500; ++i) {
                    wrong += c.hits[i] != 1;
                }
                EXPECT_EQ(wrong, 0) << what << ", pass " << again << " after the exception";
            }
            // And a later exception is reported, not an old one.
            EXPECT_EQ(passWithThrow(pool, !fromCaller, running),
                      fromCaller ? "from a worker" : "from the caller")
                << what;
        }
    }
}

TEST(ThreadPool, ExceptionOnASingleThread) {
    ThreadPool pool(1, nullptr);
    int ran = 0;
    EXPECT_THROW(pool.forRange(10, 1,
                               [&](std::size_t begin, std::size_t, int) {
                                   ++ran;
                                   if (begin == 3) {
                                       throw std::logic_error("item 3");
                                   }
                               }),
                 std::logic_error);
    EXPECT_EQ(ran, 4);  // no chunk starts after the one that threw
    Coverage c(10);
    pool.forRange(10, 1, recordingBody(c, 10, 1, 1));
    EXPECT_EQ(c.bodies, 10);
}

// ---- Interrupts ----------------------------------------------------------------

TEST(ThreadPool, InterruptOnASingleThreadStopsBeforeTheNextChunk) {
    for (const int stopAt : {1, 2, 5, 40}) {
        CountingMonitor m(stopAt);
        ThreadPool pool(1, &m.monitor);
        int ran = 0;
        EXPECT_THROW(pool.forRange(100, 1, [&](std::size_t, std::size_t, int) { ++ran; }), Interrupted)
            << "stop at call " << stopAt;
        // Polled before every chunk: the stopAt-th poll stops the pass.
        EXPECT_EQ(ran, stopAt - 1) << "stop at call " << stopAt;
        EXPECT_EQ(m.calls, stopAt);
    }
}

TEST(ThreadPool, InterruptStopsThePassOnEveryThread) {
    for (const int threads : {2, 4, 16}) {
        for (const int stopAt : {1, 3, 50}) {
            const std::string what =
                "threads " + std::to_string(threads) + ", stop at call " + std::to_string(stopAt);
            CountingMonitor m(stopAt);
            ThreadPool pool(threads, &m.monitor);
            std::atomic<int> running{0};
            std::atomic<int> ran{0};
            const std::size_t count = 100000;
            // The workers' bodies last until the monitor said stop, so the
            // pass cannot end before that.
            EXPECT_THROW(pool.forRange(count, 1,
                                       [&](std::size_t, std::size_t, int slot) {
                                           ++running;
                                           ++ran;
                                           if (slot != 0) {
                                               waitUntil([&] { return m.calls >= stopAt; });
                                           }
                                           --running;
                                       }),
                         Interrupted)
                << what;
            EXPECT_EQ(running.load(), 0) << what;
            EXPECT_LT(static_cast<std::size_t>(ran), count) << what;
            // Once it said stop the test is not asked again.
            EXPECT_EQ(m.calls, stopAt) << what;
            EXPECT_FALSE(m.foreign) << what << ": asked on a worker thread";
        }
    }
}

// Two chunks: the caller's ends at once, the worker's lasts until the monitor
// said stop. The caller has no chunk left to poll before, so only its polls
// while it waits for the worker can end the pass.
TEST(ThreadPool, CallerPollsWhileItWaitsForAWorker) {
    const int stopAt = 4;
    CountingMonitor m(stopAt);
    ThreadPool pool(2, &m.monitor);
    std::atomic<bool> workerStarted{false};
    std::atomic<bool> workerSawStop{false};
    EXPECT_THROW(pool.forRange(2, 1,
                               [&](std::size_t, std::size_t, int slot) {
                                   if (slot == 0) {
                                       waitUntil([&] { return workerStarted.load(); });
                                       return;
                                   }
                                   workerStarted = true;
                                   waitUntil([&] { return m.calls >= stopAt; });
                                   workerSawStop = m.calls >= stopAt;
                               }),
                 Interrupted);
    EXPECT_TRUE(workerSawStop);
    EXPECT_EQ(m.calls, stopAt);
    EXPECT_FALSE(m.foreign);
}

// An interrupt test that throws something else than Interrupted: the
// exception reaches the caller, but only once no body runs any more, as an
// exception of a body does (the worker below is still in its body when the
// test throws; the named body and the wait at the end keep a faulty pool
// from running on a destroyed pass).
TEST(ThreadPool, ExceptionOfTheInterruptTestWaitsForTheWorkers) {
    std::atomic<bool> workerStarted{false};
    std::atomic<bool> testThrew{false};
    std::atomic<int> running{0};
    int calls = 0;
    RunMonitor monitor(
        [&] {
            if (++calls == 3) {
                testThrew = true;
                throw std::runtime_error("the interrupt test failed");
            }
            return false;
        },
        nullptr, std::chrono::milliseconds(0));
    ThreadPool pool(2, &monitor);
    // Outlives the pass, whatever forRange() does.
    const ThreadPool::Body body = [&](std::size_t, std::size_t, int slot) {
        ++running;
        if (slot == 0) {
            waitUntil([&] { return workerStarted.load(); });
        } else {
            workerStarted = true;
            waitUntil([&] { return testThrew.load(); });
            // Long enough for a caller that does not wait to be gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        --running;
    };
    int stillRunning = -1;
    try {
        pool.forRange(2, 1, body);
        ADD_FAILURE() << "forRange() returned";
    } catch (const std::runtime_error& e) {
        stillRunning = running.load();
        EXPECT_STREQ(e.what(), "the interrupt test failed");
    }
    EXPECT_EQ(stillRunning, 0) << "forRange() threw while a worker was in its body";
    waitUntil([&] { return running.load() == 0; });
}

// A pass without a monitor, and one whose monitor never says stop, run in full.
TEST(ThreadPool, MonitorThatNeverStopsLetsThePassRun) {
    CountingMonitor m(0);
    for (RunMonitor* monitor : {static_cast<RunMonitor*>(nullptr), &m.monitor}) {
        ThreadPool pool(3, monitor);
        Coverage c(3000);
        pool.forRange(3000, 2, recordingBody(c, 3000, 2, 3));
        EXPECT_EQ(c.bodies, 1500);
    }
    EXPECT_GT(m.calls, 0);
    EXPECT_FALSE(m.foreign);
}

// ---- The shared workers ----------------------------------------------------------

// Every run borrows the same workers: runs after the first start no thread.
TEST(WorkerThreads, RunsShareTheWorkersOfTheProcess) {
    {
        ThreadPool pool(3, nullptr);
        Coverage c(64);
        pool.forRange(64, 1, recordingBody(c, 64, 1, 3));
    }
    const int started = WorkerThreads::shared().started();
    EXPECT_GE(started, 2);
    for (int run = 0; run < 50; ++run) {
        ThreadPool pool(3, nullptr);
        Coverage c(64);
        pool.forRange(64, 1, recordingBody(c, 64, 1, 3));
        ASSERT_EQ(c.bodies, 64);
    }
    EXPECT_EQ(WorkerThreads::shared().started(), started);
}

// A pass given fewer threads, or with fewer chunks, than the pool's size
// uses only the slots below that count.
TEST(WorkerThreads, APassRunsOnNoMoreThreadsThanItAllows) {
    ThreadPool pool(8, nullptr);
    for (const int allowed : {1, 2, 3}) {
        std::atomic<int> highest{0};
        pool.forRange(
            4000, 1,
            [&](std::size_t, std::size_t, int slot) {
                int h = highest.load();
                while (slot > h && !highest.compare_exchange_weak(h, slot)) {
                }
            },
            allowed);
        EXPECT_LT(highest.load(), allowed) << "allowed " << allowed;
    }
    std::atomic<int> highest{0};
    pool.forRange(2, 1, [&](std::size_t, std::size_t, int slot) {
        int h = highest.load();
        while (slot > h && !highest.compare_exchange_weak(h, slot)) {
        }
    });
    EXPECT_LT(highest.load(), 2);
    EXPECT_EQ(ThreadPool::threadsFor(0), 1);
    EXPECT_EQ(ThreadPool::threadsFor(ThreadPool::STEPS_PER_THREAD * 4.5), 4);
}

// A pass that starts inside another pass's body finds the workers taken
// and runs on its own thread, in full.
TEST(WorkerThreads, APassInsideAPassRunsOnItsThread) {
    ThreadPool outer(3, nullptr);
    std::vector<int> inner(6, 0);
    outer.forRange(6, 1, [&](std::size_t begin, std::size_t, int) {
        ThreadPool pool(3, nullptr);
        int items = 0;
        pool.forRange(100, 1, [&](std::size_t, std::size_t, int slot) {
            EXPECT_EQ(slot, 0);
            ++items;
        });
        inner[begin] = items;
    });
    EXPECT_EQ(inner, std::vector<int>(6, 100));
}

// After fork() the child runs threaded passes on workers of its own: none
// is there at first, and none of the parent's is waited for.
TEST(WorkerThreads, AForkedChildStartsItsOwnWorkers) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads after a fork";
#endif
    ThreadPool parent(4, nullptr);
    Coverage before(1000);
    parent.forRange(1000, 1, recordingBody(before, 1000, 1, 4));
    ASSERT_GE(WorkerThreads::shared().started(), 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a hang ends the child with SIGALRM
        int status = WorkerThreads::shared().started() == 0 ? 0 : 2;
        for (int run = 0; run < 20 && status == 0; ++run) {
            ThreadPool pool(3, nullptr);
            Coverage c(1000);
            pool.forRange(1000, 1, recordingBody(c, 1000, 1, 3));
            for (std::size_t i = 0; i < 1000; ++i) {
                status |= c.hits[i] != 1 ? 3 : 0;
            }
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Coverage after(1000);
    parent.forRange(1000, 1, recordingBody(after, 1000, 1, 4));
    EXPECT_EQ(after.bodies, 1000);
}

// The calling thread waits for a tile a worker holds until the monitor says
// stop: it polls while it waits, and the pass ends with Interrupted.
TEST(ThreadPool, CallerPollsWhileItWaitsForATile) {
    const int stopAt = 5;
    CountingMonitor m(stopAt);
    ThreadPool pool(2, &m.monitor);
    std::atomic<int> tiles{0};
    EXPECT_THROW(pool.forTiles(6,
                               [&](int, int, int slot) {
                                   ++tiles;
                                   if (slot != 0) {
                                       waitUntil([&] { return m.calls >= stopAt; });
                                   }
                               }),
                 Interrupted);
    EXPECT_EQ(m.calls, stopAt);
    EXPECT_LT(tiles.load(), 21);
    EXPECT_FALSE(m.foreign);
}

// ---- Strips -------------------------------------------------------------------

// Each strip s adds 1 to what strip s - 1 left at each position, after
// following it there (bodies of uneven length, and with or without a
// report at every position): every strip runs once, and each sees its
// predecessor's value at every position. The values are plain ints, so the sanitizer
// builds also check that follow() orders the strips' writes.
TEST(ThreadPool, EachStripSeesTheStripBeforeItAtEveryPosition) {
    constexpr int STRIPS = 37;
    constexpr int POSITIONS = 20;
    for (const int threads : {1, 2, 4, 16}) {
        for (const int every : {1, 3}) {
            const std::string what = "threads " + std::to_string(threads) + ", report every " + std::to_string(every);
            ThreadPool pool(threads, nullptr);
            std::vector<int> value(static_cast<std::size_t>(STRIPS) * POSITIONS, 0);
            std::vector<std::atomic<int>> runs(STRIPS);
            std::atomic<int> badSlots{0};
            pool.forStrips(STRIPS, [&](int s, int slot) {
                ++runs[static_cast<std::size_t>(s)];
                badSlots += slot < 0 || slot >= threads ? 1 : 0;
                std::minstd_rand spin(static_cast<unsigned>(s * 7 + 1));
                for (int p = 0; p < POSITIONS; ++p) {
                    pool.follow(s - 1, p + 1, slot);
                    for (volatile int i = static_cast<int>(spin() % 2000); i > 0; i = i - 1) {
                    }
                    const int before = s == 0 ? 0 : value[static_cast<std::size_t>(s - 1) * POSITIONS + p];
                    value[static_cast<std::size_t>(s) * POSITIONS + p] = before + 1;
                    if ((p + 1) % every == 0) {
                        pool.report(s, p + 1);
                    }
                }
            });
            for (int s = 0; s < STRIPS; ++s) {
                EXPECT_EQ(runs[static_cast<std::size_t>(s)].load(), 1) << what << ", strip " << s;
                for (int p = 0; p < POSITIONS; ++p) {
                    ASSERT_EQ(value[static_cast<std::size_t>(s) * POSITIONS + p], s + 1)
                        << what << ", strip " << s << ", position " << p;
                }
            }
            EXPECT_EQ(badSlots.load(), 0) << what;
        }
    }
}

// The calling thread ends up following a strip that a worker holds until
// the monitor says stop (the worker's own strip, or the one after the
// caller's first): it polls while it sleeps, and the pass ends with
// Interrupted.
TEST(ThreadPool, CallerPollsWhileItFollowsAStrip) {
    const int stopAt = 5;
    CountingMonitor m(stopAt);
    ThreadPool pool(2, &m.monitor);
    std::atomic<bool> workerStarted{false};
    std::atomic<int> ended{0};
    EXPECT_THROW(pool.forStrips(3,
                                [&](int s, int slot) {
                                    if (slot != 0) {
                                        workerStarted = true;
                                    }
                                    pool.follow(s - 1, 1, slot);
                                    if (slot == 0) {
                                        waitUntil([&] { return workerStarted.load(); });
                                    } else {
                                        waitUntil([&] { return m.calls >= stopAt; });
                                    }
                                    pool.report(s, 1);
                                    ++ended;
                                }),
                 Interrupted);
    EXPECT_EQ(m.calls, stopAt);
    EXPECT_LT(ended.load(), 3);
    EXPECT_FALSE(m.foreign);
}

// A strip's body throws while later strips wait for it: they stop waiting,
// the exception reaches the caller, and the pool serves the next pass.
TEST(ThreadPool, ExceptionOfAStripEndsTheStripsThatFollowIt) {
    for (const int threads : {2, 4, 16}) {
        ThreadPool pool(threads, nullptr);
        std::atomic<int> followedPastIt{0};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(pool.forStrips(40,
                                    [&](int s, int slot) {
                                        pool.follow(s - 1, 1, slot);
                                        if (s == 7) {
                                            throw std::runtime_error("strip 7");
                                        }
                                        followedPastIt += s > 7 ? 1 : 0;
                                        pool.report(s, 1);
                                    }),
                     std::runtime_error)
            << "threads " << threads;
        EXPECT_EQ(followedPastIt.load(), 0) << "threads " << threads;
        // The waits end with the pass.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        std::atomic<int> runs{0};
        pool.forStrips(40, [&](int s, int slot) {
            pool.follow(s - 1, 1, slot);
            ++runs;
            pool.report(s, 1);
        });
        EXPECT_EQ(runs.load(), 40) << "threads " << threads;
    }
}

// ---- The monitor on its own --------------------------------------------------

TEST(RunMonitor, AsksTheTestAtEveryPollWithAZeroInterval) {
    CountingMonitor m(3);
    EXPECT_NO_THROW(m.monitor.poll());
    EXPECT_NO_THROW(m.monitor.poll());
    EXPECT_THROW(m.monitor.poll(), Interrupted);
    // A stop is kept: later polls throw without asking again.
    EXPECT_THROW(m.monitor.poll(), Interrupted);
    EXPECT_TRUE(m.monitor.stopRequested());
    EXPECT_EQ(m.calls, 3);
}

TEST(RunMonitor, LongIntervalPollsDoNotAsk) {
    int calls = 0;
    RunMonitor monitor([&] { return ++calls > 0; }, nullptr, std::chrono::hours(1));
    for (int i = 0; i < 100; ++i) {
        monitor.poll();
    }
    EXPECT_EQ(calls, 0);
    // stopRequested() asks at once.
    EXPECT_TRUE(monitor.stopRequested());
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(monitor.poll(), Interrupted);
}

TEST(RunMonitor, WithoutCallbacksNeverStopsNorTraces) {
    RunMonitor monitor(nullptr, nullptr, std::chrono::milliseconds(0));
    EXPECT_NO_THROW(monitor.poll());
    EXPECT_FALSE(monitor.stopRequested());
    EXPECT_FALSE(monitor.tracing());
    monitor.trace("nobody listens");

    std::vector<std::string> lines;
    RunMonitor tracing(nullptr, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(tracing.tracing());
    tracing.trace("one");
    tracing.trace("two");
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_GE(tracing.elapsed(), 0.0);
}

// ---- Whole runs under a monitor ------------------------------------------------

struct Workload {
    const char* what;
    std::vector<double> d;
    int n;
    int k;
    const char* init;
    std::vector<int> medoids;
};

// Distances of 0, 1 and 1e16, on which the search from LAB (seed 3, k = 2)
// resumes.
std::vector<double> drifting() {
    std::mt19937 rng(3u);
    const double values[] = {0.0, 1.0, 1e16};
    return tavlin_test::condensedDistances(24, [&](int, int) { return values[rng() % 3]; });
}

std::vector<Workload> runs() {
    return {
        {"plane, BUILD", randomPlaneDistances(300, 5u), 300, 10, "BUILD", {}},
        {"plane, LAB", randomPlaneDistances(300, 6u), 300, 10, "LAB", {}},
        {"grid, LAB, k above the sweep's limit", randomGridDistances(211, 7u), 211, 30, "LAB", {}},
        {"plane, given medoids", randomPlaneDistances(250, 8u), 250, 4, "LAB", {0, 1, 2, 3}},
        {"resumed", drifting(), 24, 2, "LAB", {}},
    };
}

EngineRequest request(const Workload& run, int threads) {
    EngineRequest r;
    r.rdist = run.d.data();
    r.length = run.d.size();
    r.n = run.n;
    r.k = run.k;
    r.init = run.init;
    r.seed = 3;
    r.medoids = run.medoids;
    r.threads = threads;
    return r;
}

void expectSame(const EngineResult& a, const EngineResult& b, const std::string& what) {
    EXPECT_EQ(a.medoids, b.medoids) << what;
    EXPECT_EQ(a.assignment, b.assignment) << what;
    EXPECT_EQ(std::memcmp(&a.cost, &b.cost, sizeof a.cost), 0) << what;
    EXPECT_EQ(std::memcmp(&a.total, &b.total, sizeof a.total), 0) << what;
    EXPECT_EQ(a.iterations, b.iterations) << what;
    EXPECT_EQ(a.swaps, b.swaps) << what;
    EXPECT_EQ(a.resumes, b.resumes) << what;
}

// Interrupts at the 1st, 2nd, 3rd, 5th, 8th, ... poll: in the check of the
// distances, the initializer, the scans and the swaps, until a run ends
// before its interrupt. Every earlier run throws Interrupted having asked
// exactly as often as it was told; the last gives the plain result.
TEST(EngineInterrupt, InterruptedRunsThrowAndUninterruptedOnesGiveThePlainResult) {
    for (const Workload& run : runs()) {
        for (const int threads : {1, 3, 16}) {
            const std::string what = std::string(run.what) + ", threads " + std::to_string(threads);
            const EngineResult plain = runEngine(request(run, threads), nullptr);
            EXPECT_EQ(plain.resumes > 0, std::string(run.what) == "resumed") << what;
            int interrupted = 0;
            bool finished = false;
            for (int a = 1, b = 2; !finished; b = a + b, a = b - a) {
                CountingMonitor m(a);
                try {
                    const EngineResult e = runEngine(request(run, threads), &m.monitor);
                    finished = true;
                    EXPECT_LT(m.calls, a) << what;
                    expectSame(e, plain, what + ", finished before the interrupt");
                } catch (const Interrupted&) {
                    ++interrupted;
                    EXPECT_EQ(m.calls, a) << what;
                }
                EXPECT_FALSE(m.foreign) << what << ": asked on a worker thread";
                ASSERT_LT(a, 100000000) << what << ": never finished";
            }
            EXPECT_GE(interrupted, 3) << what;
        }
    }
}

// A monitor that never says stop leaves every result as it is.
TEST(EngineInterrupt, PollingChangesNoResult) {
    for (const Workload& run : runs()) {
        for (const int threads : {1, 7}) {
            CountingMonitor m(0);
            expectSame(runEngine(request(run, threads), &m.monitor),
                       runEngine(request(run, threads), nullptr),
                       std::string(run.what) + ", threads " + std::to_string(threads));
            EXPECT_GT(m.calls, 0);
        }
    }
}

// One "start:" line, then one "iteration i:" line per iteration with i
// counting on over resumed searches; the swaps and costs they show are the
// result's.
void expectTrace(const std::vector<std::string>& lines, const EngineResult& e, int k,
                 const std::string& what) {
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(1 + e.iterations)) << what;
    int medoids = -1;
    double startCost = -1.0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "start: %d medoids, cost %lf,", &medoids, &startCost), 2)
        << what << ": " << lines[0];
    EXPECT_EQ(medoids, k) << what;
    char expected[64];
    std::snprintf(expected, sizeof expected, "cost %.10g,", e.initialCost);
    EXPECT_NE(lines[0].find(expected), std::string::npos) << what << ": " << lines[0];
    int swaps = 0;
    for (int i = 1; i <= e.iterations; ++i) {
        int number = -1;
        int made = -1;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "iteration %d: %d swap", &number, &made), 2)
            << what << ": " << lines[i];
        EXPECT_EQ(number, i) << what;
        EXPECT_NE(lines[i].find(made == 1 ? " 1 swap," : " swaps,"), std::string::npos) << lines[i];
        swaps += made;
    }
    EXPECT_EQ(swaps, e.swaps) << what;
    if (e.iterations > 0) {
        std::snprintf(expected, sizeof expected, "cost %.10g,", e.cost);
        EXPECT_NE(lines.back().find(expected), std::string::npos) << what << ": " << lines.back();
    }
}

TEST(EngineTrace, OneStartLineAndOneLinePerIteration) {
    bool resumed = false;
    for (const Workload& run : runs()) {
        for (const int threads : {1, 4}) {
            for (const bool doSwap : {true, false}) {
                const std::string what = std::string(run.what) + ", threads " + std::to_string(threads) +
                                         (doSwap ? "" : ", no swaps");
                std::vector<std::string> lines;
                std::atomic<bool> foreign{false};
                const std::thread::id caller = std::this_thread::get_id();
                RunMonitor monitor(nullptr, [&](const std::string& line) {
                    foreign = foreign || std::this_thread::get_id() != caller;
                    lines.push_back(line);
                });
                EngineRequest r = request(run, threads);
                r.doSwap = doSwap;
                const EngineResult e = runEngine(r, &monitor);
                EXPECT_FALSE(foreign) << what << ": traced on a worker thread";
                expectTrace(lines, e, run.k, what);
                if (!doSwap) {
                    EXPECT_EQ(lines.size(), 1u) << what;
                }
                resumed = resumed || e.resumes > 0;
                expectSame(e, runEngine(r, nullptr), what + ", traced");
            }
        }
    }
    EXPECT_TRUE(resumed);
}

}  // namespace
