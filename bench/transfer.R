# What fastclara() moves between the calling session and its workers for
# data in memory, and the calling session's peak memory: 10^6 rows x 10
# (a Gaussian mixture of 20 centres), k = 10, the default 5 samples, seed 1,
# under `sequential` and under `multisession` with 2 and 4 workers, for
# tavlin before (rows sent for the samples' totals and again for the
# assignment) and after (the rows sent once; the assignment from the
# nearest medoids that the pass pricing the samples returns).
#
#   BENCH_LIB_BEFORE=<library with tavlin before> Rscript bench/transfer.R [n]
#
# (the tavlin after first in R_LIBS) writes bench/transfer.md. Each cell
# runs in a fresh R process: the bytes are those of every object the
# calling session serialised to a connection (a future's globals on their
# way to a worker's socket: sent) and unserialised from one (the futures'
# values: received), each counted by its serialised size; the peak is the
# process's resident peak (VmHWM) less its resident size before the call,
# data included, in a second call without the tracing.
args <- commandArgs(TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e6
out <- file.path("bench", "transfer.md")
rscript <- file.path(R.home("bin"), "Rscript")
lib_after <- Sys.getenv("R_LIBS")
lib_before <- Sys.getenv("BENCH_LIB_BEFORE")

child <- function(lines, lib) {
  script <- tempfile(fileext = ".R")
  writeLines(lines, script)
  res <- system2(rscript, c("--vanilla", shQuote(script)), stdout = TRUE, stderr = TRUE,
                 env = paste0("R_LIBS=", shQuote(lib)))
  vals <- grep("^RESULT ", res, value = TRUE)
  if (!length(vals)) stop(paste(res, collapse = "\n"))
  as.list(utils::read.table(text = sub("^RESULT ", "", vals), header = FALSE))
}

# One call in a fresh process: with `traced`, the bytes (the tracing's own
# copies of what is serialised raise the peak, so the peak is measured in a
# call without it).
measure <- function(lib, workers, weighted, traced) {
  child(c(
    "library(tavlin)",
    "status <- function(key) as.numeric(sub('.*:\\\\s*([0-9]+) kB', '\\\\1', grep(paste0('^', key), readLines('/proc/self/status'), value = TRUE))) / 1024",
    "set.seed(1)",
    "centres <- matrix(rnorm(20 * 10, sd = 4), 20)",
    sprintf("x <- centres[sample.int(20, %d, TRUE), ] + matrix(rnorm(%d * 10), %d)",
            as.integer(n), as.integer(n), as.integer(n)),
    "rm(centres)",
    if (workers > 1) sprintf("future::plan(future::multisession, workers = %d)", workers),
    if (workers > 1) "invisible(future::value(future::future(1)))",
    "sent <- 0; received <- 0",
    if (traced) c(
      "trace(serialize, quote(if (!is.null(connection)) assign('sent', get('sent', globalenv()) + length(serialize(object, NULL)), globalenv())), print = FALSE)",
      "trace(unserialize, exit = quote(if (inherits(connection, 'connection')) assign('received', get('received', globalenv()) + length(serialize(returnValue(), NULL)), globalenv())), print = FALSE)"),
    if (weighted) "w <- rep(1, nrow(x))" else "w <- NULL",
    "invisible(gc(reset = TRUE))",
    "before <- status('VmRSS')",
    "t <- system.time(f <- fastclara(x, 10, seed = 1, weights = w))[['elapsed']]",
    "cat('RESULT', sent / 2^20, received / 2^20, status('VmHWM') - before, t, sprintf('%.6f', f$cost), object.size(x) / 2^20, '\\n')"),
    lib)
}

cell <- function(lib, label, workers, weighted = FALSE) {
  if (!nzchar(lib)) return(NULL)
  bytes <- measure(lib, workers, weighted, TRUE)
  plain <- measure(lib, workers, weighted, FALSE)
  # Bytes from the traced call; peak, seconds and cost from the plain one.
  c(list(label, workers, weighted), bytes[1:2], plain[3:6])
}

cells <- list()
for (workers in c(1, 2, 4)) {
  cells <- c(cells, list(cell(lib_before, "before", workers), cell(lib_after, "after", workers)))
}
# The other way of giving the caller the best sample's distances: the
# workers return every row's distance for every sample (as they do with
# case weights; weights of 1 give the unweighted fit).
cells <- c(cells, list(cell(lib_after, "after, distances returned", 4, TRUE)))
cells <- Filter(Negate(is.null), cells)

load <- paste(readLines("/proc/loadavg"), collapse = " ")
data_mb <- cells[[1]][[9]]
lines <- c(
  "# fastclara() on data in memory: what moves to and from the workers", "",
  sprintf("Machine: %s, %d cores (load average %s at the end of the run); %s; %s UTC.",
          Sys.info()[["nodename"]], parallel::detectCores(), load, R.version.string,
          format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC")), "",
  "Command: `BENCH_LIB_BEFORE=... Rscript bench/transfer.R`.", "",
  sprintf(paste("n = %s rows x 10 in memory (%.0f MB; a Gaussian mixture of 20 centres), k = 10, the default 5 samples of 4400 objects, seed 1; one fresh R process per row, the workers of `multisession` (1 thread each) started before the call.",
                "MB sent and received: every object the calling session serialised to a connection (the futures with their globals, on their way to the workers' sockets) and unserialised from one (the futures' values), each counted by its serialised size (R's `serialize()`, traced).",
                "Peak MB: the calling process's resident peak (VmHWM) less its resident size just before the call, the data already in it, measured (with the seconds) in a second call without the tracing, whose copies of what is serialised would count.",
                "Before: tavlin before this change, whose pass pricing the samples and pass assigning every row each sent the rows cut into one run per worker; after: one pass, which also returns each sample's nearest medoid of every row (one byte a row for k up to 255), the distances of the best sample's rows then computed in the calling session (one per row)."),
          format(n, big.mark = ",", scientific = FALSE), data_mb), "",
  "| tavlin | workers | MB sent | MB received | peak MB | seconds | cost |",
  "|---|---|---|---|---|---|---|",
  vapply(cells, function(r) sprintf("| %s | %s | %.1f | %.1f | %.0f | %.1f | %.6f |", r[[1]],
                                    if (r[[2]] == 1) "1 (sequential)" else r[[2]], r[[4]], r[[5]],
                                    r[[6]], r[[7]], r[[8]]), ""), "",
  "With `sequential` nothing is serialised: the futures run in the calling session. \"Distances returned\": the alternative, every row's distance for every sample sent back by the workers (12 bytes a row a sample with its nearest medoid as an integer; here 9, with one byte), measured with case weights of 1, which give the unweighted fit.")
writeLines(lines, out)
cat(lines, sep = "\n")
