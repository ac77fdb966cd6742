#!/usr/bin/env Rscript
# Whole case weights against the data with every row repeated as often:
# on random data sets of several kinds, fastpam(x, k, weights = w) against
# fastpam(x[rep(rows, w), ], k), from BUILD, from LAB's start (the weighted
# fit's LAB medoids, as the first copies on the repeated rows), and from
# each one's own LAB. Counts the data sets with the same medoids (as rows
# of x), the same clustering, and the same cost (relative difference below
# 1e-12).
#
#   R_LIBS=<library with tavlin> Rscript bench/weights-equality.R
#   BENCH_SETS=3 Rscript bench/weights-equality.R   # a dry run
#
# Writes bench/weights-equality.md; BENCH_OUT moves it elsewhere.

suppressPackageStartupMessages(library(tavlin))

out_dir <- Sys.getenv("BENCH_OUT", "bench")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
sets <- as.integer(Sys.getenv("BENCH_SETS", "20"))
threads <- 2L

# Each kind: data of n rows from a seed, and the metric.
kinds <- list(
  "Likert integers (manhattan)" = list(metric = "manhattan", make = function(n) {
    matrix(sample(1:5, n * 10, TRUE), n)
  }),
  "Likert integers (euclidean)" = list(metric = "euclidean", make = function(n) {
    matrix(sample(1:5, n * 10, TRUE), n)
  }),
  "factors with Gower (4 columns)" = list(metric = "gower", make = function(n) {
    as.data.frame(lapply(1:4, function(j) factor(sample(letters[1:4], n, TRUE))))
  }),
  "factors and logicals with Gower (6 columns)" = list(metric = "gower", make = function(n) {
    x <- as.data.frame(lapply(1:4, function(j) factor(sample(letters[1:3], n, TRUE))))
    x$l1 <- sample(c(TRUE, FALSE), n, TRUE)
    x$l2 <- sample(c(TRUE, FALSE), n, TRUE)
    x
  }),
  "duplicates with ties (manhattan)" = list(metric = "manhattan", make = function(n) {
    patterns <- matrix(sample(1:5, 15 * 5, TRUE), 15)
    patterns[sample(15, n, TRUE), ]
  })
)

rows_of <- function(x, idx) if (is.data.frame(x)) x[idx, , drop = FALSE] else x[idx, ]

compare <- function(a, b, idx) {
  c(medoids = identical(a$id.med, idx[b$id.med]),
    clustering = identical(unname(a$clustering[idx]), unname(b$clustering)),
    cost = abs(a$cost - b$cost) <= 1e-12 * b$cost)
}

results <- list()
for (kind in names(kinds)) {
  for (s in seq_len(sets)) {
    set.seed(1000 + s)
    n <- sample(40:120, 1)
    k <- sample(2:8, 1)
    x <- kinds[[kind]]$make(n)
    metric <- kinds[[kind]]$metric
    w <- sample(1:4, n, TRUE)
    idx <- rep(seq_len(n), w)
    xe <- rows_of(x, idx)
    fit <- function(data, ...) suppressWarnings(fastpam(data, k, metric = metric,
                                                        threads = threads, ...))
    a <- fit(x, init = "BUILD", weights = w)
    b <- fit(xe, init = "BUILD")
    results[[length(results) + 1L]] <- c(kind = kind, init = "BUILD", compare(a, b, idx))
    start <- fit(x, weights = w, seed = s, do.swap = FALSE)$id.med
    a <- fit(x, weights = w, medoids = start)
    b <- fit(xe, medoids = match(start, idx))
    results[[length(results) + 1L]] <- c(kind = kind, init = "LAB's start", compare(a, b, idx))
    a <- fit(x, weights = w, seed = s)
    b <- fit(xe, seed = s)
    results[[length(results) + 1L]] <- c(kind = kind, init = "LAB (own sample each)",
                                         compare(a, b, idx))
  }
}
tab <- as.data.frame(do.call(rbind, results), stringsAsFactors = FALSE)
for (col in c("medoids", "clustering", "cost")) tab[[col]] <- as.logical(tab[[col]])
agg <- aggregate(cbind(medoids, clustering, cost) ~ kind + init, tab, sum)
agg$tried <- aggregate(medoids ~ kind + init, tab, length)$medoids
agg <- agg[order(match(agg$kind, names(kinds)), match(agg$init, unique(tab$init))), ]

lines <- c(
  "# Whole case weights against the repeated rows",
  "",
  sprintf("Date: %s UTC. R %s, tavlin %s, %d threads. Command: `Rscript bench/weights-equality.R`.",
          format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), getRversion(),
          packageVersion("tavlin"), threads),
  "",
  paste(sprintf("Per kind %d random data sets (n from 40 to 120, k from 2 to 8, weights", sets),
        "drawn from 1 to 4); each against its rows repeated w times. A cell counts the data",
        "sets with the same medoids (as rows of the data), the same clustering of every row,",
        "and costs within a relative 1e-12. LAB's start: both searches from the weighted",
        "fit's LAB medoids (on the repeated rows their first copies); LAB (own sample each):",
        "LAB on each, which draws its sample over the distinct rows for the weighted fit and",
        "over the repeated rows for the other."),
  "",
  "| data | start | same medoids | same clustering | same cost | tried |",
  "|---|---|---:|---:|---:|---:|",
  sprintf("| %s | %s | %d | %d | %d | %d |", agg$kind, agg$init, agg$medoids, agg$clustering,
          agg$cost, agg$tried)
)
writeLines(lines, file.path(out_dir, "weights-equality.md"))
cat(lines, sep = "\n")
