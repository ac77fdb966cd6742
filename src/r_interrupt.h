#ifndef TAVLIN_R_INTERRUPT_H
#define TAVLIN_R_INTERRUPT_H

// What R has to say about stopping a run, asked on R's main thread by the
// glue's RunMonitor, and raised again once the run's C++ frames are gone.

#include <Rcpp.h>

#include <csetjmp>
#include <functional>

namespace tavlin_r {

// R_CheckUserInterrupt() runs inside R_UnwindProtect(), so that whatever R
// raises there is caught before its jump would skip the C++ frames: the
// user's interrupt, but also the error of a limit from setTimeLimit(), which
// R signals from the same check. raise() continues that jump as R began it
// (END_RCPP resumes it once the run is unwound, with the token that
// R_UnwindProtect() filled), so an interrupt stays an
// interrupt and the time limit's error reaches tryCatch(error = ) as the
// error base R gives. One object per native call, on R's main thread.
class RStopCheck {
public:
    RStopCheck() : token_(R_MakeUnwindCont()) { R_PreserveObject(token_); }
    ~RStopCheck() {
        if (token_ != nullptr) {
            R_ReleaseObject(token_);
        }
    }
    RStopCheck(const RStopCheck&) = delete;
    RStopCheck& operator=(const RStopCheck&) = delete;

    // Whether R wants to stop; once it did, it is not asked again. R
    // would go on with its jump once the cleanup returns, so the cleanup
    // jumps back here instead, over R's frames only.
    bool operator()() {
        if (!jumped_) {
            JumpBack back;
            if (setjmp(back.buffer) == 0) {
                R_UnwindProtect(check, nullptr, leave, &back, token_);
            } else {
                jumped_ = true;
            }
        }
        return jumped_;
    }

    // The test for a RunMonitor; this object must outlive the monitor.
    std::function<bool()> test() {
        return [this] { return (*this)(); };
    }

    // Throws what makes the glue's END_RCPP go on with R's jump (which then
    // releases the token), or R's interrupt when R asked for nothing.
    [[noreturn]] void raise() {
        if (!jumped_) {
            throw Rcpp::internal::InterruptedException();
        }
        SEXP token = token_;
        token_ = nullptr;
        throw Rcpp::LongjumpException(token);
    }

private:
    static SEXP check(void*) {
        R_CheckUserInterrupt();
        return R_NilValue;
    }
    struct JumpBack {
        std::jmp_buf buffer;
    };
    static void leave(void* back, Rboolean jump) {
        if (jump) {
            std::longjmp(static_cast<JumpBack*>(back)->buffer, 1);
        }
    }

    SEXP token_;
    bool jumped_ = false;
};

}  // namespace tavlin_r

#endif
