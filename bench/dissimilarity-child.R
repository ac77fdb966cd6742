# One fastpam(x, k) on data in a fresh R process, for bench/dissimilarity.R:
# prints "<growth of the resident set during the call, kB> <resident before>
# <high-water mark>".
# Usage: Rscript bench/dissimilarity-child.R FILE.rds K
args <- commandArgs(TRUE)
suppressPackageStartupMessages(library(tavlin))
x <- readRDS(args[1])
k <- as.integer(args[2])
status <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
# Everything the call needs from R's side is loaded before the measurement.
invisible(fastpam(x[1:50, ], 2L, seed = 1L))
invisible(gc())
before <- status("VmRSS")
# Writing 5 resets the high-water mark to the current resident size.
reset <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
if (!reset) before <- status("VmHWM")
fit <- fastpam(x, k, seed = 1L)
peak <- status("VmHWM")
cat(peak - before, before, peak, "\n")
