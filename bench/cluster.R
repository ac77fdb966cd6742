# fastclara() on row chunks: 10^7 rows x 10 in a chunk set on disk, k = 10,
# the default samples; time and peak memory of the calling session on
# `sequential` and on `multisession` with 4 workers; the time of one chunk
# in each pass (for the article's estimate at larger n); and the bytes the
# calling session sends to its workers for data in memory, before and after
# the passes over row chunks.
#
#   BENCH_LIB_BEFORE=<library with tavlin before> Rscript bench/cluster.R [n]
#
# writes bench/cluster.md. Each measurement runs in a fresh R process (its
# peak resident memory, VmHWM, is the call's); the chunk set is written by
# one more process, piece by piece, so that no process holds all the data.
args <- commandArgs(TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e7
p <- 10
rows_per_chunk <- 1e6
out <- file.path("bench", "cluster.md")
rscript <- file.path(R.home("bin"), "Rscript")
lib_after <- Sys.getenv("R_LIBS")
lib_before <- Sys.getenv("BENCH_LIB_BEFORE")
dir <- file.path(tempdir(), "cluster-chunks")

child <- function(lines, lib = lib_after) {
  script <- tempfile(fileext = ".R")
  writeLines(lines, script)
  res <- system2(rscript, c("--vanilla", shQuote(script)), stdout = TRUE, stderr = TRUE,
                 env = paste0("R_LIBS=", shQuote(lib)))
  vals <- grep("^RESULT ", res, value = TRUE)
  if (!length(vals)) stop(paste(res, collapse = "\n"))
  as.list(utils::read.table(text = sub("^RESULT ", "", vals), header = FALSE))
}

# A Gaussian mixture of 20 centres in p dimensions, piece `i` of `pieces`.
mixture_lines <- c(
  "mixture <- function(m, p, seed) {",
  "  set.seed(seed)",
  "  centres <- matrix(rnorm(20 * p, sd = 4), 20)",
  "  centres[sample.int(20, m, TRUE), ] + matrix(rnorm(m * p), m)",
  "}")
peak <- "peak <- function() as.numeric(sub('.*:\\\\s*([0-9]+) kB', '\\\\1', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024"
# Every object serialised to a connection (a future's globals on their way to
# a worker's socket) counted by its serialised size.
sent <- c("sent <- 0",
          "trace(serialize, quote(if (!is.null(connection)) assign('sent', get('sent', globalenv()) + length(serialize(object, NULL)), globalenv())), print = FALSE)")

# The chunk set, written one piece of a million rows at a time.
invisible(child(c(
  "library(tavlin)", mixture_lines,
  sprintf("dir <- '%s'; unlink(dir, recursive = TRUE)", dir),
  sprintf("for (i in seq_len(%d)) write_chunks(mixture(%d, %d, i), dir, %d, append = i > 1)",
          ceiling(n / rows_per_chunk), as.integer(min(n, rows_per_chunk)), p,
          as.integer(rows_per_chunk)),
  "cat('RESULT 1\\n')")))

# fastclara() of the chunk set under a plan. The one-node Slurm (as root,
# with slurm-wlm and munge installed) is the test suite's, from
# tests/testthat/helper-slurm.R; its jobs are started within the clock.
slurm_lines <- function(workers) c(
  sprintf("source('%s')", normalizePath(file.path("tests", "testthat", "helper-slurm.R"))),
  "cl <- slurm_start()", "Sys.setenv(SLURM_CONF = cl$conf)",
  "options(future.cache.path = file.path(cl$dir, 'jobs'))",
  sprintf("future::plan(future.batchtools::batchtools_slurm, template = system.file('templates', 'slurm.tmpl', package = 'tavlin'), workers = %d)", workers))
run <- function(plan, workers) {
  child(c(
    "library(tavlin)", peak,
    sprintf("set <- read_chunks('%s')", dir),
    if (plan == "multisession") sprintf("future::plan(future::multisession, workers = %d)", workers),
    if (plan == "multisession") "invisible(future::value(future::future(1)))",
    if (plan == "batchtools_slurm") slurm_lines(workers),
    "t <- system.time(f <- fastclara(set, 10, seed = 1))[['elapsed']]",
    if (plan == "batchtools_slurm") "slurm_stop(cl)",
    "cat('RESULT', t, sprintf('%.6f', f$cost), peak(), f$threads, '\\n')"))
}
cells <- list(list("sequential", 1), list("multisession", 4))
slurm_ok <- Sys.info()[["effective_user"]] == "root" &&
  all(nzchar(Sys.which(c("munged", "slurmctld", "slurmd", "sbatch")))) &&
  requireNamespace("future.batchtools", quietly = TRUE)
if (slurm_ok) cells <- c(cells, list(list("batchtools_slurm", 4)))
times <- lapply(cells, function(cl) c(cl, run(cl[[1]], cl[[2]])))

# One chunk of 10^6 rows in each pass, on one thread: reading it, and the
# nearest of 10 medoids (a sample's total, or the final assignment).
per_chunk <- child(c(
  "library(tavlin)",
  sprintf("set <- read_chunks('%s')", dir),
  "t_read <- system.time(for (i in 1:3) x <- tavlin:::read_chunk(set, 1))[['elapsed']] / 3",
  "m <- x[1:10, ]",
  "t_near <- system.time(for (i in 1:3) tavlin:::native_nearest(m, x, 'euclidean', 2, 1L))[['elapsed']] / 3",
  "t_fit <- system.time(fastclara(x[1:4400, ], 10, samples = 1, sampsize = 4400, seed = 1, threads = 1))[['elapsed']]",
  sprintf("cat('RESULT', t_read, t_near, t_fit, file.size(file.path(set$dir, sub('desc$', 'bin', set$files[1]))), '\\n')")))

# Bytes the calling session writes (to its workers' sockets) over one call on
# data in memory, 10^6 rows x 10, under multisession with 4 workers.
transfer <- function(lib, label) {
  if (!nzchar(lib)) return(NULL)
  r <- child(c(
    "library(tavlin)", mixture_lines,
    "x <- mixture(1e6, 10, 1)",
    "future::plan(future::multisession, workers = 4)",
    "invisible(future::value(future::future(1)))", sent,
    "t <- system.time(f <- fastclara(x, 10, seed = 1))[['elapsed']]",
    "cat('RESULT', sent / 2^20, object.size(x) / 2^20, t, sprintf('%.6f', f$cost), '\\n')"), lib)
  c(list(label), r)
}
moved <- Filter(Negate(is.null), list(transfer(lib_before, "before"),
                                      transfer(lib_after, "after")))

load <- paste(readLines("/proc/loadavg"), collapse = " ")
lines <- c(
  "# fastclara() on a chunk set, and what moves to the workers", "",
  sprintf("Machine: %s, %d cores (load average %s at the end of the run); %s; %s UTC.",
          Sys.info()[["nodename"]], parallel::detectCores(), load, R.version.string,
          format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC")), "",
  "Command: `BENCH_LIB_BEFORE=... Rscript bench/cluster.R`.", "",
  sprintf("## The chunk set\n\nn = %s rows x %d columns (a Gaussian mixture of 20 centres) in %d chunks of %s rows (file-backed bigmemory matrices, %.0f MB a chunk), k = 10, the default 5 samples of %d objects, seed 1. One fresh R process per row; `sequential` on every core the process may use, `multisession` on 4 workers of 1 thread each (started before the clock), `batchtools_slurm` on a one-node Slurm (the test suite's, tests/testthat/helper-slurm.R) with at most 4 jobs at a time of 1 CPU each, tavlin's template, the jobs started within the clock; peak memory is the calling process's resident peak (VmHWM).",
          format(n, big.mark = ",", scientific = FALSE), p, ceiling(n / rows_per_chunk),
          format(rows_per_chunk, big.mark = ",", scientific = FALSE), per_chunk[[4]] / 2^20,
          as.integer(min(n, 4400))), "",
  "| plan | workers | threads | seconds | peak MB | cost |", "|---|---|---|---|---|---|",
  vapply(times, function(r) sprintf("| %s | %d | %d | %.1f | %.0f | %.6f |", r[[1]], r[[2]],
                                     as.integer(r[[6]]), r[[3]], r[[5]], r[[4]]), ""), "",
  "## One chunk", "",
  "One chunk of 10^6 rows x 10 on one thread: reading it from its file, the nearest of 10 medoids for each of its rows (one sample's share of a pass), and one sample's fit (4400 objects, k = 10).", "",
  "| step | seconds |", "|---|---|",
  sprintf("| read a chunk | %.3f |", per_chunk[[1]]),
  sprintf("| nearest of 10 medoids | %.3f |", per_chunk[[2]]),
  sprintf("| one sample's fit | %.3f |", per_chunk[[3]]), "",
  "## Data in memory: bytes to the workers", "",
  "n = 10^6 rows x 10 in memory (76 MB), k = 10, the default samples, `multisession` with 4 workers: the bytes the calling session sent to its workers during the call (every object serialised to a connection, counted by its serialised size: the futures with their globals). Before: tavlin at the commit before the passes over row chunks (every worker got the data in its future); after: this checkout, the data cut into runs of rows, one per worker, sent once (the pass that prices the samples also returns every row's nearest medoids), and only each sample's rows to the sample fits.", "",
  "| tavlin | MB sent | data MB | seconds | cost |", "|---|---|---|---|---|",
  vapply(moved, function(r) sprintf("| %s | %.0f | %.0f | %.1f | %.6f |", r[[1]], r[[2]], r[[3]],
                                    r[[4]], r[[5]]), ""))
writeLines(lines, out)
cat(lines, sep = "\n")
unlink(dir, recursive = TRUE)
