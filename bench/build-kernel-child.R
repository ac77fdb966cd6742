# One child process of bench/build-kernel.R: BUILD alone on the mixture's
# dist at one size and thread count, k = 10 and 50, each call timed once
# after a warm-up call; then, untimed, the medoids of each k. Prints one line
# per k: "<V> <n> <k> <threads> <seconds> <medoids, comma-separated>".
# Environment: V (a label), N, T (threads), R_LIBS (the library with tavlin).
suppressPackageStartupMessages(library(tavlin))
mixture <- function(n, width, seed, p = 10L) {
  set.seed(seed)
  centres <- matrix(runif(10 * p, 0, width), nrow = 10)
  group <- sample.int(10L, n, replace = TRUE)
  centres[group, ] + matrix(rnorm(n * p), nrow = n)
}
n <- as.integer(Sys.getenv("N"))
t <- as.integer(Sys.getenv("T"))
d <- dist(mixture(n, 3, n))
one <- function(k, only = TRUE) {
  fastpam(d, k, init = "BUILD", do.swap = FALSE, cluster.only = only, threads = t)
}
invisible(one(10))
for (k in c(10L, 50L)) {
  s <- system.time(one(k))
  medoids <- one(k, only = FALSE)$id.med
  cat(Sys.getenv("V"), n, k, t, s[["elapsed"]], paste(medoids, collapse = ","), "\n")
}
