# tavlin::pam() against cluster::pam() on the same dist: time per call (the
# R-side work included) and whether the two results are identical().
#
#   R_LIBS=build/rlib Rscript bench/pam-dropin.R [out.md]
#
# Data: a reproducible mixture of 10 Gaussian clusters (unit spread) in 5
# dimensions, centres uniform in [0, 10]^5; the dist is built once per n,
# outside the timing. k = 10. Each figure is the median of 3 timed batches,
# a batch repeating the call until it took 0.2 s (one call for long runs).
# Variants and sizes where cluster::pam() would take very long are timed for
# tavlin only (marked "-"). Threads: the package default (all cores).

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1) args[1] else "bench/pam-dropin.md"
suppressPackageStartupMessages(library(tavlin))

loadavg <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
cpu <- sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])

mixture <- function(n, seed = 42) {
  set.seed(seed)
  centres <- matrix(runif(10 * 5, 0, 10), 10)
  centres[sample(10, n, TRUE), ] + matrix(rnorm(n * 5), n)
}

# Median seconds per call of f(), with a seed before each call.
timed <- function(f, batches = 3) {
  per_call <- numeric(batches)
  for (b in seq_len(batches)) {
    calls <- 0L
    start <- proc.time()[[3]]
    repeat {
      set.seed(1)
      f()
      calls <- calls + 1L
      took <- proc.time()[[3]] - start
      if (took >= 0.2) break
    }
    per_call[b] <- took / calls
    if (took > 20) break  # long runs: one timing is enough
  }
  median(per_call[per_call > 0])
}

# Where cluster::pam() is not timed (its time grows as n^2 per swap pass).
skip_cluster <- function(n, variant) {
  (variant %in% c("original", "o_1", "o_2") && n > 5000) ||
    (variant %in% c("f_3", "f_4", "f_5") && n > 10000)
}

grid <- rbind(
  expand.grid(n = c(20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000),
              variant = c("original", "f_5", "faster"), stringsAsFactors = FALSE),
  expand.grid(n = c(20, 50, 500, 2000, 5000), variant = c("o_1", "o_2", "f_3", "f_4"),
              stringsAsFactors = FALSE))
grid <- grid[order(grid$n, match(grid$variant, c("original", "faster", "f_5"))), ]
k <- 10L
threads <- tavlin:::default_threads()

commit <- tryCatch(system("git rev-parse --short HEAD", intern = TRUE), error = function(e) "?")
header <- c(
  "# tavlin::pam() against cluster::pam()",
  "",
  sprintf("Made by `R_LIBS=build/rlib Rscript bench/pam-dropin.R` at commit %s on %s, %s (%d cores; %s; cluster %s), %s.",
          commit, Sys.info()[["nodename"]], cpu, parallel::detectCores(), R.version.string,
          packageVersion("cluster"), format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  "",
  sprintf(paste("Data: 10 Gaussian clusters in 5 dimensions, `d <- dist(x)` built outside the timing;",
                "`pam(d, %d, variant = v)`, tavlin on %d threads (its default here). Seconds per call,",
                "median of 3 batches; `identical` compares the two results (the call spelled alike).",
                "The machine is shared: the 1-minute load average is given beside each row."), k, threads),
  "",
  "| n | k | variant | cluster::pam (s) | tavlin::pam (s) | speed-up | identical | load avg |",
  "|---:|---:|---|---:|---:|---:|---|---:|")
writeLines(header, out)
for (r in seq_len(nrow(grid))) {
  n <- grid$n[r]
  v <- grid$variant[r]

  d <- dist(mixture(n))
  load <- loadavg()
  call <- substitute(pam(d, k, variant = v), list(k = k, v = v))
  ours <- function() eval(call, list(pam = tavlin::pam, d = d))
  theirs <- function() eval(call, list(pam = cluster::pam, d = d))
  t_ours <- timed(ours)
  same <- "-"
  t_theirs <- NA
  if (!skip_cluster(n, v)) {
    t_theirs <- timed(theirs)
    set.seed(1); a <- theirs()
    set.seed(1); b <- ours()
    same <- if (identical(a, b)) "yes" else "NO"
    rm(a, b)
  }
  line <- sprintf("| %d | %d | %s | %s | %.4g | %s | %s | %.1f |", n, k, v,
                  if (is.na(t_theirs)) "-" else sprintf("%.4g", t_theirs), t_ours,
                  if (is.na(t_theirs)) "-" else sprintf("%.1f", t_theirs / t_ours), same, load)
  cat(line, "\n", sep = "")
  write(line, out, append = TRUE)
  rm(d); invisible(gc())
}
