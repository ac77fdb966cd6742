#!/usr/bin/env Rscript
# tavlin against cluster::pam on the same dist objects; see bench/README.md.
#
#   Rscript bench/run.R            # the full benchmark
#   BENCH_QUICK=1 Rscript bench/run.R   # n = 1000 and 2000, one run each
#
# Writes bench/results.csv (every timed run), bench/results.md and, through
# bench/plot.R, bench/results.png. BENCH_OUT moves the output elsewhere.

suppressPackageStartupMessages({
  library(tavlin)
  library(cluster)
})

quick <- Sys.getenv("BENCH_QUICK", "0") != "0" || "--quick" %in% commandArgs(TRUE)
out_dir <- Sys.getenv("BENCH_OUT", "bench")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
sizes <- if (quick) c(1000L, 2000L) else c(1000L, 2000L, 5000L, 10000L, 20000L)
# BENCH_SIZES="300 600" replaces the sizes (and leaves out the real data): a dry run.
if (nzchar(Sys.getenv("BENCH_SIZES"))) {
  sizes <- as.integer(strsplit(Sys.getenv("BENCH_SIZES"), " ")[[1]])
}
runs <- if (quick) 1L else 3L
ks_for <- function(n) if (n <= 5000) c(10L, 50L, 100L) else c(10L, 50L)
original_limit <- 60  # seconds: "original" runs only where it finishes within this
script_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) == 1) dirname(normalizePath(f)) else "bench"
})

# ---- data -------------------------------------------------------------------

# n points from 10 Gaussian clusters (unit spread) in 10 dimensions, with
# centres drawn uniformly from [0, width]^10: width 20 separates the clusters
# well, width 3 lets them overlap.
mixture <- function(n, width, seed) {
  set.seed(seed)
  centres <- matrix(runif(100, 0, width), nrow = 10)
  group <- sample.int(10L, n, replace = TRUE)
  centres[group, ] + matrix(rnorm(n * 10), nrow = n)
}

datasets <- list()
for (n in sizes) {
  datasets[[length(datasets) + 1]] <- list(name = "separated", n = n,
                                           make = local({ m <- n; function() mixture(m, 20, m) }))
  datasets[[length(datasets) + 1]] <- list(name = "overlapping", n = n,
                                           make = local({ m <- n; function() mixture(m, 3, m + 1) }))
}
if (!nzchar(Sys.getenv("BENCH_SIZES"))) {
# Real data that ships with R, at their own sizes: the earthquakes off Fiji
# (datasets::quakes, scaled) and the clustering example cluster::xclara.
datasets[[length(datasets) + 1]] <- list(name = "quakes", n = nrow(quakes),
                                         make = function() scale(quakes))
datasets[[length(datasets) + 1]] <- list(name = "xclara", n = nrow(xclara),
                                         make = function() as.matrix(xclara))
}

# BENCH_DATA="quakes xclara" keeps only the named datasets.
if (nzchar(Sys.getenv("BENCH_DATA"))) {
  keep <- strsplit(Sys.getenv("BENCH_DATA"), " ")[[1]]
  datasets <- Filter(function(ds) ds$name %in% keep, datasets)
}

# BENCH_SKIP="pam original" leaves contenders out.
skip <- strsplit(Sys.getenv("BENCH_SKIP"), ",")[[1]]

# ---- contenders -----------------------------------------------------------

# Each returns the total cost (cluster::pam reports the mean: times n).
contenders <- list(
  "tavlin BUILD" = function(d, k, n) fastpam(d, k, init = "BUILD", keep.diss = FALSE)$cost,
  "tavlin LAB" = function(d, k, n) fastpam(d, k, init = "LAB", seed = 1L, keep.diss = FALSE)$cost,
  "pam f_5" = function(d, k, n) pam(d, k, diss = TRUE, variant = "f_5")$objective[["swap"]] * n,
  "pam faster" = function(d, k, n) {
    set.seed(1)
    pam(d, k, diss = TRUE, variant = "faster")$objective[["swap"]] * n
  },
  "pam original" = function(d, k, n) pam(d, k, diss = TRUE, variant = "original")$objective[["swap"]] * n
)

timed <- function(f) {
  invisible(gc())
  t0 <- Sys.time()
  cost <- f()
  list(seconds = as.numeric(difftime(Sys.time(), t0, units = "secs")), cost = cost)
}

