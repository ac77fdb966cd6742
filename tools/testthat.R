# Runs the testthat suite against the installed package and writes
# "passed failed" (counted in tests, not expectations) to the file given;
# a second argument, a regular expression, keeps the files whose names
# (without "test-" and ".R") match it.
args <- commandArgs(trailingOnly = TRUE)
counts_file <- args[[1]]
filter <- if (length(args) >= 2L) args[[2]] else NULL
# This is not CRAN: the tests that CRAN skips (the large and the child-process
# ones) run here too, unless NOT_CRAN says otherwise.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
res <- testthat::test_dir(
  "tests/testthat",
  package = "tavlin",
  load_package = "installed",
  filter = filter,
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
df <- as.data.frame(res)
bad <- df$failed > 0 | df$error
passed <- sum(!bad & !df$skipped)
failed <- sum(bad)
writeLines(paste(passed, failed), counts_file)
quit(status = if (failed > 0) 1 else 0)
