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

# The lines of an R script that fits small data under plan(sequential), sets
# a plan (`setup`, lines of R), warms its workers with one call, and then,
# for each of `delays`, signals itself SIGINT that many seconds into a
# fastclara() call whose samples take seconds and calls fastclara() on the
# small data again. It reports, one line each on the standard error (not
# buffered, so that a child killed while it hangs has said what it did):
#   "reference: <cost>"                     the sequential fit's cost;
#   "interrupted: <delay> <how> <seconds>"  the outcome of the interrupted
#                                           call ("interrupt", "finished" or
#                                           "error ..."), and the seconds
#                                           from the signal to its end;
#   "next: <delay> <cost|error ...> <seconds>" the next call.
# Whoever runs it ends it after a time limit (a next call can wait on a
# socket for good).
interrupt_script <- function(setup, delays = 0.3) {
  c(sprintf("delays <- c(%s)", paste(delays, collapse = ", ")),
    deparse(body(interrupt_child_head)), setup, deparse(body(interrupt_child_loop)))
}

interrupt_child_head <- function() {
  say <- function(...) cat(..., "\n", file = stderr())
  suppressPackageStartupMessages({
    library(tavlin)
    library(future)
  })
  set.seed(1)
  x <- matrix(runif(4e5), ncol = 2)
  small <- x[1:3000, ]
  fit_small <- function() fastclara(small, 3, samples = 2, sampsize = 200, seed = 1)
  say("reference:", format(fit_small()$cost, digits = 17))
}

interrupt_child_loop <- function() {
  invisible(fit_small())
  one_line <- function(e) paste(class(e)[1], gsub("\\s+", " ", conditionMessage(e)))
  for (delay in delays) {
    system(sprintf("(sleep %g; kill -INT %d) >/dev/null 2>&1 &", delay, Sys.getpid()))
    start <- Sys.time()
    how <- tryCatch({
      fastclara(x, 20, samples = 4, sampsize = 6000, seed = 2)
      "finished"
    }, interrupt = function(e) "interrupt", error = function(e) paste("error", one_line(e)))
    say("interrupted:", delay, how, round(as.numeric(Sys.time() - start, units = "secs") - delay, 3))
    start <- Sys.time()
    res <- tryCatch(format(fit_small()$cost, digits = 17),
                    error = function(e) paste("error", one_line(e)))
    say("next:", delay, res, round(as.numeric(Sys.time() - start, units = "secs"), 3))
  }
}

# The outcome lines of interrupt_script()'s output as a data frame: delay,
# what the interrupted call did and when, what the next call gave and when.
interrupt_outcomes <- function(out) {
  hit <- regmatches(out, regexec("^interrupted: ([0-9.]+) (.*) (-?[0-9.]+|NA) *$", out))
  hit <- do.call(rbind, hit[lengths(hit) == 4L])
  nxt <- regmatches(out, regexec("^next: ([0-9.]+) (.*) (-?[0-9.]+|NA) *$", out))
  nxt <- do.call(rbind, nxt[lengths(nxt) == 4L])
  delays <- if (is.null(hit)) character() else hit[, 2]
  data.frame(
    delay = as.numeric(delays),
    outcome = if (is.null(hit)) character() else hit[, 3],
    caught = if (is.null(hit)) numeric() else as.numeric(hit[, 4]),
    next_call = if (is.null(nxt)) rep(NA_character_, length(delays)) else nxt[match(delays, nxt[, 2]), 3],
    next_seconds = if (is.null(nxt)) rep(NA_real_, length(delays)) else as.numeric(nxt[match(delays, nxt[, 2]), 4]),
    stringsAsFactors = FALSE)
}

# Runs interrupt_script() in a child R process (helper-child.R): every
# interrupted call ends as an interrupt, and every next call gives the
# sequential fit's cost.
expect_next_call_works <- function(setup, delays = c(0.15, 0.3, 0.45)) {
  out <- run_child_script(interrupt_script(setup, delays))
  label <- paste(out, collapse = "\n")
  reference <- sub("^reference: ([^ ]+) *$", "\\1", grep("^reference:", out, value = TRUE))
  got <- interrupt_outcomes(out)
  testthat::expect_identical(got$delay, delays, label = label)
  testthat::expect_identical(got$outcome, rep("interrupt", length(delays)), label = label)
  testthat::expect_identical(got$next_call, rep(reference, length(delays)), label = label)
}
