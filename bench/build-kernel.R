#!/usr/bin/env Rscript
# BUILD's selection pass, an earlier library against this checkout's: BUILD
# alone (`fastpam(d, k, init = "BUILD", do.swap = FALSE, cluster.only = TRUE,
# threads = t)`) on the mixture's dist, k = 10 and 50, on 1, 8 and 15
# threads. Each cell is one call in a child R process (bench/build-kernel-child.R,
# after a warm-up call); in every round the two libraries run one after the
# other in separate processes, which goes first alternating; the table holds
# the medians of the rounds, and the check that both gave the same medoids.
#
#   BENCH_LIB_OLD=<library> BENCH_LIB_NEW=<library> Rscript bench/build-kernel.R
#
# BENCH_OLD names the earlier commit in the table, BENCH_SIZES (default
# "10000 20000") the sizes, BENCH_ROUNDS (default "3 1") the rounds of each
# size, BENCH_THREADS (default "1 8 15") the threads. The one-thread cells
# of a round run both libraries on the same core (another core each round);
# BENCH_PIN=0 leaves them unpinned. Writes bench/build-kernel.md and .csv
# (BENCH_OUT: another file).
env <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) v else default
}
libs <- c(old = env("BENCH_LIB_OLD", ""), new = env("BENCH_LIB_NEW", ""))
if (any(!nzchar(libs))) stop("BENCH_LIB_OLD and BENCH_LIB_NEW must name the two libraries")
old_name <- env("BENCH_OLD", "the earlier commit")
sizes <- as.integer(strsplit(env("BENCH_SIZES", "10000 20000"), " ")[[1]])
rounds <- as.integer(strsplit(env("BENCH_ROUNDS", "3 1"), " ")[[1]])
rounds <- rep_len(rounds, length(sizes))
threads <- as.integer(strsplit(env("BENCH_THREADS", "1 8 15"), " ")[[1]])
out <- env("BENCH_OUT", "bench/build-kernel.md")
child <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                   "build-kernel-child.R")
pin <- env("BENCH_PIN", "1") == "1" && nzchar(Sys.which("taskset"))
ncores <- parallel::detectCores()
core <- function(s, r) ((s - 1) * 7 + (r - 1) * 4) %% ncores
loadavg <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])

rows <- list()
for (s in seq_along(sizes)) {
  for (r in seq_len(rounds[s])) {
    for (t in threads) {
      order <- if (r %% 2 == 1) c("old", "new") else c("new", "old")
      for (v in order) {
        # One thread: both libraries of the round on the same core (the
        # cores of a shared machine differ in speed; taskset from util-linux).
        cmd <- "Rscript"
        if (t == 1 && pin) cmd <- c("taskset", "-c", as.character(core(s, r)), cmd)
        lines <- system2(cmd[1], c(cmd[-1], child), stdout = TRUE,
                         env = c(paste0("V=", v), paste0("N=", sizes[s]), paste0("T=", t),
                                 paste0("R_LIBS=", libs[[v]])))
        load <- loadavg()
        for (line in lines) {
          f <- strsplit(trimws(line), " ")[[1]]
          rows[[length(rows) + 1]] <- data.frame(v = f[1], n = as.integer(f[2]), k = as.integer(f[3]),
                                                 t = as.integer(f[4]), s = as.numeric(f[5]),
                                                 medoids = f[6], round = r, load = load)
        }
        cat(sprintf("n = %d, round %d, %d threads, %s done (load %.2f)\n", sizes[s], r, t, v, load))
      }
    }
  }
}
res <- do.call(rbind, rows)
cells <- unique(res[c("n", "k", "t")])
table <- do.call(rbind, lapply(seq_len(nrow(cells)), function(i) {
  x <- merge(res, cells[i, ])
  old <- x[x$v == "old", ]
  new <- x[x$v == "new", ]
  data.frame(n = cells$n[i], k = cells$k[i], t = cells$t[i], rounds = nrow(old),
             old = median(old$s), new = median(new$s),
             same = length(unique(x$medoids)) == 1,
             load = sprintf("%.2f-%.2f", min(x$load), max(x$load)))
}))
table <- table[order(table$n, table$k, table$t), ]
fmt <- function(x) sprintf("%.3f", x)
md <- c(
  "# BUILD's selection pass: SSE2 pairs of columns",
  "",
  sprintf("Made by `Rscript bench/build-kernel.R` on %s (%d cores; %s), %s UTC.",
          Sys.info()[["nodename"]], parallel::detectCores(), R.version.string,
          format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC")),
  "",
  paste0("`fastpam(d, k, init = \"BUILD\", do.swap = FALSE, cluster.only = TRUE, threads = t)` on the dist ",
         "of the mixture (10 overlapping groups in 10 dimensions), seconds, one call per child process ",
         "after a warm-up call, median of the rounds. \"old\": ", old_name, "; \"new\": this checkout. ",
         "In each round the two run one after the other, which goes first alternating. \"same medoids\": ",
         "both gave the same medoids in every round. ",
         if (pin) paste("On one thread both processes of a round run on the same core (`taskset`),",
                        "another core each round, as the cores of this shared machine differ in speed. ")
         else "",
         "The load average (1 minute) is the smallest and ",
         "largest read just after the cell's processes; the machine is shared."),
  "",
  "| n | k | threads | rounds | old | new | new / old | same medoids | load avg |",
  "|---:|---:|---:|---:|---:|---:|---:|---|---:|",
  sprintf("| %d | %d | %d | %d | %s | %s | %.2f | %s | %s |", table$n, table$k, table$t, table$rounds,
          fmt(table$old), fmt(table$new), table$new / table$old, ifelse(table$same, "yes", "NO"),
          table$load))
writeLines(md, out)
write.csv(res, sub("\\.md$", ".csv", out), row.names = FALSE)
cat(md, sep = "\n")
