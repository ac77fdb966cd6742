#!/usr/bin/env Rscript
# How many LAB starts fastpam() needs by default: cost and time of the best of
# m LAB starts (m = 1 ... 10, all cores) against cluster::pam(variant =
# "faster") on the benchmark rows of bench/run.R (n = 5000, 10000, 20000,
# k = 10 and 50, both mixtures) and on a 20-centre mixture at n = 2000.
#
#   R_LIBS=<library with tavlin> Rscript bench/nstart.R
#
# pam's costs and times come from bench/results.csv (the same data, made by
# the same generator; medians of its runs); the 20-centre row runs pam here.
# Each row runs LAB with the seeds 1 ... 20; the best of m starts is taken
# over every window of m consecutive seeds, so the figures do not hang on one
# lucky seed. Writes bench/nstart.csv and bench/nstart.md.
suppressPackageStartupMessages({
  library(tavlin)
  library(cluster)
})
out_dir <- Sys.getenv("BENCH_OUT", "bench")
seeds <- 1:20
max_starts <- 10L

mixture <- function(n, width, seed, centres = 10L) {
  set.seed(seed)
  mu <- matrix(runif(centres * 10, 0, width), nrow = centres)
  group <- sample.int(centres, n, replace = TRUE)
  mu[group, ] + matrix(rnorm(n * 10), nrow = n)
}

ref <- utils::read.csv(file.path("bench", "results.csv"))
pam_ref <- function(name, n, k) {
  r <- ref[ref$dataset == name & ref$n == n & ref$k == k & ref$contender == "pam faster", ]
  c(cost = stats::median(r$cost), seconds = stats::median(r$seconds))
}

rows <- list()
for (n in c(5000L, 10000L, 20000L)) {
  rows[[length(rows) + 1]] <- list(name = "separated", n = n, make = function(n) mixture(n, 20, n))
  rows[[length(rows) + 1]] <- list(name = "overlapping", n = n, make = function(n) mixture(n, 3, n + 1))
}
rows[[length(rows) + 1]] <- list(name = "20 centres", n = 2000L,
                                 make = function(n) mixture(n, 20, 2000, centres = 20L))

results <- list()
for (row in rows) {
  d <- dist(row$make(row$n))
  for (k in c(10L, 50L)) {
    if (row$name == "20 centres" && k != 10L) next
    if (row$name == "20 centres") {
      set.seed(1)
      t <- system.time(p <- pam(d, k, diss = TRUE, variant = "faster"))[["elapsed"]]
      pr <- c(cost = p$objective[["swap"]] * row$n, seconds = t)
    } else {
      pr <- pam_ref(row$name, row$n, k)
    }
    for (s in seeds) {
      t <- system.time(f <- fastpam(d, k, seed = s, nstart = 1L, keep.diss = FALSE))[["elapsed"]]
      results[[length(results) + 1]] <- data.frame(
        dataset = row$name, n = row$n, k = k, seed = s, cost = f$cost, seconds = t,
        pam_cost = pr[["cost"]], pam_seconds = pr[["seconds"]], threads = f$threads)
    }
    cat(sprintf("%s n=%d k=%d done\n", row$name, row$n, k))
  }
  rm(d)
  invisible(gc())
}
runs <- do.call(rbind, results)
utils::write.csv(runs, file.path(out_dir, "nstart.csv"), row.names = FALSE)

# Per row and m: the mean over windows of the best cost of m starts, and of
# their summed time.
summarise <- function(r, m) {
  w <- seq_len(nrow(r) - m + 1L)
  best <- vapply(w, function(i) min(r$cost[i:(i + m - 1L)]), numeric(1))
  time <- vapply(w, function(i) sum(r$seconds[i:(i + m - 1L)]), numeric(1))
  data.frame(dataset = r$dataset[1], n = r$n[1], k = r$k[1], starts = m,
             cost = mean(best), worst = max(best), seconds = mean(time),
             pam_cost = r$pam_cost[1], pam_seconds = r$pam_seconds[1])
}
by_row <- split(runs, paste(runs$dataset, runs$n, runs$k))
table <- do.call(rbind, lapply(seq_len(max_starts), function(m) do.call(rbind, lapply(by_row, summarise, m = m))))
table$vs_pam <- 100 * (table$cost / table$pam_cost - 1)
table$speedup <- table$pam_seconds / table$seconds

overall <- do.call(rbind, lapply(split(table, table$starts), function(t) data.frame(
  starts = t$starts[1], rows_at_or_below_pam = sum(t$cost <= t$pam_cost), rows = nrow(t),
  mean_vs_pam = mean(t$vs_pam), worst_vs_pam = max(t$vs_pam), min_speedup = min(t$speedup))))

md <- c("# LAB starts against cluster::pam(variant = \"faster\")", "",
        sprintf("Made by `Rscript bench/nstart.R` on %s (%d cores, %s threads; %s), %s.",
                Sys.info()[["nodename"]], parallel::detectCores(), runs$threads[1],
                R.version.string, format(Sys.Date())), "",
        "Best of m LAB starts (seeds in windows of m of 1 ... 20), all cores; pam's time on one core.",
        "`vs pam`: mean cost above pam's, in %; `speed-up`: pam's time over the time of m starts.", "",
        "| starts | rows at or below pam | mean vs pam (%) | worst row vs pam (%) | smallest speed-up |",
        "|---:|---:|---:|---:|---:|",
        sprintf("| %d | %d of %d | %.3f | %.3f | %.1fx |", overall$starts, overall$rows_at_or_below_pam,
                overall$rows, overall$mean_vs_pam, overall$worst_vs_pam, overall$min_speedup),
        "", "Per row:", "",
        "| dataset | n | k | starts | mean cost | pam cost | vs pam (%) | seconds | pam seconds | speed-up |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
        with(table[order(table$dataset, table$n, table$k, table$starts), ],
             sprintf("| %s | %d | %d | %d | %.2f | %.2f | %.3f | %.3f | %.2f | %.1fx |", dataset, n, k,
                     starts, cost, pam_cost, vs_pam, seconds, pam_seconds, speedup)))
writeLines(md, file.path(out_dir, "nstart.md"))
print(overall)
