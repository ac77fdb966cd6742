#!/usr/bin/env Rscript
# Gower's dissimilarity of mixed data, against R's own route: gower_dist()
# by thread count against cluster::daisy(metric = "gower") at n = 20000;
# fastpam(df, 10) end to end against daisy() + cluster::pam(); and
# fastclara(df, 10) at n = 10^6 (time, and the growth of the resident set
# against the size of the data frame, in a fresh R process).
#
#   R_LIBS=<library with tavlin> Rscript bench/gower.R
#   BENCH_N=5000 BENCH_CLARA_N=100000 Rscript bench/gower.R   # a dry run
#
# Writes bench/gower.csv (every timed run) and bench/gower.md; BENCH_OUT moves
# them elsewhere.

suppressPackageStartupMessages({
  library(tavlin)
  library(cluster)
})

out_dir <- Sys.getenv("BENCH_OUT", "bench")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
n <- as.integer(Sys.getenv("BENCH_N", "20000"))
n_clara <- as.numeric(Sys.getenv("BENCH_CLARA_N", "1e6"))
runs <- as.integer(Sys.getenv("BENCH_RUNS", "3"))
cores <- tavlin:::default_threads()
thread_counts <- unique(c(1L, 2L, 4L, 8L, cores))
thread_counts <- thread_counts[thread_counts <= cores]
script_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) == 1) dirname(normalizePath(f)) else "bench"
})

# 10 columns: 4 numeric (one with 5 % missing), 3 factors (3, 5 and 12
# levels), 2 logical, 1 ordered (4 levels); reproducible from n.
mixed <- function(n, seed = 1) {
  set.seed(seed)
  g <- sample.int(5L, n, replace = TRUE)
  x <- data.frame(
    n1 = rnorm(n, g), n2 = rexp(n) * g, n3 = runif(n), n4 = round(rnorm(n, 50, 10)),
    f1 = factor(sample(c("a", "b", "c"), n, TRUE)),
    f2 = factor(letters[g]),
    f3 = factor(sample(month.abb, n, TRUE)),
    l1 = g > 2, l2 = sample(c(TRUE, FALSE), n, TRUE, prob = c(0.2, 0.8)),
    o1 = ordered(pmin(4L, g), levels = 1:4)
  )
  x$n3[sample.int(n, n %/% 20)] <- NA
  x
}

time_of <- function(expr) {
  gc()
  unname(system.time(expr)["elapsed"])
}

rows <- list()
add <- function(what, threads, seconds, note = "") {
  rows[[length(rows) + 1L]] <<- data.frame(what = what, n = NA_real_, threads = threads,
                                          seconds = seconds, note = note)
}

