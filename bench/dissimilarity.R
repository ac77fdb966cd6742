#!/usr/bin/env Rscript
# fastpam() on data, against R's own route there: the native dissimilarities
# against stats::dist(), fastpam(x, 10) end to end against dist() plus
# cluster::pam(variant = "faster"), summary() against cluster::silhouette(),
# and the peak memory of fastpam(x, 10) on data. See bench/README.md.
#
#   R_LIBS=<library with tavlin> Rscript bench/dissimilarity.R
#   BENCH_SIZES="2000 4000" BENCH_RUNS=1 Rscript bench/dissimilarity.R   # a dry run
#
# Writes bench/dissimilarity.csv (every timed run) and bench/dissimilarity.md;
# BENCH_OUT moves them elsewhere.

suppressPackageStartupMessages({
  library(tavlin)
  library(cluster)
})

out_dir <- Sys.getenv("BENCH_OUT", "bench")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
sizes <- c(5000L, 10000L, 20000L)
if (nzchar(Sys.getenv("BENCH_SIZES"))) {
  sizes <- as.integer(strsplit(Sys.getenv("BENCH_SIZES"), " ")[[1]])
}
runs <- as.integer(Sys.getenv("BENCH_RUNS", "3"))
d_cols <- 10L
k <- 10L
cores <- tavlin:::default_threads()
script_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) == 1) dirname(normalizePath(f)) else "bench"
})

# The data of bench/run.R: n points from 10 Gaussian clusters (unit spread)
# in 10 dimensions with centres uniform in [0, 20]^10 ("separated").
mixture <- function(n, width = 20, seed = n) {
  set.seed(seed)
  centres <- matrix(runif(100, 0, width), nrow = 10)
  group <- sample.int(10L, n, replace = TRUE)
  centres[group, ] + matrix(rnorm(n * d_cols), nrow = n)
}

timed <- function(f) {
  invisible(gc())
  t0 <- Sys.time()
  value <- f()
  list(seconds = as.numeric(difftime(Sys.time(), t0, units = "secs")), value = value)
}

# Peak memory of fastpam(x, 10) on data in a fresh R process: the growth of
# the resident set from just before the call to its high-water mark.
peak_memory <- function(rds) {
  if (!file.exists("/proc/self/status")) {
    return(NA_real_)
  }
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(file.path(script_dir, "dissimilarity-child.R")), shQuote(rds), k),
                 stdout = TRUE, stderr = FALSE)
  v <- suppressWarnings(as.numeric(strsplit(tail(out, 1), " ")[[1]]))
  if (length(v) != 3) NA_real_ else v[1] * 1024  # bytes
}

timings <- list()
rows <- list()
record <- function(n, task, contender, secs, note = "") {
  rows[[length(rows) + 1]] <<- data.frame(n = n, task = task, contender = contender,
                                          runs = length(secs), median_s = median(secs),
                                          note = note, stringsAsFactors = FALSE)
  timings[[length(timings) + 1]] <<- data.frame(n = n, task = task, contender = contender,
                                                run = seq_along(secs), seconds = secs)
  cat(sprintf("n = %5d  %-22s %-34s %8.3f s  %s\n", n, task, contender, median(secs), note))
}
load_line <- function() {
  if (file.exists("/proc/loadavg")) {
    paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
  } else {
    NA_character_
  }
}
loads <- character(0)

tmp <- tempfile("tavlin-bench-", fileext = ".rds")
for (n in sizes) {
  x <- mixture(n)
  loads <- c(loads, sprintf("n = %d: %s", n, load_line()))

  # ---- the dissimilarities -------------------------------------------------
  ref <- NULL
  secs <- numeric(0)
  for (r in seq_len(runs)) {
    t <- timed(function() stats::dist(x))
    secs <- c(secs, t$seconds)
    ref <- t$value
  }
  record(n, "dissimilarities", "stats::dist(x)", secs)
  for (threads in unique(c(1L, cores))) {
    secs <- numeric(0)
    same <- TRUE
    for (r in seq_len(runs)) {
      t <- timed(function() tavlin:::native_dist(x, "euclidean", NULL, threads, NULL, NULL))
      secs <- c(secs, t$seconds)
      same <- same && identical(c(t$value), c(ref))
      t <- NULL
    }
    record(n, "dissimilarities", sprintf("native, %d thread%s", threads,
                                         if (threads > 1) "s" else ""),
           secs, if (same) "identical to dist()" else "DIFFERS from dist()")
  }

  # ---- fastpam(x, 10) end to end against dist() + pam(faster) ------------------
  secs <- numeric(0)
  for (r in seq_len(runs)) {
    t <- timed(function() fastpam(x, k, seed = 1L, threads = cores))
    secs <- c(secs, t$seconds)
    fit <- t$value
  }
  record(n, "clustering", sprintf("fastpam(x, 10), %d threads", cores), secs,
         sprintf("cost %.4f", fit$cost))
  secs <- numeric(0)
  for (r in seq_len(runs)) {
    t <- timed(function() {
      set.seed(1)
      pam(stats::dist(x), k, diss = TRUE, variant = "faster")
    })
    secs <- c(secs, t$seconds)
    pam_cost <- t$value$objective[["swap"]] * n
    t <- NULL
  }
  record(n, "clustering", "dist(x) + pam(variant = \"faster\")", secs,
         sprintf("cost %.4f", pam_cost))

  # ---- summary() against cluster::silhouette() ---------------------------------
  secs <- numeric(0)
  for (r in seq_len(runs)) {
    t <- timed(function() summary(fit, threads = cores))
    secs <- c(secs, t$seconds)
    s <- t$value
  }
  record(n, "statistics", sprintf("summary(fit), %d threads (from data)", cores), secs)
  secs <- numeric(0)
  for (r in seq_len(runs)) {
    t <- timed(function() silhouette(fit$clustering, ref))
    secs <- c(secs, t$seconds)
    sil <- t$value
  }
  rel <- max(abs(s$widths - sil[, "sil_width"]) / pmax(abs(sil[, "sil_width"]), 1e-300))
  record(n, "statistics", "cluster::silhouette(clustering, d)", secs,
         sprintf("largest relative difference of the widths %.1e", rel))

  # ---- peak memory ---------------------------------------------------------------
  rm(ref, fit, s, sil)
  invisible(gc())
  saveRDS(x, tmp, compress = FALSE)
  peak <- peak_memory(tmp)
  pairs <- 8 * n * (n - 1) / 2
  rows[[length(rows) + 1]] <- data.frame(n = n, task = "peak memory",
                                         contender = sprintf("fastpam(x, 10), %d threads", cores),
                                         runs = 1L, median_s = NA_real_,
                                         note = sprintf("%.1f MB = %.3f x n(n-1)/2 doubles",
                                                        peak / 2^20, peak / pairs),
                                         stringsAsFactors = FALSE)
  cat(sprintf("n = %5d  peak memory %.1f MB = %.3f x n(n-1)/2 doubles\n", n, peak / 2^20,
              peak / pairs))
}
unlink(tmp)

