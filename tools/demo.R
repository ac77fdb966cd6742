# tavlin on a real dataset: the iris measurements in 3 clusters, from both
# initialisations, beside cluster::pam, scored against the species.
# Usage: Rscript tools/demo.R [plot.png]   (default: build/demo/iris-fastpam.png)
suppressPackageStartupMessages(library(tavlin))

args <- commandArgs(trailingOnly = TRUE)
png_file <- if (length(args)) args[[1]] else file.path("build", "demo", "iris-fastpam.png")

x <- iris[, 1:4]
species <- iris$Species
d <- dist(x)
n <- nrow(x)

section <- function(title) cat("\n== ", title, "\n", sep = "")

# The median time of one call, over enough repetitions to last about 0.2 s.
time_per_call <- function(f) {
  reps <- 1L
  repeat {
    t <- system.time(for (i in seq_len(reps)) f())[["elapsed"]]
    if (t >= 0.2 || reps >= 1e4) break
    reps <- reps * 4L
  }
  times <- vapply(1:5, function(r) system.time(for (i in seq_len(reps)) f())[["elapsed"]] / reps,
                  numeric(1))
  stats::median(times)
}

# Adjusted Rand index of two partitions (Hubert and Arabie, 1985), from
# their contingency table.
adjusted_rand <- function(a, b) {
  tab <- table(a, b)
  pairs <- function(m) sum(choose(m, 2))
  index <- pairs(tab)
  rows <- pairs(rowSums(tab))
  cols <- pairs(colSums(tab))
  expected <- rows * cols / choose(sum(tab), 2)
  (index - expected) / ((rows + cols) / 2 - expected)
}

section("tavlin::fastpam(iris[, 1:4], k = 3), started from LAB (seed 2024)")
lab <- fastpam(x, 3, seed = 2024)
print(lab)

section("the same, started from BUILD")
build <- fastpam(x, 3, init = "BUILD")
print(build)
cat("\n")
print(summary(build))

section("beside cluster::pam on the same dist (median time of one call)")
has_cluster <- requireNamespace("cluster", quietly = TRUE)
rows <- list(
  list("tavlin::fastpam, LAB", lab, function() fastpam(d, 3, seed = 2024, keep.diss = FALSE)),
  list("tavlin::fastpam, BUILD", build,
       function() fastpam(d, 3, init = "BUILD", keep.diss = FALSE))
)
costs <- vapply(rows, function(r) r[[2]]$cost, numeric(1))
medoids <- vapply(rows, function(r) paste(sort(r[[2]]$id.med), collapse = " "), "")
times <- vapply(rows, function(r) time_per_call(r[[3]]), numeric(1))
methods <- vapply(rows, `[[`, "", 1)
if (has_cluster) {
  pam <- cluster::pam(d, 3)
  methods <- c(methods, "cluster::pam (BUILD + SWAP)")
  costs <- c(costs, unname(pam$objective["swap"]) * n)
  medoids <- c(medoids, paste(sort(pam$id.med), collapse = " "))
  times <- c(times, time_per_call(function() cluster::pam(d, 3, cluster.only = TRUE)))
}
comparison <- data.frame(method = methods, cost = sprintf("%.6f", costs),
                         medoids = medoids, ms = sprintf("%.3f", 1000 * times))
print(comparison, row.names = FALSE, right = FALSE)
if (has_cluster) {
  cat(sprintf("\nBUILD and cluster::pam: costs differ by %.2g (relative), same medoids: %s; ",
              abs(build$cost - costs[3]) / costs[3],
              identical(sort(build$id.med), sort(pam$id.med))),
      sprintf("tavlin's BUILD is %.1f times as fast.\n", times[3] / times[2]), sep = "")
} else {
  cat("\n(cluster is not installed: no comparison with cluster::pam)\n")
}

section("agreement with the species")
for (fit in list(lab, build)) {
  cat("\nFastPAM from ", fit$init, ": clusters (columns) against species (rows)\n", sep = "")
  print(table(species = species, cluster = fit$clustering))
  cat(sprintf("Adjusted Rand index: %.4f\n", adjusted_rand(species, fit$clustering)))
}

section("plot")
dir.create(dirname(png_file), showWarnings = FALSE, recursive = TRUE)
grDevices::png(png_file, width = 1400, height = 700, res = 120)
op <- graphics::par(mfrow = c(1, 2))
plot(build)
graphics::par(op)
invisible(grDevices::dev.off())
cat("The clusters and the silhouette of the BUILD fit are in",
    normalizePath(png_file), "\n")