# Peak memory of one call, in a fresh R process: the growth of the resident
# set from just before the call to its high-water mark (VmHWM, reset before
# the call through /proc/self/clear_refs), so that memory that C or C++ code
# allocates counts too. NA where /proc is not there.
peak_memory <- function(rds, contender, k) {
  if (!file.exists("/proc/self/status")) {
    return(NA_real_)
  }
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(file.path(script_dir, "child.R")), shQuote(rds), shQuote(contender), k),
                 stdout = TRUE, stderr = FALSE)
  v <- suppressWarnings(as.numeric(strsplit(tail(out, 1), " ")[[1]]))
  if (length(v) != 3) NA_real_ else v[1] / 1024  # MB
}

# Memory hardly depends on k, and each measurement costs one more call: it is
# taken at k = 10 only, and for "original" only where a call is short.
measure_memory <- function(name, k, seconds) {
  k == 10L && (name != "pam original" || seconds < 15)
}

write_report <- function(rows, timings) {
  table <- do.call(rbind, rows)
  f5 <- with(subset(table, contender == "pam f_5"), setNames(median_s, paste(dataset, n, k)))
  table$speedup_vs_f5 <- f5[paste(table$dataset, table$n, table$k)] / table$median_s
  write.csv(do.call(rbind, timings), file.path(out_dir, "results.csv"), row.names = FALSE)
  write.csv(table, file.path(out_dir, "results-table.csv"), row.names = FALSE)

  # ---- the report -----------------------------------------------------------------

  cpu <- tryCatch(sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
                  error = function(e) NA)
  fmt_row <- function(r) {
    sprintf("| %s | %d | %d | %s | %d | %.3f | %.2f | %.4f | %s | %s |",
            r$dataset, r$n, r$k, r$contender, r$runs, r$median_s, r$speedup_vs_f5, r$cost,
            if (is.na(r$peak_mb)) "-" else sprintf("%.1f", r$peak_mb),
            if (is.na(r$peak_mb)) "-" else sprintf("%.2f", r$peak_mb / r$input_mb))
  }
  lines <- c(
    "# tavlin against cluster::pam",
    "",
    sprintf("Date: %s. Machine: %d cores (%s), %s; cluster %s, tavlin %s.",
            format(bench_date, "%Y-%m-%d %H:%M %Z"), parallel::detectCores(), cpu,
            R.version.string, packageVersion("cluster"), packageVersion("tavlin")),
    sprintf("Command: `%s` (%s mode: %d timed run%s per contender, median shown).",
            if (quick) "make bench-quick" else "make bench", if (quick) "quick" else "full",
            runs, if (runs > 1) "s" else ""),
    "",
    paste("Contenders alternate on the same `dist` object in one R process; the `dist` is built",
          "once per size, outside the timing. `speed-up` is the median time of",
          "`pam(variant = \"f_5\")` divided by the contender's. `cost` is the total distance",
          "to the medoids (cluster::pam's objective times n). `peak MB` is the growth of the",
          "resident set during one call, measured in a fresh Rscript process from the resident",
          "size just before the call to its high-water mark (VmHWM, reset before the call), so",
          "C and C++ allocations count; `x input` divides it by the size of the distances",
          "(taken at k = 10 only, where each measurement is one more call; `-` elsewhere).",
          "Iteration counts are not reported by either package's R interface.",
          "`pam original` runs only where a first run finishes within a minute."),
    "",
    "| data | n | k | contender | runs | median s | speed-up vs f_5 | cost | peak MB | x input |",
    "|---|---:|---:|---|---:|---:|---:|---:|---:|---:|",
    vapply(seq_len(nrow(table)), function(i) fmt_row(table[i, ]), "")
  )

  # Targets: BUILD >= 3x f_5 and LAB >= 2x "faster" at n >= 5000 (k = 10, 50),
  # LAB's mean cost over the datasets no higher than "faster"'s.
  big <- subset(table, n >= 5000 & k %in% c(10L, 50L))
  if (nrow(big) > 0) {
    lines <- c(lines, "", "## Targets at n >= 5000", "",
               "| n | k | BUILD vs f_5 | LAB vs faster | mean cost LAB | mean cost faster |",
               "|---:|---:|---:|---:|---:|---:|")
    for (nk in unique(paste(big$n, big$k))) {
      s <- big[paste(big$n, big$k) == nk, ]
      med <- function(who) mean(s$median_s[s$contender == who])
      cost <- function(who) mean(s$cost[s$contender == who])
      lines <- c(lines, sprintf("| %d | %d | %.2fx | %.2fx | %.4f | %.4f |", s$n[1], s$k[1],
                                med("pam f_5") / med("tavlin BUILD"),
                                med("pam faster") / med("tavlin LAB"),
                                cost("tavlin LAB"), cost("pam faster")))
    }
  }

  native <- file.path(out_dir, "native.txt")
  if (file.exists(native)) {
    lines <- c(lines, "", "## The native core against the memory floor", "",
               paste("From `native/bench/tavlin_bench` (Release, -O2, no -march), on a 10-D",
                     "Gaussian mixture: the memory floor is one sequential pass over all",
                     "n(n-1)/2 stored distances, read twice."), "", "```",
               readLines(native), "```")
  }
  writeLines(lines, file.path(out_dir, "results.md"))
  cat("wrote", file.path(out_dir, "results.md"), "\n")
  table
}

