# One fastpam() fit of bench/store.R in a fresh R process: prints
# "<seconds> <cost> <iterations> <growth of the resident set, MB>".
# Usage: Rscript bench/store-child.R N STORE INIT THREADS
args <- commandArgs(TRUE)
suppressPackageStartupMessages(library(tavlin))
n <- as.integer(args[1])
store <- args[2]
init <- args[3]
threads <- as.integer(args[4])
# A 10-dimensional mixture of 10 Gaussians, reproducible from n.
set.seed(n)
centres <- matrix(rnorm(10 * 10, sd = 4), 10)
x <- centres[sample(10, n, TRUE), ] + matrix(rnorm(n * 10), n)
status <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
invisible(gc())
before <- status("VmRSS")
# Writing 5 resets the high-water mark to the current resident size.
reset <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
if (!reset) before <- status("VmHWM")
seconds <- system.time(
  fit <- fastpam(x, 10, init = init, seed = 1, store = store, threads = threads,
                 keep.diss = FALSE, keep.data = FALSE, collapse = FALSE)
)[["elapsed"]]
peak <- status("VmHWM")
cat(sprintf("%.3f %.10g %d %.1f\n", seconds, fit$cost, fit$iterations, (peak - before) / 1024))
