/*
 * Limits how often a run asks its caller whether to stop, and passes on trace lines. poll() is the
 * cheap call for work loops: it goes through stopRequested(), which restarts the interval, and
 * turns a stop into an exception.
 */
#include "RunMonitor.h"

#include <utility>

RunMonitor::RunMonitor(InterruptTest interrupted, TraceSink trace,
                       std::chrono::milliseconds interval)
    : interrupted_(std::move(interrupted)),
      trace_(std::move(trace)),
      interval_(interval),
      start_(Clock::now()),
      lastCheck_(start_) {}

bool RunMonitor::stopRequested() {
    lastCheck_ = Clock::now();
    // Once a stop is seen it is kept, and the test is not asked again.
    if (!stop_ && interrupted_) {
        stop_ = interrupted_();
    }
    return stop_;
}

void RunMonitor::poll() {
    // After a stop every further poll throws, without waiting for the interval.
    if (stop_ || Clock::now() - lastCheck_ >= interval_) {
        if (stopRequested()) {
            throw Interrupted();
        }
    }
}

std::chrono::nanoseconds RunMonitor::untilNextCheck() const {
    const auto left = interval_ - (Clock::now() - lastCheck_);
    return left > Clock::duration::zero() ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                                          : std::chrono::nanoseconds::zero();
}

void RunMonitor::trace(const std::string& line) const {
    if (trace_) {
        trace_(line);
    }
}

double RunMonitor::elapsed() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}
