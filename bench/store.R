#!/usr/bin/env Rscript
# fastpam()'s stores of the dissimilarities on a 10-dimensional mixture of
# 10 Gaussians, k = 10: the total time of a fit (dissimilarities included),
# its cost, iterations and the growth of the resident set, each fit in a
# fresh process (bench/store-child.R).
#
#   R_LIBS=<library with tavlin> Rscript bench/store.R
#   BENCH_SIZES=2000 BENCH_LARGE=0 Rscript bench/store.R   # a dry run
#
# Rows: at each of BENCH_SIZES (default 20000) "double", "none" and
# "float" from LAB and from BUILD; at BENCH_LARGE (default 1e5, 0 for none)
# "none" from LAB. BUILD there computes k n^2 dissimilarities: its time
# is estimated from the BUILD rows' ratio to their LAB rows, not run.
# Writes bench/store.csv and bench/store.md; BENCH_OUT moves them.

out_dir <- Sys.getenv("BENCH_OUT", "bench")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
sizes <- as.integer(strsplit(Sys.getenv("BENCH_SIZES", "20000"), ",")[[1]])
large <- as.numeric(Sys.getenv("BENCH_LARGE", "1e5"))
threads <- as.integer(Sys.getenv("BENCH_THREADS", tavlin:::default_threads()))
child <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                       value = TRUE))), "store-child.R")

run <- function(n, store, init) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(child, n, store, init, threads), stdout = TRUE)
  v <- as.numeric(strsplit(tail(out, 1), " ")[[1]])
  data.frame(n = n, store = store, init = init, threads = threads, seconds = v[1],
             cost = v[2], iterations = v[3], growth_mb = v[4])
}

rows <- list()
for (n in sizes) {
  for (init in c("LAB", "BUILD")) {
    for (store in c("double", "none", "float")) {
      rows[[length(rows) + 1L]] <- run(n, store, init)
      print(tail(rows, 1)[[1]])
    }
  }
}
if (large > 0) {
  rows[[length(rows) + 1L]] <- run(as.integer(large), "none", "LAB")
  print(tail(rows, 1)[[1]])
}
res <- do.call(rbind, rows)
utils::write.csv(res, file.path(out_dir, "store.csv"), row.names = FALSE)

ratio <- function(n, init, store, what = "seconds") {
  r <- res[res$n == n & res$init == init, ]
  r[r$store == store, what] / r[r$store == "double", what]
}
md <- c("# fastpam() by store of the dissimilarities",
        "",
        sprintf(paste0("10-dimensional mixture of 10 Gaussians, k = 10, %d threads on %d cores; ",
                       "%s; load at the start: %s."),
                threads, tavlin:::cpp_cores(), format(Sys.time(), "%Y-%m-%d %H:%M"),
                trimws(sub(".*load average:", "", system("uptime", intern = TRUE)))),
        "Each fit in a fresh process; time includes the dissimilarities; growth is the",
        "resident set's high-water mark above its size before the call.",
        "",
        "| n | init | store | seconds | vs double | cost | cost vs double (rel.) | iterations | growth (MB) |",
        "|---:|:---|:---|---:|---:|---:|---:|---:|---:|")
for (i in seq_len(nrow(res))) {
  r <- res[i, ]
  has_double <- any(res$n == r$n & res$init == r$init & res$store == "double")
  md <- c(md, sprintf("| %d | %s | %s | %.2f | %s | %.10g | %s | %d | %.0f |", r$n, r$init, r$store,
                      r$seconds,
                      if (has_double) sprintf("%.2f", ratio(r$n, r$init, r$store)) else "",
                      r$cost,
                      if (has_double) sprintf("%.2e", ratio(r$n, r$init, r$store, "cost") - 1)
                      else "",
                      as.integer(r$iterations), r$growth_mb))
}
if (large > 0 && length(sizes) > 0) {
  # BUILD's steps compute k n^2 dissimilarities: from the
  # largest size's BUILD-over-LAB time with "none", scaled by n^2.
  n0 <- max(sizes)
  b <- res[res$n == n0 & res$init == "BUILD" & res$store == "none", "seconds"]
  l <- res[res$n == n0 & res$init == "LAB" & res$store == "none", "seconds"]
  est <- max(0, b - l) * (large / n0)^2
  md <- c(md, "", sprintf(paste0("BUILD at n = %g with \"none\" (estimated, not run): about %.0f s ",
                                 "more than LAB (BUILD's extra time at n = %d, %.1f s, times (n / %d)^2)."),
                          large, est, n0, b - l, n0))
}
writeLines(md, file.path(out_dir, "store.md"))
