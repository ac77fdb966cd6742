# One fastclara(df, 10) in a fresh R process, for bench/gower.R: prints
# "<seconds> <growth of the resident set during the call, kB>".
# Usage: Rscript bench/gower-child.R FILE.rds
args <- commandArgs(TRUE)
suppressPackageStartupMessages(library(tavlin))
x <- readRDS(args[1])
status <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
# Everything the call needs from R's side is loaded before the measurement.
invisible(suppressWarnings(fastclara(x[1:200, ], 2L, samples = 1L, seed = 1L)))
invisible(gc())
before <- status("VmRSS")
# Writing 5 resets the high-water mark to the current resident size.
reset <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
if (!reset) before <- status("VmHWM")
seconds <- system.time(fit <- suppressWarnings(fastclara(x, 10L, seed = 1L)))[["elapsed"]]
peak <- status("VmHWM")
cat(seconds, peak - before, "\n")
