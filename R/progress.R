# Progress of long fits through progressr: nothing is shown unless the user
# enabled handlers (progressr::with_progress(), progressr::handlers(global =
# TRUE)), and a fit that should take no more than a few seconds signals
# nothing at all.

# The number of objects from which a fit reports its progress: a swap pass
# reads n(n-1)/2 dissimilarities, a fraction of a second below it. The
# option is there for the tests.
progress_from <- function() getOption("tavlin.progress_from", 20000)

# A progressr progressor of `steps` steps, finished when the caller returns,
# or NULL when progressr is absent or `n` objects take too short a time.
fit_progressor <- function(steps, n, envir = parent.frame()) {
  if (n < progress_from() || !requireNamespace("progressr", quietly = TRUE)) {
    return(NULL)
  }
  progressr::progressor(steps = steps, envir = envir)
}

# Reports a phase: a message (amount 0) or a step done (amount 1).
report_progress <- function(progress, message = NULL, amount = 0) {
  if (!is.null(progress)) {
    progress(message = message, amount = amount)
  }
}

# The engine's `trace`: TRUE or FALSE, or with a progressor a function that
# the engine calls with each trace line (the start and every swap pass) on
# R's main thread, which prints it when tracing and reports it as progress.
engine_trace <- function(trace, progress, prefix = "") {
  if (is.null(progress)) {
    return(trace)
  }
  function(line) {
    if (trace) {
      cat(line, "\n", sep = "")
      utils::flush.console()
    }
    progress(message = paste0(prefix, line), amount = 0)
  }
}
