#ifndef TAVLIN_RUNMONITOR_H
#define TAVLIN_RUNMONITOR_H

#include <chrono>
#include <exception>
#include <functional>
#include <string>

// Thrown on the calling thread when the caller asked a run to stop. Every
// buffer of the run is owned by an object on the stack, so unwinding frees
// all of it.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// How a long run talks to its caller without knowing who that is: an
// interrupt test, asked at most every `interval` of work, and a sink for
// trace lines. Both callbacks run on the thread that created the monitor
// (the caller's); the worker threads never call them.
class RunMonitor {
public:
    using InterruptTest = std::function<bool()>;
    using TraceSink = std::function<void(const std::string&)>;

    RunMonitor(InterruptTest interrupted, TraceSink trace,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20));

    // Asks the interrupt test when `interval` has passed since it last
    // did; throws Interrupted when it says so.
    void poll();
    // How long until poll() asks the interrupt test again (zero when due).
    std::chrono::nanoseconds untilNextCheck() const;
    // Asks the interrupt test now; whether the run should stop.
    bool stopRequested();

    bool tracing() const { return static_cast<bool>(trace_); }
    void trace(const std::string& line) const;
    // Seconds since the monitor was created.
    double elapsed() const;

private:
    using Clock = std::chrono::steady_clock;
    InterruptTest interrupted_;
    TraceSink trace_;
    std::chrono::milliseconds interval_;
    Clock::time_point start_;
    Clock::time_point lastCheck_;
    bool stop_ = false;
};

#endif
