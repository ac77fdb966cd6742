#!/usr/bin/env Rscript
# How often fastpam(x, k, init = "BUILD") gives what cluster::pam(x, k)
# gives, with swap = "pam" and with swap = "fastpam", over 1000 random data
# sets (n 20 ... 500, k 2 ... 20): continuous points, points on a grid (many
# tied distances) and points with duplicates.
#
#   R_LIBS=<library with tavlin> Rscript bench/pam.R [datasets = 1000]
#
# Writes bench/pam.md.
suppressPackageStartupMessages({
  library(tavlin)
  library(cluster)
})
args <- commandArgs(TRUE)
count <- if (length(args)) as.integer(args[1]) else 1000L
out_dir <- Sys.getenv("BENCH_OUT", "bench")
set.seed(2026)
rows <- vector("list", count)
for (i in seq_len(count)) {
  n <- sample(20:500, 1)
  k <- sample(2:min(20, n - 1), 1)
  kind <- sample(c("continuous", "grid", "duplicates"), 1)
  x <- switch(kind,
    continuous = matrix(rnorm(n * 2), ncol = 2),
    grid = matrix(sample(0:5, n * 2, TRUE), ncol = 2),
    duplicates = {
      base <- matrix(rnorm(ceiling(n / 3) * 2), ncol = 2)
      base[sample(nrow(base), n, TRUE), ]
    })
  p <- pam(x, k)
  cost_p <- p$objective[["swap"]] * n
  one <- function(swap) {
    f <- fastpam(x, k, init = "BUILD", swap = swap, keep.diss = FALSE, keep.data = FALSE)
    c(same_medoids = identical(f$id.med, p$id.med),
      same_clustering = identical(unname(f$clustering), unname(p$clustering)),
      same_partition = length(unique(paste(f$clustering, p$clustering))) == k,
      cost = f$cost)
  }
  a <- one("pam")
  b <- one("fastpam")
  rows[[i]] <- data.frame(n = n, k = k, kind = kind, pam_cost = cost_p,
                          pam_medoids = a[[1]], pam_clustering = a[[2]], pam_partition = a[[3]],
                          pam_total = a[[4]], fast_medoids = b[[1]], fast_clustering = b[[2]],
                          fast_partition = b[[3]], fast_total = b[[4]])
}
r <- do.call(rbind, rows)
# Relative differences; a cost of 0 (all objects on their medoids) compares absolutely.
rel <- function(a, b) (a - b) / pmax(abs(b), 1e-300)
line <- function(label, keep) {
  s <- r[keep, ]
  sprintf("| %s | %d | %d | %d | %d | %d | %d | %d | %d |", label, nrow(s),
          sum(s$pam_medoids == 1), sum(s$pam_clustering == 1), sum(abs(rel(s$pam_total, s$pam_cost)) <= 1e-12),
          sum(s$fast_medoids == 1), sum(s$fast_clustering == 1),
          sum(rel(s$fast_total, s$pam_cost) < -1e-12), sum(rel(s$fast_total, s$pam_cost) > 1e-12))
}
md <- c("# fastpam() from BUILD against cluster::pam()", "",
        sprintf("Made by `Rscript bench/pam.R %d` (%s; cluster %s), %s.", count, R.version.string,
                as.character(utils::packageVersion("cluster")), format(Sys.Date())), "",
        "Counts of data sets. Same medoids: `id.med` identical; same clustering: `clustering` identical (pam's numbering).",
        "", "| data | sets | swap = \"pam\": same medoids | same clustering | same cost | swap = \"fastpam\": same medoids | same clustering | lower cost | higher cost |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
        line("all", rep(TRUE, nrow(r))),
        vapply(c("continuous", "grid", "duplicates"), function(kd) line(kd, r$kind == kd), ""),
        "")
writeLines(md, file.path(out_dir, "pam.md"))
utils::write.csv(r, file.path(out_dir, "pam.csv"), row.names = FALSE)
cat(md, sep = "\n")