table <- do.call(rbind, rows)
utils::write.csv(do.call(rbind, timings), file.path(out_dir, "dissimilarity.csv"),
                 row.names = FALSE)
cpu <- tryCatch(sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
                error = function(e) NA)
lines <- c(
  "# fastpam() on data",
  "",
  sprintf("Date: %s. Machine: %d cores (%s), %s; cluster %s, tavlin %s.",
          format(Sys.time(), "%Y-%m-%d %H:%M %Z"), parallel::detectCores(), cpu,
          R.version.string, utils::packageVersion("cluster"), utils::packageVersion("tavlin")),
  sprintf("Command: `Rscript bench/dissimilarity.R` (%d timed run%s per row, median shown; all cores = %d threads).",
          runs, if (runs > 1) "s" else "", cores),
  sprintf("Load average (1, 5, 15 min) when each size started: %s.", paste(loads, collapse = "; ")),
  "",
  paste("Data: the `separated` mixture of bench/run.R (10 Gaussian clusters in 10",
        "dimensions), k = 10, LAB with seed 1. `native` is the routine behind fastpam()",
        "on data (`tavlin:::native_dist()`), each run checked against stats::dist() with",
        "identical(). The clustering rows time the whole call from the data matrix.",
        "`peak memory` is the growth of the resident set during one `fastpam(x, 10)`",
        "(without keep.diss) in a fresh Rscript, from just before the call to its high-water",
        "mark (VmHWM, reset before the call), divided by the bytes of n(n-1)/2 doubles."),
  "",
  "| n | task | contender | runs | median s | note |",
  "|---:|---|---|---:|---:|---|",
  sprintf("| %d | %s | %s | %d | %s | %s |", table$n, table$task, table$contender, table$runs,
          ifelse(is.na(table$median_s), "-", sprintf("%.3f", table$median_s)), table$note)
)
# The targets at the largest size: fastpam(x, 10) on data within the time of
# dist(x) alone, its peak memory growth within 1.1 times the distances, and
# summary() within 2 s.
top <- max(table$n)
at <- function(task, pattern) {
  table[table$n == top & table$task == task & grepl(pattern, table$contender, fixed = TRUE), ]
}
fit_s <- at("clustering", "fastpam(x, 10)")$median_s
dist_s <- at("dissimilarities", "stats::dist(x)")$median_s
summary_s <- at("statistics", "summary(fit)")$median_s
memory <- as.numeric(sub(".*= ([0-9.]+) x.*", "\\1", at("peak memory", "fastpam")$note))
lines <- c(lines, "", sprintf("## Targets at n = %d, all cores", top), "",
           "| target | measured | met |", "|---|---|---|",
           sprintf("| fastpam(x, 10) on data takes less time than dist(x) alone | %.3f s against %.3f s | %s |",
                   fit_s, dist_s, if (fit_s < dist_s) "yes" else "no"),
           sprintf("| peak memory growth of fastpam(x, 10) at most 1.1 x n(n-1)/2 doubles | %.3f x | %s |",
                   memory, if (isTRUE(memory <= 1.1)) "yes" else "no"),
           sprintf("| summary(fit) within 2 s | %.3f s | %s |", summary_s,
                   if (summary_s <= 2) "yes" else "no"))
writeLines(lines, file.path(out_dir, "dissimilarity.md"))
cat("wrote", file.path(out_dir, "dissimilarity.md"), "\n")
