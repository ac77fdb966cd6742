#!/usr/bin/env Rscript
# Weighted k-medoids against WeightedCluster::wcKMedoids() at n = 5000: the
# same dist object and weights, k = 10, from the same random starting
# medoids, and tavlin from BUILD and LAB too, by thread count; time and
# weighted cost.
#
#   R_LIBS=<library with tavlin and WeightedCluster> Rscript bench/weights.R
#   BENCH_N=1000 BENCH_RUNS=1 Rscript bench/weights.R   # a dry run
#
# Writes bench/weights.csv (every timed run) and bench/weights.md; BENCH_OUT
# moves them elsewhere.

suppressPackageStartupMessages({
  library(tavlin)
  library(WeightedCluster)
})

out_dir <- Sys.getenv("BENCH_OUT", "bench")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
n <- as.integer(Sys.getenv("BENCH_N", "5000"))
k <- as.integer(Sys.getenv("BENCH_K", "10"))
runs <- as.integer(Sys.getenv("BENCH_RUNS", "3"))
cores <- tavlin:::default_threads()
thread_counts <- unique(c(1L, cores))

# Answers to 10 items on 5 levels from 30 answer profiles, with design
# weights between 0.2 and 5 (not whole numbers); reproducible from n.
set.seed(5000)
profiles <- matrix(sample(1:5, 30 * 10, TRUE), 30)
x <- profiles[sample(30, n, TRUE), ] + matrix(sample(-1:1, n * 10, TRUE, prob = c(1, 3, 1)), n)
x <- pmin(pmax(x, 1), 5)
w <- round(runif(n, 0.2, 5), 2)
d <- dist(x)

time_of <- function(expr) {
  gc()
  unname(system.time(expr)["elapsed"])
}

rows <- list()
add <- function(what, threads, run, seconds, cost) {
  rows[[length(rows) + 1L]] <<- data.frame(what = what, threads = threads, run = run,
                                          seconds = seconds, cost = cost)
}

load_start <- readLines("/proc/loadavg")
start <- sample(n, k)

for (r in seq_len(runs)) {
  for (t in thread_counts) {
    fit <- NULL
    s <- time_of(fit <- fastpam(d, k, weights = w, medoids = start, threads = t))
    add("fastpam(d, k, weights = w, medoids = start)", t, r, s, fit$cost)
    s <- time_of(fit <- fastpam(d, k, weights = w, medoids = start, swap = "pam", threads = t))
    add("fastpam(d, k, weights = w, medoids = start, swap = \"pam\")", t, r, s, fit$cost)
    s <- time_of(fit <- fastpam(d, k, weights = w, init = "BUILD", threads = t))
    add("fastpam(d, k, weights = w, init = \"BUILD\")", t, r, s, fit$cost)
    s <- time_of(fit <- fastpam(d, k, weights = w, seed = r, threads = t))
    add("fastpam(d, k, weights = w) (LAB)", t, r, s, fit$cost)
  }
  wc <- NULL
  s <- time_of(wc <- wcKMedoids(d, k, weights = w, initialclust = start, cluster.only = TRUE))
  add("wcKMedoids(d, k, weights = w, initialclust = start)", 1L, r, s,
      sum(w * as.matrix(d)[cbind(seq_len(n), wc)]))
}
load_end <- readLines("/proc/loadavg")
all <- do.call(rbind, rows)
utils::write.csv(all, file.path(out_dir, "weights.csv"), row.names = FALSE)

med <- aggregate(cbind(seconds, cost) ~ what + threads, all, median)
ref <- med$seconds[grepl("^wcKMedoids", med$what)]
ref_cost <- med$cost[grepl("^wcKMedoids", med$what)]
med$order <- match(med$what, unique(all$what))
med <- med[order(med$order, med$threads), ]
fmt <- function(v, d = 2) formatC(v, format = "f", digits = d)
table <- c("| call | threads | seconds | speed-up over wcKMedoids() | weighted cost | vs wcKMedoids() (%) |",
           "|---|---:|---:|---:|---:|---:|",
           sprintf("| `%s` | %d | %s | %sx | %s | %s |", med$what, med$threads, fmt(med$seconds, 3),
                   fmt(ref / med$seconds, 1), fmt(med$cost, 2),
                   formatC(100 * (med$cost - ref_cost) / ref_cost, format = "g", digits = 3)))
cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
lines <- c(
  "# Weighted k-medoids: tavlin against WeightedCluster::wcKMedoids()",
  "",
  sprintf("Machine: %s, %d cores usable (shared with other work); load average at the start: %s; at the end: %s.",
          trimws(sub(".*:", "", cpu)), cores, load_start, load_end),
  sprintf("Date: %s UTC. R %s, WeightedCluster %s. Command: `Rscript bench/weights.R` (%d timed runs each, median).",
          format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), getRversion(),
          packageVersion("WeightedCluster"), runs),
  "",
  sprintf(paste("Data: n = %d answers to 10 items on 5 levels (30 profiles with noise), design",
                "weights between 0.2 and 5 (not whole numbers), their Euclidean `dist()`; k = %d.",
                "`start` is k objects drawn at random, the same for both (wcKMedoids() makes",
                "PAM's best swap per pass from it, as `swap = \"pam\"` does; FastPAM makes",
                "several per iteration). The times start from the dist object."),
          n, k),
  "",
  "## Time and weighted cost",
  "",
  table
)
writeLines(lines, file.path(out_dir, "weights.md"))
cat(lines, sep = "\n")