# BENCH_REPORT_ONLY=1 writes results.md and results.png again from the CSV
# files of an earlier run (and the current native.txt), without running.
bench_date <- Sys.time()
if (Sys.getenv("BENCH_REPORT_ONLY", "0") != "0") {
  bench_date <- file.mtime(file.path(out_dir, "results.csv"))
  old <- read.csv(file.path(out_dir, "results-table.csv"))
  old$speedup_vs_f5 <- NULL
  table <- write_report(list(old), list(read.csv(file.path(out_dir, "results.csv"))))
  source(file.path(script_dir, "plot.R"))
  plot_results(table, file.path(out_dir, "results.png"))
  cat("wrote", file.path(out_dir, "results.md"), "and results.png\n")
  quit(save = "no")
}

# ---- the runs ----------------------------------------------------------------

rows <- list()
timings <- list()
original_seen <- list()  # per dataset and k: the last n and time of "original"
tmp <- tempfile("tavlin-bench-", fileext = ".rds")
for (ds in datasets) {
  n <- ds$n
  x <- ds$make()
  d <- dist(x)  # built once per size, outside the timing
  saveRDS(list(d = d, n = n), tmp, compress = FALSE)
  input_mb <- 8 * length(d) / 2^20
  for (k in ks_for(n)) {
    if (k >= n) next
    key <- paste(ds$name, k)
    active <- setdiff(names(contenders), skip)
    prev <- original_seen[[key]]
    # Its time grows faster than n^3 here (from n = 1000 to 2000: 8 to 20 times).
    if (!is.null(prev) && prev$seconds * (n / prev$n)^3.5 > original_limit) {
      active <- setdiff(active, "pam original")
    }
    results <- setNames(vector("list", length(active)), active)
    for (r in seq_len(runs)) {
      for (name in active) {
        if (name == "pam original" && r > 1 && results[[name]][[1]]$seconds > original_limit) next
        t <- timed(function() contenders[[name]](d, k, n))
        results[[name]][[length(results[[name]]) + 1]] <- t
        timings[[length(timings) + 1]] <- data.frame(dataset = ds$name, n = n, k = k,
                                                     contender = name, run = r,
                                                     seconds = t$seconds, cost = t$cost)
        cat(sprintf("%-12s n=%5d k=%3d  %-13s run %d: %8.3f s  cost %.6f\n",
                    ds$name, n, k, name, r, t$seconds, t$cost))
      }
    }
    if ("pam original" %in% active) {
      original_seen[[key]] <- list(n = n, seconds = results[["pam original"]][[1]]$seconds)
    }
    for (name in active) {
      secs <- vapply(results[[name]], `[[`, 0, "seconds")
      rows[[length(rows) + 1]] <- data.frame(
        dataset = ds$name, n = n, k = k, contender = name, runs = length(secs),
        median_s = median(secs), cost = results[[name]][[1]]$cost,
        peak_mb = if (measure_memory(name, k, median(secs))) peak_memory(tmp, name, k) else NA_real_,
        input_mb = input_mb)
    }
  }
  rm(d, x)
  invisible(gc())
  table <- write_report(rows, timings)  # after every dataset, so that a cut run leaves results
}
unlink(tmp)

source(file.path(script_dir, "plot.R"))
plot_results(table, file.path(out_dir, "results.png"))
cat("wrote", file.path(out_dir, "results.png"), "\n")
