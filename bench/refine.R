#!/usr/bin/env Rscript
# fastclara(refine = TRUE) against fastclara() and against fastpam() on all
# the data, on 10-dimensional Gaussian mixtures (those of bench/clara.R).
#
#   R_LIBS=<library with tavlin> Rscript bench/refine.R [full] [large]
#
# full:  n = 40000, k = 10 and 50: fastpam() (LAB) on all the data,
#        fastpam() from BUILD, fastclara() with its defaults, and the same
#        with refine = TRUE;
#        seconds, total cost, cost above fastpam()'s, the refinement's gain
#        and swaps, peak memory (each run in a fresh R process);
# large: n = 10^5 and 10^6 (BENCH_REFINE_LARGE, comma-separated), k = 10:
#        fastclara() with its defaults with and without refine = TRUE (the
#        refinement computes each dissimilarity when the search needs it:
#        the n(n-1)/2 doubles of n = 10^5 would take 40 GB).
# Writes bench/refine.md and bench/refine.csv.
suppressPackageStartupMessages(library(tavlin))
`%||%` <- function(a, b) if (is.null(a)) b else a
parts <- commandArgs(TRUE)
if (!length(parts)) parts <- c("full", "large")
out_dir <- Sys.getenv("BENCH_OUT", "bench")
cores <- parallel::detectCores()
script <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) == 1) normalizePath(f) else "bench/refine.R"
})

mixture <- function(n, seed, centres = 20L, width = 10) {
  set.seed(seed)
  mu <- matrix(runif(centres * 10, 0, width), nrow = centres)
  group <- sample.int(centres, n, replace = TRUE)
  x <- matrix(rnorm(n * 10), nrow = n)
  for (j in 1:10) x[, j] <- x[, j] + mu[group, j]
  x
}

# One run in a fresh process: prints "seconds cost gain swaps peak_MB iterations".
if (nzchar(Sys.getenv("TAVLIN_REFINE_CHILD"))) {
  a <- strsplit(Sys.getenv("TAVLIN_REFINE_CHILD"), ",")[[1]]
  n <- as.integer(a[2]); k <- as.integer(a[3])
  x <- mixture(n, n)
  invisible(gc())
  cat("5", file = "/proc/self/clear_refs")
  t <- system.time(fit <- switch(a[1],
    fastpam = fastpam(x, k, seed = 1, keep.data = FALSE),
    fastpam_build = fastpam(x, k, init = "BUILD", keep.data = FALSE),
    fastclara = fastclara(x, k, seed = 1, keep.data = FALSE),
    refine = fastclara(x, k, seed = 1, keep.data = FALSE, refine = TRUE)))[["elapsed"]]
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  peak <- as.numeric(gsub("[^0-9]", "", line)) / 1024
  cat(t, sprintf("%.17g", fit$cost), fit$refine_gain %||% NA, fit$refine_swaps %||% NA, peak,
      fit$refine_iterations %||% NA, "\n")
  quit(save = "no")
}
child <- function(kind, n, k) {
  out <- system2("Rscript", script, stdout = TRUE,
                 env = c(sprintf("TAVLIN_REFINE_CHILD=%s,%d,%d", kind, n, k),
                         sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":"))))
  v <- suppressWarnings(as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]]))
  data.frame(n = n, k = k, contender = kind, seconds = v[1], cost = v[2], gain = v[3],
             swaps = v[4], peak_MB = round(v[5]), iterations = v[6])
}
load_now <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1]

md <- c("# fastclara(refine = TRUE)", "",
        sprintf("Made by `Rscript bench/refine.R` on %s (%d cores; %s), %s; load average at the start %s.",
                Sys.info()[["nodename"]], cores, R.version.string,
                format(Sys.time(), "%Y-%m-%d %H:%M"), load_now()),
        "", paste("Data: 20 Gaussian clusters (unit spread, centres uniform in [0, 10]^10) in",
                  "10 dimensions, as in bench/clara.R. Each cell one run in a fresh R process",
                  "on every core; fastclara() with its defaults (5 samples of",
                  "min(n, 4000 + 40 k, 20000) objects, seed 1), fastpam() from LAB (seed 1,",
                  "the reference of \"above fastpam\") and from BUILD (fastpam_build). A",
                  "negative figure is a cost below fastpam()'s: another local optimum."),
        "")
