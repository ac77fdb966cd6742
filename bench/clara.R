#!/usr/bin/env Rscript
# fastclara() against cluster::clara() on 10-dimensional Gaussian mixtures.
#
#   R_LIBS=<library with tavlin> Rscript bench/clara.R [defaults] [compare] [workers] [full]
#
# defaults: cost and time of fastclara() over samples x sampsize at n = 10^5,
#   which chose its defaults;
# compare:  n = 10^5, 10^6 (and BENCH_CLARA_BIG, e.g. 10^7), k = 10 and 50:
#   clara() with its defaults and with samples = 50, sampsize = 1000 (left
#   out where it would take over 10 minutes), fastclara() with its
#   defaults; time, total cost over all objects, peak memory (a fresh R
#   process per run);
# workers:  20 samples at n = 10^6 sequentially and on 4 and all
#   multisession workers;
# full:     n = 20000, fastclara()'s cost against fastpam() on the full data.
# Writes bench/clara.md.
suppressPackageStartupMessages({
  library(tavlin)
  library(cluster)
})
parts <- commandArgs(TRUE)
if (!length(parts)) parts <- c("defaults", "compare", "workers", "full")
out_dir <- Sys.getenv("BENCH_OUT", "bench")
cores <- parallel::detectCores()
script <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) == 1) normalizePath(f) else "bench/clara.R"
})

mixture <- function(n, seed, centres = 20L, width = 10) {
  set.seed(seed)
  mu <- matrix(runif(centres * 10, 0, width), nrow = centres)
  group <- sample.int(centres, n, replace = TRUE)
  x <- matrix(rnorm(n * 10), nrow = n)
  for (j in 1:10) x[, j] <- x[, j] + mu[group, j]
  x
}
total_cost <- function(x, medoids) {
  # every object's distance to its nearest medoid, in blocks
  sum(tavlin:::native_nearest(medoids, x, "euclidean", NULL, tavlin:::default_threads())$distance)
}

# One run in a fresh process: prints "seconds cost peak_MB data_MB".
if (nzchar(Sys.getenv("TAVLIN_CLARA_CHILD"))) {
  a <- strsplit(Sys.getenv("TAVLIN_CLARA_CHILD"), ",")[[1]]
  n <- as.integer(a[2]); k <- as.integer(a[3])
  x <- mixture(n, n)
  invisible(gc())
  status <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  cat("5", file = "/proc/self/clear_refs")
  t <- system.time(med <- switch(a[1],
    clara = clara(x, k, samples = 5, sampsize = min(n, 40 + 2 * k), medoids.x = TRUE, keep.data = FALSE, rngR = TRUE)$medoids,
    clara50 = clara(x, k, samples = 50, sampsize = 1000, medoids.x = TRUE, keep.data = FALSE, rngR = TRUE)$medoids,
    fastclara = fastclara(x, k, seed = 1, keep.data = FALSE)$medoids))[["elapsed"]]
  peak <- status("VmHWM")
  cat(t, total_cost(x, med), peak, object.size(x) / 2^20, "\n")
  quit(save = "no")
}
child <- function(kind, n, k) {
  out <- system2("Rscript", script, stdout = TRUE,
                 env = c(sprintf("TAVLIN_CLARA_CHILD=%s,%d,%d", kind, n, k),
                         sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":"))))
  as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
}

md <- c("# fastclara() against cluster::clara()", "",
        sprintf("Made by `Rscript bench/clara.R` on %s (%d cores; %s; cluster %s), %s; load average at the start %s.",
                Sys.info()[["nodename"]], cores, R.version.string,
                as.character(utils::packageVersion("cluster")), format(Sys.time(), "%Y-%m-%d %H:%M"),
                strsplit(readLines("/proc/loadavg"), " ")[[1]][1]),
        "", "Data: 20 Gaussian clusters (unit spread, centres uniform in [0, 10]^10) in 10 dimensions.", "")

