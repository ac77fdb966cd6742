# What the tests of fastclara() on the future plans share: a fixture, the
# comparison with plan(sequential)'s fit, and a child R process that is
# interrupted during fastclara() on a plan and then calls it again. The
# benchmarks source this file too (base R only, testthat for the
# expectation).

# Three groups in the plane.
plan_blobs <- function(n, seed = 1) {
  set.seed(seed)
  centres <- rbind(c(0, 0), c(6, 0), c(0, 6))
  centres[sample.int(3L, n, replace = TRUE), ] + matrix(rnorm(2 * n), ncol = 2)
}

# Every component of `fit` identical to that of `ref`, but the threads (1 per
# worker away from the calling session).
expect_same_fit <- function(fit, ref) {
  testthat::expect_s3_class(fit, "fastclara")
  testthat::expect_identical(names(fit), names(ref))
  for (name in setdiff(names(ref), "threads")) {
    testthat::expect_identical(fit[[name]], ref[[name]], label = sprintf("fit$%s", name))
  }
}

# The lines of an R script that sets a plan (`setup`, lines of R), warms its
# workers with one call, signals itself SIGINT `delay` seconds into a
# fastclara() call whose samples take seconds, and then calls fastclara()
# again under the same plan. It reports, one line each on the standard
# error (which is not buffered, so that a child killed while it hangs has
# said what it did):
#   "interrupted: <how> <seconds>" the outcome of the interrupted call, and
#                                  the seconds from the signal to its end;
#   "next: <ok|error ...> <seconds> <cost>" the next call.
interrupt_script <- function(setup, delay = 0.3) {
  c(
    "say <- function(...) cat(..., '\\n', file = stderr())",
    "suppressPackageStartupMessages({library(tavlin); library(future)})",
    "set.seed(1)",
    "x <- matrix(runif(4e5), ncol = 2)",
    "small <- x[1:3000, ]",
    setup,
    "invisible(fastclara(small, 3, samples = 2, sampsize = 200, seed = 1))",
    sprintf("delay <- %g", delay),
    "system(sprintf('(sleep %g; kill -INT %d) >/dev/null 2>&1 &', delay, Sys.getpid()))",
    "start <- Sys.time()",
    "how <- tryCatch({",
    "  fastclara(x, 20, samples = 4, sampsize = 6000, seed = 2)",
    "  'finished'",
    "}, interrupt = function(e) 'interrupt',",
    "   error = function(e) paste('error', class(e)[1], gsub('\\\\s+', ' ', conditionMessage(e))))",
    "say('interrupted:', how, round(as.numeric(Sys.time() - start, units = 'secs') - delay, 3))",
    "start <- Sys.time()",
    "res <- tryCatch({f <- fastclara(small, 3, samples = 2, sampsize = 200, seed = 1); 'ok'},",
    "  error = function(e) paste('error', gsub('\\\\s+', ' ', conditionMessage(e))))",
    "say('next:', res, round(as.numeric(Sys.time() - start, units = 'secs'), 3),",
    "    if (res == 'ok') format(f$cost, digits = 15) else NA)"
  )
}
