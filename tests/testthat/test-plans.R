# fastclara() on the future plans: progress through progressr, interrupts on
# multi-process plans, mirai daemons (the Slurm plan is test-slurm.R's).

test_that("progress reaches progressr once per sample on every plan, and only when asked", {
  skip_if_not_installed("progressr")
  skip_on_cran()
  x <- plan_blobs(600, 2)
  # Rscript leaves progressr's reporting off (it is on where R is interactive).
  withr::local_options(progressr.enable = TRUE)
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  updates <- function(expr) {
    steps <- 0
    withCallingHandlers(expr, progression = function(p) {
      if (identical(p$type, "update")) steps <<- steps + p$amount
    })
    steps
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(updates(fastclara(x, 3, samples = 3, sampsize = 100, seed = 1)), 3)
  # Nothing shows without a handler; with_progress() shows the samples.
  expect_silent(fastclara(x, 3, samples = 3, sampsize = 100, seed = 1))
  shown <- capture.output(progressr::with_progress(
    fastclara(x, 3, samples = 3, sampsize = 100, seed = 1),
    handlers = progressr::handler_txtprogressbar(file = stdout(), style = 3)))
  expect_match(paste(shown, collapse = ""), "33%.*67%.*100%")
  # From background sessions too, chunks of two samples and one.
  future::plan(future::multisession, workers = 2)
  expect_identical(updates(fastclara(x, 3, samples = 3, sampsize = 100, seed = 1)), 3)
})

test_that("after an interrupt on plan(multisession), the next call works", {
  # Before, 5 of 8 such calls failed ("Unexpected result ... != 'FutureResult'")
  # or waited on a socket with the future.apply of Debian 12.
  expect_next_call_works("plan(multisession, workers = 2)")
})

test_that("under mirai daemons the fit is that of plan(sequential), also after an interrupt", {
  skip_on_cran()
  skip_if_not_installed("future.mirai")
  x <- plan_blobs(3000, 4)
  ref <- fastclara(x, 3, samples = 4, sampsize = 300, seed = 11)
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  mirai::daemons(2)
  withr::defer(mirai::daemons(0))
  old <- future::plan(future.mirai::mirai_cluster)
  withr::defer(future::plan(old))
  expect_same_fit(fastclara(x, 3, samples = 4, sampsize = 300, seed = 11), ref)
  expect_next_call_works(c("mirai::daemons(2)", "plan(future.mirai::mirai_cluster)"))
})