if ("defaults" %in% parts) {
  n <- 100000L
  x <- mixture(n, n)
  md <- c(md, "## Choosing the defaults (n = 10^5)", "",
          "| k | samples | sampsize | seconds | total cost |", "|---:|---:|---:|---:|---:|")
  for (k in c(10L, 50L)) for (samples in c(5L, 10L, 20L)) for (sampsize in unique(c(80L + 4L * k, 500L, 1000L, 2000L))) {
    t <- system.time(f <- fastclara(x, k, samples = samples, sampsize = sampsize, seed = 1, keep.data = FALSE))[["elapsed"]]
    md <- c(md, sprintf("| %d | %d | %d | %.2f | %.1f |", k, samples, sampsize, t, f$cost))
  }
  rm(x); invisible(gc())
  md <- c(md, "")
}

if ("compare" %in% parts) {
  sizes <- c(1e5, 1e6)
  big <- Sys.getenv("BENCH_CLARA_BIG")
  if (nzchar(big)) sizes <- c(sizes, as.numeric(big))
  md <- c(md, "## Against clara()", "",
          "One run each in a fresh R process; peak: the high-water mark of the resident set during the call, against the data's size.", "",
          "| n | k | contender | seconds | total cost | peak MB | data MB |", "|---:|---:|---|---:|---:|---:|---:|")
  for (n in sizes) for (k in c(10L, 50L)) {
    kinds <- c("clara", "fastclara")
    # clara with 50 samples of 1000 runs pam on 1000 objects 50 times: at
    # k = 50 that takes several minutes, and its assignments grow with n.
    if (n <= 1e6) kinds <- c(kinds, "clara50")
    for (kind in kinds) {
      v <- child(kind, as.integer(n), k)
      label <- switch(kind, clara = "clara (defaults)", clara50 = "clara (50 x 1000)",
                      fastclara = "fastclara (defaults)")
      md <- c(md, sprintf("| %s | %d | %s | %.2f | %.1f | %.0f | %.0f |", format(n, scientific = FALSE),
                          k, label, v[1], v[2], v[3], v[4]))
      cat(n, k, kind, v, "\n")
    }
  }
  md <- c(md, "")
}

if ("workers" %in% parts) {
  n <- 1000000L
  x <- mixture(n, n)
  md <- c(md, "## Spread over future workers (n = 10^6, k = 10, 20 samples)", "",
          "Each sample on one thread, except in the second row.", "",
          "| plan | seconds | same result |", "|---|---:|---|")
  ref <- NULL
  runs <- list(list("sequential, 1 thread", 1L, 1L), list("sequential, all cores per sample", 1L, NULL),
               list("multisession, 4 workers", 4L, 1L),
               list(sprintf("multisession, %d workers", cores), cores, 1L))
  for (r in runs) {
    if (r[[2]] == 1L) future::plan(future::sequential) else future::plan(future::multisession, workers = r[[2]])
    t <- system.time(f <- fastclara(x, 10L, samples = 20L, seed = 1, keep.data = FALSE,
                                    threads = r[[3]]))[["elapsed"]]
    if (is.null(ref)) ref <- f
    md <- c(md, sprintf("| %s | %.2f | %s |", r[[1]], t,
                        if (identical(f$clustering, ref$clustering)) "yes" else "NO"))
  }
  future::plan(future::sequential)
  rm(x); invisible(gc())
  md <- c(md, "")
}

if ("full" %in% parts) {
  n <- 20000L
  x <- mixture(n, n)
  md <- c(md, "## Against fastpam() on the full data (n = 20000)", "",
          "| k | fastpam cost | fastclara cost | above fastpam |", "|---:|---:|---:|---:|")
  for (k in c(10L, 50L)) {
    p <- fastpam(x, k, seed = 1, keep.diss = FALSE, keep.data = FALSE)
    f <- fastclara(x, k, seed = 1, keep.data = FALSE)
    md <- c(md, sprintf("| %d | %.1f | %.1f | %.3f %% |", k, p$cost, f$cost, 100 * (f$cost / p$cost - 1)))
  }
  md <- c(md, "")
}

writeLines(md, file.path(out_dir, "clara.md"))
cat(md, sep = "\n")
