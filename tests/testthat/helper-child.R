# Runs `lines` as an R script in a fresh Rscript process that loads tavlin
# from where it is installed, and returns what the script printed. For the
# tests whose script signals its own process, which would stop the test run
# itself; skipped where such a child cannot be started or signalled.
run_child_script <- function(lines) {
  skip_on_cran()
  skip_on_os("windows")
  rscript <- file.path(R.home("bin"), "Rscript")
  skip_if_not(file.exists(rscript), "Rscript is missing")
  skip_if_not(nzchar(Sys.which("kill")) && nzchar(Sys.which("sleep")), "kill or sleep is missing")
  installed <- system.file(package = "tavlin")
  skip_if_not(file.exists(file.path(installed, "Meta", "package.rds")), "tavlin is not installed")
  script <- withr::local_tempfile(fileext = ".R")
  writeLines(lines, script)
  libs <- c(dirname(installed), .libPaths())
  suppressWarnings(system2(
    rscript, c("--vanilla", shQuote(script)), stdout = TRUE, stderr = TRUE, timeout = 300,
    env = paste0("R_LIBS=", shQuote(paste(libs, collapse = .Platform$path.sep)))))
}
