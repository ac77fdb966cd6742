#!/usr/bin/env Rscript
# The engine on every core: thread scaling, tavlin on all cores against
# cluster::pam in the same run, the peak memory of fastpam(d), and how fast
# an interrupt ends a run.
#
#   R_LIBS=<library with tavlin> Rscript bench/engine.R [scaling] [pam] [memory] [interrupt]
#
# (default: all four). Writes bench/engine.md (and bench/engine.csv).
# BENCH_SIZES="5000 10000 20000" sets the sizes of the comparison with pam.
suppressPackageStartupMessages({
  library(tavlin)
  library(cluster)
})
parts <- commandArgs(TRUE)
if (!length(parts)) parts <- c("scaling", "pam", "memory", "interrupt")
out_dir <- Sys.getenv("BENCH_OUT", "bench")
sizes <- as.integer(strsplit(Sys.getenv("BENCH_SIZES", "5000 10000 20000"), " ")[[1]])
cores <- tavlin:::cpp_cores()
script <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) == 1) normalizePath(f) else "bench/engine.R"
})

mixture <- function(n, width, seed) {
  set.seed(seed)
  centres <- matrix(runif(100, 0, width), nrow = 10)
  group <- sample.int(10L, n, replace = TRUE)
  centres[group, ] + matrix(rnorm(n * 10), nrow = n)
}
median_time <- function(reps, f) {
  stats::median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], numeric(1)))
}
md <- c("# The engine on every core", "",
        sprintf("Made by `Rscript bench/engine.R` on %s (%d cores; %s; cluster %s), %s.",
                Sys.info()[["nodename"]], cores, R.version.string,
                as.character(utils::packageVersion("cluster")), format(Sys.time(), "%Y-%m-%d %H:%M")),
        sprintf("Load average at the start: %s.", paste(readLines("/proc/loadavg"), collapse = "")),
        "")
rows <- list()

# ---- a child process for the peak memory and the interrupt ---------------
if (identical(Sys.getenv("TAVLIN_BENCH_CHILD"), "memory")) {
  status <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  n <- as.integer(Sys.getenv("TAVLIN_BENCH_N"))
  d <- dist(mixture(n, 3, n + 1))
  invisible(gc())
  before <- status("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  fit <- fastpam(d, 10L, init = "LAB", seed = 1L, keep.diss = FALSE)
  cat(status("VmHWM") - before, object.size(d) / 2^20, "\n")
  quit(save = "no")
}
if (identical(Sys.getenv("TAVLIN_BENCH_CHILD"), "interrupt")) {
  rss <- function() {
    line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  n <- 20000L
  d <- dist(mixture(n, 3, n + 1))
  stamp <- tempfile()
  for (i in 1:20) {
    unlink(stamp)
    system(sprintf("sh -c 'sleep 2; date +%%s.%%N > %s; kill -INT %d' &", stamp, Sys.getpid()))
    # BUILD, which on all cores takes longer than 2 s here; LAB on 4 threads.
    init <- if (i %% 2) "BUILD" else "LAB"
    res <- tryCatch(fastpam(d, 50L, init = init, seed = i, keep.diss = FALSE,
                            threads = if (init == "LAB") 4L else NULL),
                    interrupt = function(e) "interrupted")
    back <- as.numeric(Sys.time())
    # A run that ended before the signal must not let it end this session.
    tryCatch(while (!file.exists(stamp) || !length(readLines(stamp, warn = FALSE))) Sys.sleep(0.01),
             interrupt = function(e) NULL)
    sent <- as.numeric(readLines(stamp))
    cat(i, init, identical(res, "interrupted"), back - sent, rss(), "\n")
  }
  quit(save = "no")
}
child <- function(kind, n = 20000L) {
  out <- system2("Rscript", script, stdout = TRUE,
                 env = c(sprintf("TAVLIN_BENCH_CHILD=%s", kind), sprintf("TAVLIN_BENCH_N=%d", n),
                         sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":"))))
  out
}

# ---- thread scaling ------------------------------------------------------
if ("scaling" %in% parts) {
  n <- 20000L
  d <- dist(mixture(n, 3, n + 1))
  counts <- unique(c(1L, 2L, 4L, 8L, cores))
  md <- c(md, "## Thread scaling", "",
          sprintf("`fastpam(d, k, init, seed = 1, threads = t)` on the overlapping mixture, n = %d; median of 3 runs, seconds.", n),
          "", "| k | init | threads | seconds | speed-up over 1 thread | same clustering as 1 thread |",
          "|---:|---|---:|---:|---:|---|")
  for (k in c(10L, 50L)) for (init in c("LAB", "BUILD")) {
    one <- NULL
    for (t in counts) {
      fit <- NULL
      s <- median_time(3, function() fit <<- fastpam(d, k, init = init, seed = 1L, threads = t, keep.diss = FALSE))
      if (is.null(one)) { one <- fit; s1 <- s }
      same <- identical(fit$medoids, one$medoids) && identical(fit$clustering, one$clustering) &&
        identical(fit$cost, one$cost)
      md <- c(md, sprintf("| %d | %s | %d | %.3f | %.2fx | %s |", k, init, t, s, s1 / s, if (same) "yes" else "NO"))
      rows[[length(rows) + 1]] <- data.frame(part = "scaling", n = n, k = k, contender = paste("tavlin", init),
                                             threads = t, seconds = s, cost = fit$cost)
    }
  }
  rm(d)
  invisible(gc())
  md <- c(md, "")
}

