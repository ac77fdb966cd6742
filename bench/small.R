#!/usr/bin/env Rscript
# fastpam(d, k) on small data, an earlier library against this one: the call
# with every argument at its default (n = 50 and 150, k = 3 and 10) and
# cluster::pam(d, k) on the same dist, in child processes that alternate
# between the two libraries round by round, so that a change of the
# machine's speed meets both alike. Writes bench/small.md (BENCH_OUT moves
# it).
#
#   BENCH_LIB_BEFORE=<library with the earlier tavlin> \
#     R_LIBS=<library with this tavlin> Rscript bench/small.R
#
# BENCH_ROUNDS (default 5) sets the rounds; each child times every call with
# bench::mark() for at least 1 s and 200 calls, garbage collections included.
suppressPackageStartupMessages(library(tavlin))
script <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) == 1) normalizePath(f) else "bench/small.R"
})
mixture <- function(n, width, seed, p = 10L) {
  set.seed(seed)
  centres <- matrix(runif(10 * p, 0, width), nrow = 10)
  group <- sample.int(10L, n, replace = TRUE)
  centres[group, ] + matrix(rnorm(n * p), nrow = n)
}
cells <- expand.grid(k = c(3L, 10L), n = c(50L, 150L))

# ---- the child: one library, every cell once ---------------------------------
if (nzchar(Sys.getenv("TAVLIN_BENCH_SMALL"))) {
  suppressPackageStartupMessages(library(cluster))
  for (i in seq_len(nrow(cells))) {
    n <- cells$n[i]
    k <- cells$k[i]
    d <- dist(mixture(n, 3, n))
    b <- bench::mark(fastpam(d, k), cluster::pam(d, k), min_time = 1, min_iterations = 200L,
                     check = FALSE, filter_gc = FALSE)
    cat("time", n, k, stats::median(as.numeric(b$time[[1]])), stats::median(as.numeric(b$time[[2]])),
        "\n")
  }
  quit(save = "no")
}

before <- Sys.getenv("BENCH_LIB_BEFORE")
if (!nzchar(before)) stop("BENCH_LIB_BEFORE names no library")
rounds <- as.integer(Sys.getenv("BENCH_ROUNDS", "5"))
libs <- c(before = before, now = paste(.libPaths(), collapse = ":"))
times <- list()
for (r in seq_len(rounds)) for (v in names(libs)) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)), stdout = TRUE,
                 env = c("TAVLIN_BENCH_SMALL=1", sprintf("R_LIBS=%s", libs[[v]])))
  f <- strsplit(grep("^time ", out, value = TRUE), " +")
  if (length(f) != nrow(cells)) stop("the child of ", v, " gave: ", paste(tail(out, 3), collapse = " "))
  times[[length(times) + 1]] <- data.frame(
    version = v, round = r, n = as.integer(vapply(f, `[`, "", 2)), k = as.integer(vapply(f, `[`, "", 3)),
    fastpam = as.numeric(vapply(f, `[`, "", 4)), pam = as.numeric(vapply(f, `[`, "", 5)))
  cat(sprintf("round %d, %s done (load %s)\n", r, v, strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
}
tm <- do.call(rbind, times)
tm$ratio <- tm$pam / tm$fastpam
med <- function(col, v, n, k) stats::median(tm[[col]][tm$version == v & tm$n == n & tm$k == k])
load <- strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3]
md <- c("# fastpam(d, k) on small data, before and now", "",
        sprintf("Made by `BENCH_LIB_BEFORE=... Rscript bench/small.R` on %s (%d cores, %s, tavlin threads by default: %d), %s; load average at the end %s.",
                Sys.info()[["nodename"]], tavlin:::cpp_cores(), R.version.string, tavlin_threads(),
                format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), paste(load, collapse = " ")),
        "",
        sprintf("`fastpam(d, k)` (every other argument at its default) and `cluster::pam(d, k)` on the same `dist` (the overlapping mixture of 10 clusters in 10 dimensions), microseconds per call: in each of %d rounds a child R process per library times both calls with `bench::mark()` (at least 1 s and 200 calls each, garbage collections included), the libraries in turn; medians over the rounds. \"ratio\": cluster::pam's time over fastpam's in the same process, median over the rounds.", rounds),
        "", "| n | k | cluster::pam | fastpam before | ratio before | fastpam now | ratio now |",
        "|---:|---:|---:|---:|---:|---:|---:|")
for (i in seq_len(nrow(cells))) {
  n <- cells$n[i]
  k <- cells$k[i]
  md <- c(md, sprintf("| %d | %d | %.0f | %.0f | %.2fx | %.0f | **%.2fx** |", n, k,
                      1e6 * stats::median(tm$pam[tm$n == n & tm$k == k]),
                      1e6 * med("fastpam", "before", n, k), med("ratio", "before", n, k),
                      1e6 * med("fastpam", "now", n, k), med("ratio", "now", n, k)))
}
ranges <- vapply(seq_len(nrow(cells)), function(i) {
  x <- tm$ratio[tm$version == "now" & tm$n == cells$n[i] & tm$k == cells$k[i]]
  sprintf("n = %d, k = %d: %.2f-%.2fx", cells$n[i], cells$k[i], min(x), max(x))
}, "")
md <- c(md, "", paste0("Ratio now, smallest and largest round: ", paste(ranges, collapse = "; "), "."), "")
out <- file.path(Sys.getenv("BENCH_OUT", "bench"), "small.md")
writeLines(md, out)
cat(md, sep = "\n")
