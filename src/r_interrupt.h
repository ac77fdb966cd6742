#ifndef TAVLIN_R_INTERRUPT_H
#define TAVLIN_R_INTERRUPT_H

// R's interrupt flag as the glue's RunMonitor asks it, on R's main thread.

#define R_NO_REMAP
#include <Rinternals.h>
#include <R_ext/Utils.h>

namespace tavlin_r {

inline void checkInterruptHere(void*) { R_CheckUserInterrupt(); }

// Whether the user asked R to stop: R_CheckUserInterrupt() would jump out of
// the C++ frames, so it runs inside R_ToplevelExec(), which reports the jump.
inline bool interruptPending() { return R_ToplevelExec(checkInterruptHere, nullptr) == FALSE; }

}  // namespace tavlin_r

#endif