# ---- against cluster::pam -------------------------------------------------
if ("pam" %in% parts) {
  md <- c(md, "## tavlin on all cores against cluster::pam", "",
          "The overlapping mixture; tavlin median of 3 runs, pam one run (one core). Costs are totals.", "",
          "| n | k | tavlin BUILD s | pam f_5 s | speed-up | tavlin LAB s | pam faster s | speed-up | BUILD cost | f_5 cost | LAB cost | faster cost |",
          "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
  for (n in sizes) {
    d <- dist(mixture(n, 3, n + 1))
    for (k in c(10L, 50L)) {
      b <- l <- NULL
      tb <- median_time(3, function() b <<- fastpam(d, k, init = "BUILD", keep.diss = FALSE))
      tl <- median_time(3, function() l <<- fastpam(d, k, init = "LAB", seed = 1L, nstart = 1L, keep.diss = FALSE))
      tf5 <- system.time(pf5 <- pam(d, k, diss = TRUE, variant = "f_5"))[["elapsed"]]
      set.seed(1)
      tfa <- system.time(pfa <- pam(d, k, diss = TRUE, variant = "faster"))[["elapsed"]]
      md <- c(md, sprintf("| %d | %d | %.3f | %.2f | %.1fx | %.3f | %.2f | %.1fx | %.2f | %.2f | %.2f | %.2f |",
                          n, k, tb, tf5, tf5 / tb, tl, tfa, tfa / tl, b$cost, pf5$objective[["swap"]] * n,
                          l$cost, pfa$objective[["swap"]] * n))
      rows[[length(rows) + 1]] <- data.frame(part = "pam", n = n, k = k,
                                             contender = c("tavlin BUILD", "pam f_5", "tavlin LAB", "pam faster"),
                                             threads = c(b$threads, 1L, l$threads, 1L),
                                             seconds = c(tb, tf5, tl, tfa),
                                             cost = c(b$cost, pf5$objective[["swap"]] * n, l$cost,
                                                      pfa$objective[["swap"]] * n))
      cat(sprintf("pam n=%d k=%d done\n", n, k))
    }
    rm(d)
    invisible(gc())
  }
  md <- c(md, "")
}

# ---- peak memory ---------------------------------------------------------
if ("memory" %in% parts) {
  md <- c(md, "## Peak memory of fastpam(d)", "",
          "Growth of the resident set's high-water mark during `fastpam(d, 10)` in a fresh R process, against the size of `d`.", "",
          "| n | dist MB | peak growth MB | growth / dist |", "|---:|---:|---:|---:|")
  for (n in sizes) {
    v <- as.numeric(strsplit(trimws(tail(child("memory", n), 1)), " +")[[1]])
    md <- c(md, sprintf("| %d | %.1f | %.1f | %.3f |", n, v[2], v[1], v[1] / v[2]))
  }
  md <- c(md, "")
}

# ---- interrupts ------------------------------------------------------------
if ("interrupt" %in% parts) {
  out <- child("interrupt")
  v <- utils::read.table(text = out, col.names = c("run", "init", "interrupted", "latency", "rss_mb"))
  md <- c(md, "## Interrupts", "",
          "SIGINT 2 s into `fastpam(d, 50)` at n = 20000 (BUILD on all cores and LAB on 4 threads in turn), 20 times in one R session:",
          "the time from the signal to R's control, and the resident size after each.", "",
          sprintf("- interrupted: %d of %d runs", sum(v$interrupted), nrow(v)),
          sprintf("- latency: median %.3f s, largest %.3f s", stats::median(v$latency), max(v$latency)),
          sprintf("- resident size after runs 1, 10, 20: %.0f, %.0f, %.0f MB", v$rss_mb[1], v$rss_mb[10], v$rss_mb[20]),
          "")
}

writeLines(md, file.path(out_dir, "engine.md"))
if (length(rows)) utils::write.csv(do.call(rbind, rows), file.path(out_dir, "engine.csv"), row.names = FALSE)
cat(md, sep = "\n")
