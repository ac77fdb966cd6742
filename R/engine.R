# The native engines. Each checks only what keeps the native code safe;
# fastpam() checks the user's arguments.

# The reference engine: one clustering on a copy of a condensed distance
# vector, on one thread. Returns list(cost, medoids = 0-based object
# numbers, assignment = 1-based cluster numbers).
cpp_fastpam <- function(rdist, n, k, maxiter, init, fasttol, seed) {
  .Call(`_tavlin_cpp_fastpam`, rdist, n, k, maxiter, init, fasttol, seed)
}

# The engine for real runs: reads `rdist` (a double vector) in place, on
# `threads` threads, interruptible, optionally tracing. `medoids` is NULL or
# the 1-based starting medoids. Returns list(cost (carried), total
# (recomputed), initial, medoids (0-based), assignment (1-based),
# iterations, swaps, resumes, converged). `swap = "pam"` runs classic PAM's
# one best swap per pass instead of FastPAM's; `checked = TRUE` skips the
# check of the distances, for the later starts on the same ones. Errors in the arguments come back
# as "tavlin_error" conditions with `call`.
cpp_engine <- function(rdist, n, k, maxiter, init, fasttol, seed, medoids = NULL,
                       do_swap = TRUE, threads = 1L, trace = FALSE,
                       what = "The dissimilarities", call = sys.call(-1L), swap = "fastpam",
                       checked = FALSE) {
  tryCatch(
    .Call(`_tavlin_cpp_engine`, rdist, as.integer(n), as.integer(k), as.integer(maxiter),
          init, as.double(fasttol), as.integer(seed),
          if (is.null(medoids)) NULL else as.integer(medoids),
          do_swap, as.integer(threads), trace, what, swap, checked),
    "std::invalid_argument" = function(e) stop_arg(conditionMessage(e), call),
    "std::runtime_error" = function(e) stop_arg(conditionMessage(e), call)
  )
}

# A full dissimilarity matrix (double storage) as a plain vector in `dist`
# order, after checking its diagonal and its symmetry.
cpp_condense <- function(x, what, call) {
  tryCatch(.Call(`_tavlin_cpp_condense`, x, what),
           "std::invalid_argument" = function(e) stop_arg(conditionMessage(e), call))
}

# The number of cores this process may run on.
cpp_cores <- function() .Call(`_tavlin_cpp_cores`)