rows <- NULL
fmt_rows <- function(r, ref) {
  sprintf("| %d | %d | %s | %.1f | %.6g | %s | %s | %s | %s | %d |", r$n, r$k, r$contender,
          r$seconds, r$cost, if (is.na(ref)) "" else sprintf("%+.3f", 100 * (r$cost / ref - 1)),
          if (is.na(r$gain)) "" else sprintf("%.3f", 100 * r$gain / (r$cost + r$gain)),
          if (is.na(r$swaps)) "" else r$swaps, if (is.na(r$iterations)) "" else r$iterations,
          as.integer(r$peak_MB))
}
header <- c("| n | k | contender | seconds | total cost | above fastpam (%) | refinement's gain (%) | refinement's swaps | refinement's iterations | peak MB |",
            "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|")

if ("full" %in% parts) {
  md <- c(md, "## Against fastpam() (n = 40000)", "",
          sprintf("Load average before the runs: %s. The stored dissimilarities of n = 40000 take 6.4 GB.",
                  load_now()), "", header)
  for (k in c(10L, 50L)) {
    r <- rbind(child("fastpam", 40000L, k), child("fastpam_build", 40000L, k),
               child("fastclara", 40000L, k), child("refine", 40000L, k))
    ref <- r$cost[r$contender == "fastpam"]
    md <- c(md, vapply(seq_len(nrow(r)), function(i) fmt_rows(r[i, ], ref), ""))
    rows <- rbind(rows, r)
    message(sprintf("n = 40000, k = %d done", k))
  }
  md <- c(md, "", sprintf("Load average after the runs: %s.", load_now()), "")
}

if ("large" %in% parts) {
  {
    sizes <- as.integer(strsplit(Sys.getenv("BENCH_REFINE_LARGE", "100000,1000000"), ",")[[1]])
    md <- c(md, "## Large data (k = 10)", "", sprintf("Load average before the runs: %s.", load_now()),
            "", header)
    for (n in sizes) {
      r <- rbind(child("fastclara", n, 10L), child("refine", n, 10L))
      md <- c(md, vapply(seq_len(nrow(r)), function(i) fmt_rows(r[i, ], NA), ""))
      rows <- rbind(rows, r)
      message(sprintf("n = %d done", n))
    }
    # Each iteration of the refinement reads every pair once: its time grows
    # with n^2 at the same number of iterations.
    big <- rows[rows$contender == "refine" & rows$n == max(sizes), ]
    plain <- rows[rows$contender == "fastclara" & rows$n == max(sizes), ]
    if (nrow(big) == 1L && max(sizes) < 1e6) {
      per <- (big$seconds - plain$seconds) / big$iterations
      scale <- (1e6 / big$n)^2
      md <- c(md, "", sprintf("## Estimate for n = 10^6 (from n = %d)", big$n), "",
              paste("An estimate, not a run: each iteration of the refinement took the seconds",
                    "below at the largest n run; at n = 10^6 it reads (10^6 / n)^2 times as",
                    "many pairs, and the number of iterations is taken as the same."), "",
              "| from n | seconds per iteration | iterations | estimated seconds at n = 10^6 |",
              "|---:|---:|---:|---:|",
              sprintf("| %d | %.2f | %d | %.0f |", big$n, per, as.integer(big$iterations),
                      per * scale * big$iterations))
    }
    md <- c(md, "", sprintf("Load average after the runs: %s.", load_now()), "")
  }
}

writeLines(md, file.path(out_dir, "refine.md"))
if (!is.null(rows)) {
  utils::write.csv(rows, file.path(out_dir, "refine.csv"), row.names = FALSE)
}
cat(md, sep = "\n")
