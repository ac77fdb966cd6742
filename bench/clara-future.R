#!/usr/bin/env Rscript
# fastclara() at n = 10^6 with the future and globals packages of Debian
# (future 1.31.0, globals 0.16.2) and with today's CRAN versions, for the
# package before and after the data travel to the samples in an
# environment (which future's search for globals does not walk).
#
#   BENCH_LIB_BEFORE=<tavlin before> BENCH_LIB_AFTER=<tavlin after> \
#   BENCH_CRAN_LIB=<library with CRAN's future, globals, future.apply, ...> \
#   Rscript bench/clara-future.R
#
# Each run is a fresh R process with the tavlin library and, for "CRAN",
# the CRAN library first on R_LIBS: 10-dimensional Gaussian mixture of 20
# centres (as bench/clara.R), fastclara(x, k, seed = 1) with its default
# samples and sampsize on 4 threads under plan(sequential), and on 2
# multisession workers of 2 threads each; the elapsed time of the call
# only. Also future_lapply() alone over a 10^6 x 10 matrix, passed as an
# argument or inside an environment. Writes bench/clara-future.md.
out_dir <- Sys.getenv("BENCH_OUT", "bench")

if (nzchar(Sys.getenv("BENCH_CHILD"))) {
  a <- strsplit(Sys.getenv("BENCH_CHILD"), ",")[[1]]
  what <- a[1]; n <- as.integer(a[2]); k <- as.integer(a[3]); plan <- a[4]
  suppressPackageStartupMessages(library(tavlin))
  set.seed(n)
  mu <- matrix(runif(20 * 10, 0, 10), nrow = 20)
  group <- sample.int(20, n, replace = TRUE)
  x <- matrix(rnorm(n * 10), nrow = n)
  for (j in 1:10) x[, j] <- x[, j] + mu[group, j]
  if (plan == "multisession") {
    future::plan(future::multisession, workers = 2)
    invisible(future::value(future::future(NULL)))  # the workers are up
    threads <- 2L
  } else {
    future::plan(future::sequential)
    threads <- 4L
  }
  invisible(gc())
  if (what == "fastclara") {
    t <- system.time(f <- fastclara(x, k, seed = 1, threads = threads))[["elapsed"]]
    cost <- f$cost
  } else {
    box <- new.env(parent = emptyenv())
    box$data <- x
    t <- system.time(if (what == "argument") {
      future.apply::future_lapply(1:5, function(i, data) nrow(data), data = x)
    } else {
      future.apply::future_lapply(1:5, function(i, box) nrow(box$data), box = box)
    })[["elapsed"]]
    cost <- NA
  }
  cat(sprintf("RESULT %.3f %.10g %s %s\n", t, cost, packageVersion("future"),
              packageVersion("globals")))
  quit(save = "no")
}

rscript <- file.path(R.home("bin"), "Rscript")
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
libs <- c(before = Sys.getenv("BENCH_LIB_BEFORE"), after = Sys.getenv("BENCH_LIB_AFTER"))
cran <- Sys.getenv("BENCH_CRAN_LIB")
stopifnot(all(nzchar(libs)), nzchar(cran))
run <- function(lib, future_lib, what, n, k, plan) {
  path <- paste(c(if (nzchar(future_lib)) future_lib, lib), collapse = ":")
  out <- system2(rscript, c("--vanilla", shQuote(script)), stdout = TRUE, stderr = TRUE,
                 env = c(paste0("R_LIBS=", path),
                         paste0("BENCH_CHILD=", paste(what, n, k, plan, sep = ","))))
  line <- grep("^RESULT ", out, value = TRUE)
  if (length(line) != 1L) stop(paste(out, collapse = "\n"))
  f <- strsplit(line, " ")[[1]]
  data.frame(seconds = as.numeric(f[2]), cost = as.numeric(f[3]),
             future = f[4], globals = f[5])
}

rows <- list()
for (future_lib in c(Debian = "", CRAN = cran)) {
  versions <- names(which(c(Debian = "", CRAN = cran) == future_lib))
  for (what in c("argument", "environment")) {
    r <- run(libs[["after"]], future_lib, what, 1e6, 0, "sequential")
    rows[[length(rows) + 1]] <- cbind(call = paste("future_lapply(), data as", what),
                                      tavlin = "-", k = NA, plan = "sequential", r)
  }
  for (plan in c("sequential", "multisession")) {
    for (k in c(10L, 50L)) {
      for (build in c("before", "after")) {
        r <- run(libs[[build]], future_lib, "fastclara", 1e6, k, plan)
        rows[[length(rows) + 1]] <- cbind(call = "fastclara(x, k, seed = 1)", tavlin = build,
                                          k = k, plan = plan, r)
        message(sprintf("%s %s k=%d %s: %.2f s", versions, build, k, plan, r$seconds))
      }
    }
  }
}
res <- do.call(rbind, rows)

md <- c(
  "# fastclara() with Debian's and with CRAN's future",
  "",
  sprintf("Machine: %s, %d cores (shared with other jobs during the run: load average %s at the end); R %s; %s.",
          Sys.info()[["nodename"]], parallel::detectCores(),
          paste(readLines("/proc/loadavg", warn = FALSE), collapse = " "),
          getRversion(), format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  "",
  "Command: `BENCH_LIB_BEFORE=... BENCH_LIB_AFTER=... BENCH_CRAN_LIB=... Rscript bench/clara-future.R`",
  "(before: tavlin passing the data matrix to the samples as an argument of",
  "`future_lapply()`; after: inside an environment). One fresh R process per row;",
  "n = 10^6 objects in 10 variables (a Gaussian mixture of 20 centres), the",
  "default samples (5) and sampsize (`min(n, 4000 + 40 k, 20000)`); `sequential`",
  "runs on 4 threads, `multisession` on 2 workers of 2 threads; elapsed seconds",
  "of the call alone (the workers already started). The `future_lapply()` rows",
  "time `future_lapply(1:5, f, data = x)` and the same with `x` inside an environment.",
  "",
  "| call | tavlin | k | plan | future | globals | seconds | cost |",
  "|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %s | %s | %s | %.2f | %s |", res$call, res$tavlin,
          ifelse(is.na(res$k), "-", res$k), res$plan, res$future, res$globals, res$seconds,
          ifelse(is.na(res$cost), "-", format(res$cost, digits = 10)))
)
writeLines(md, file.path(out_dir, "clara-future.md"))
cat(md, sep = "\n")
