# fastclara() with its samples as jobs of a one-node Slurm, through
# future.batchtools (helper-slurm.R starts the cluster; the Slurm suite of
# the test command runs these).

test_that("under batchtools_slurm the fit is that of plan(sequential)", {
  x <- plan_blobs(3000, 4)
  df <- data.frame(a = x[, 1], b = factor(x[, 2] > 3), c = ordered(round(x[, 1] + x[, 2])))
  ref <- fastclara(x, 3, samples = 4, sampsize = 300, seed = 11)
  gower <- fastclara(df, 3, samples = 3, sampsize = 200, seed = 5)
  local_slurm_plan(workers = 2)
  # Two jobs of two samples; then two of two and one, with Gower's
  # dissimilarity of a data frame (the ranges and levels of all the data).
  expect_same_fit(fastclara(x, 3, samples = 4, sampsize = 300, seed = 11), ref)
  expect_same_fit(fastclara(df, 3, samples = 3, sampsize = 200, seed = 5), gower)
})

test_that("a job cancelled mid-run is a clear error, and the next call works", {
  x <- plan_blobs(2e5, 7)
  small <- x[1:2000, ]
  ref <- fastclara(small, 3, samples = 2, sampsize = 200, seed = 1)
  cl <- local_slurm_plan(workers = 2)
  # Once a job has run for a second, scancel cancels it.
  system(sprintf(paste(
    "(for i in $(seq 600); do j=$(SLURM_CONF=%s squeue -h -t R -o %%i | head -n 1);",
    "if [ -n \"$j\" ]; then sleep 1; SLURM_CONF=%s scancel $j; break; fi; sleep 0.1; done)",
    ">/dev/null 2>&1 &"), cl$conf, cl$conf))
  err <- tryCatch(fastclara(x, 20, samples = 2, sampsize = 6000, seed = 3), error = identity)
  expect_s3_class(err, "tavlin_error")
  expect_match(conditionMessage(err), "plan \\(batchtools_slurm\\) failed.*CANCELLED")
  expect_same_fit(fastclara(small, 3, samples = 2, sampsize = 200, seed = 1), ref)
})

test_that("after an interrupt under batchtools_slurm, the next call works", {
  cl <- local_slurm_plan(workers = 2)
  template <- system.file("templates", "slurm.tmpl", package = "tavlin")
  # The child inherits SLURM_CONF and R_LIBS.
  expect_next_call_works(c(
    sprintf("options(future.cache.path = '%s')", file.path(cl$dir, "jobs")),
    sprintf("plan(future.batchtools::batchtools_slurm, template = '%s', workers = 2)", template)))
})
