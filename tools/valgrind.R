# Runs the engine-level testthat files against the installed package; meant
# to run under valgrind (suite_valgrind in tools/run-tests.sh), where the
# memcheck log, not this script, decides. Writes "passed failed" (in tests)
# to the file given once every file has run, so a missing file means the run
# did not reach its end.
counts_file <- commandArgs(trailingOnly = TRUE)[[1]]
files <- file.path("tests", "testthat", c("test-engine.R", "test-boundary.R"))
results <- lapply(files, function(f) {
  as.data.frame(testthat::test_file(f, package = "tavlin", load_package = "installed",
                                    reporter = testthat::SummaryReporter$new(show_praise = FALSE),
                                    stop_on_failure = FALSE))
})
df <- do.call(rbind, results)
bad <- df$failed > 0 | df$error
writeLines(paste(sum(!bad & !df$skipped), sum(bad)), counts_file)
