# One call of one contender in a fresh R process, for bench/run.R: prints
# "<growth of the resident set during the call, kB> <resident before> <high-water mark>".
# Usage: Rscript bench/child.R FILE.rds CONTENDER K
args <- commandArgs(TRUE)
suppressPackageStartupMessages({
  library(tavlin)
  library(cluster)
})
input <- readRDS(args[1])
d <- input$d
n <- input$n
k <- as.integer(args[3])
status <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
call <- switch(args[2],
  "tavlin BUILD" = function() fastpam(d, k, init = "BUILD", keep.diss = FALSE),
  "tavlin LAB" = function() fastpam(d, k, init = "LAB", seed = 1L, keep.diss = FALSE),
  "pam f_5" = function() cluster::pam(d, k, diss = TRUE, variant = "f_5"),
  "pam faster" = function() { set.seed(1); cluster::pam(d, k, diss = TRUE, variant = "faster") },
  "pam original" = function() cluster::pam(d, k, diss = TRUE, variant = "original"),
  stop("unknown contender ", args[2]))
invisible(gc())
before <- status("VmRSS")
# Writing 5 resets the high-water mark to the current resident size.
reset <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
if (!reset) before <- status("VmHWM")
res <- call()
peak <- status("VmHWM")
cat(peak - before, before, peak, "\n")