load_start <- readLines("/proc/loadavg")
x <- mixed(n)
free_gb <- function() {
  line <- grep("^MemAvailable:", readLines("/proc/meminfo"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 2^20
}

# 1. The dissimilarities, by thread count, and daisy() once.
ours <- NULL
for (t in thread_counts) {
  for (r in seq_len(runs)) {
    s <- time_of(ours <- suppressWarnings(gower_dist(x, threads = t)))
    add("gower_dist", t, s)
  }
}
daisy_s <- NA_real_
same <- NA
# daisy() peaked at 12.6 GB at n = 20000 here: about 4 n^2 * 8 bytes.
if (free_gb() > 4.5 * n^2 * 8 / 2^30) {
  s <- time_of(ref <- suppressWarnings(daisy(x, metric = "gower")))
  add("daisy", 1L, s)
  daisy_s <- s
  same <- identical(ours, ref)
  rm(ref)
} else {
  add("daisy", 1L, NA, sprintf("skipped: %.1f GB available", free_gb()))
}
rm(ours)

# 2. fastpam(df, 10) end to end against daisy() + pam() (daisy's dist kept).
for (r in seq_len(runs)) {
  add("fastpam(df, 10)", cores, time_of(fit <- suppressWarnings(fastpam(x, 10L, seed = 1L))))
}
fast_cost <- fit$cost
if (!is.na(daisy_s)) {
  d <- suppressWarnings(daisy(x, metric = "gower"))
  s <- time_of(ref <- pam(d, 10L, diss = TRUE, variant = "faster"))
  add("cluster::pam(d, 10, variant = \"faster\")", 1L, s)
  pam_cost <- ref$objective[["swap"]] * n
  rm(d, ref)
} else {
  pam_cost <- NA
}

# 3. fastclara(df, 10) at n_clara rows, in a fresh R process.
rds <- tempfile(fileext = ".rds")
big <- mixed(n_clara, seed = 2)
big_mb <- as.numeric(object.size(big)) / 2^20
saveRDS(big, rds, compress = FALSE)
rm(big)
out <- system2(file.path(R.home("bin"), "Rscript"),
               c(shQuote(file.path(script_dir, "gower-child.R")), shQuote(rds)), stdout = TRUE)
unlink(rds)
child <- as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
add("fastclara(df, 10)", cores, child[1], sprintf("growth %.0f MB", child[2] / 1024))

res <- do.call(rbind, rows)
res$n <- ifelse(grepl("fastclara", res$what), n_clara, n)
utils::write.csv(res, file.path(out_dir, "gower.csv"), row.names = FALSE)

med <- function(what, t) stats::median(res$seconds[res$what == what & res$threads == t])
load <- readLines("/proc/loadavg")
cpu <- sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
by_threads <- vapply(thread_counts, function(t) med("gower_dist", t), 0)
md <- c(
  "# Gower's dissimilarity: tavlin against cluster::daisy()",
  "",
  sprintf("Machine: %s, %d cores usable (shared with other work); load average at the start: %s; at the end: %s.",
          cpu, cores, load_start, load),
  sprintf("Date: %s. R %s, cluster %s. Command: `Rscript bench/gower.R` (%d timed runs each, median).",
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), getRversion(),
          packageVersion("cluster"), runs),
  "",
  sprintf("Data: a data frame of n = %d rows, 10 columns: 4 numeric (one 5 %% missing), 3 factors, 2 logical, 1 ordered.", n),
  "",
  "## The dissimilarities",
  "",
  "| threads | gower_dist() s | speed-up over daisy() |",
  "|---:|---:|---:|",
  sprintf("| %d | %.2f | %s |", thread_counts, by_threads,
          if (is.na(daisy_s)) "-" else sprintf("%.1fx", daisy_s / by_threads)),
  "",
  sprintf("`daisy(x, metric = \"gower\")`: %s s (one run, 1 thread); values identical: %s.",
          format(round(daisy_s, 2)), same),
  "",
  "## fastpam(df, 10) end to end",
  "",
  "| call | threads | seconds |",
  "|---|---:|---:|",
  sprintf("| `fastpam(x, 10, seed = 1)` (Gower, LAB) | %d | %.2f |", cores, med("fastpam(df, 10)", cores)),
  sprintf("| `daisy(x, metric = \"gower\")` | 1 | %s |", format(round(daisy_s, 2))),
  sprintf("| `daisy()` + `pam(d, 10, variant = \"faster\")` | 1 | %s |",
          format(round(daisy_s + med("cluster::pam(d, 10, variant = \"faster\")", 1L), 2))),
  "",
  sprintf("Costs: fastpam %.6g, pam %.6g.", fast_cost, pam_cost),
  "",
  sprintf("## fastclara(df, 10) at n = %s", format(n_clara, big.mark = ",", scientific = FALSE)),
  "",
  sprintf("%d threads: %.2f s; the resident set grew by %.0f MB during the call, against %.0f MB of data frame (%.2fx).",
          cores, child[1], child[2] / 1024, big_mb, child[2] / 1024 / big_mb)
)
writeLines(md, file.path(out_dir, "gower.md"))
cat(md, sep = "\n")
