#!/usr/bin/env Rscript
# Threads on a quiet and on a busy machine: cluster::pam()'s time divided by
# fastpam()'s and tavlin::pam()'s on small data, every argument at its
# default, and by fastpam()'s with the default threads from n = 50 to 20000
# (BENCH_RATIO_SIZES, which may be empty); the default thread count against
# the best one, quiet and with 4 cores busy; BUILD and LAB alone on 1 ... all
# cores, this checkout against an earlier commit; and how fast Ctrl-C
# (SIGINT) gives the prompt back, per phase and thread count.
#
#   bash bench/threads.sh [ratio] [load] [scale] [fits] [latency]   (installs, then runs this)
#   R_LIBS=<library with tavlin> Rscript bench/threads.R [ratio] [load] [scale] [fits] [latency]
#
# (default: ratio, load, latency). Writes bench/threads-<parts>.md and .csv
# (BENCH_OUT moves them). BENCH_LOADS ("quiet", "busy" or both, the default)
# picks the machine states of ratio, load and latency; BENCH_TRIALS (default
# 20) sets the interrupts per phase and thread count, BENCH_PHASES the
# phases of latency, BENCH_RATIO_SIZES the sizes of the ratio table,
# BENCH_SCALE_SIZES (default "10000 20000") and BENCH_SCALE_REPS (default 3)
# those of scale, whose earlier library threads.sh installs (BENCH_BEFORE,
# the commit; R_LIBS_BEFORE, its library). The part fits times whole fits
# (the start and the swaps) at 8 threads and all cores against the same
# earlier library and, with BENCH_LIB_MAIN, a library of the main branch
# (BENCH_FIT_SIZES, default "10000 20000"; BENCH_FIT_KS, default "10"). "Busy" means 4 more R processes
# spinning in `repeat {}` for the whole measurement (started and ended by
# their process ids here).
suppressPackageStartupMessages({
  library(tavlin)
  library(cluster)
})
script <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) == 1) normalizePath(f) else "bench/threads.R"
})
mixture <- function(n, width, seed, p = 10L) {
  set.seed(seed)
  centres <- matrix(runif(10 * p, 0, width), nrow = 10)
  group <- sample.int(10L, n, replace = TRUE)
  centres[group, ] + matrix(rnorm(n * p), nrow = n)
}
loadavg <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1]

# ---- the child of the latency part ------------------------------------------
# One phase on one thread count: a first uninterrupted run gives its length T,
# then (after a warm-up run) `trials` runs each receive SIGINT after a delay uniform in
# [0.1 T, 0.9 T] from a shell that stamps the time it signals; prints per
# trial "<interrupted> <seconds from the signal to the handler>".
if (nzchar(Sys.getenv("TAVLIN_BENCH_PHASE"))) {
  phase <- Sys.getenv("TAVLIN_BENCH_PHASE")
  threads <- as.integer(Sys.getenv("TAVLIN_BENCH_THREADS"))
  trials <- as.integer(Sys.getenv("BENCH_TRIALS", "20"))
  job <- switch(phase,
    "BUILD" = local({
      d <- dist(mixture(10000, 3, 1))
      function(i) fastpam(d, 20L, init = "BUILD", do.swap = FALSE, cluster.only = TRUE,
                          threads = threads)
    }),
    "LAB" = local({
      d <- dist(mixture(10000, 3, 2))
      function(i) fastpam(d, 3000L, init = "LAB", seed = i, do.swap = FALSE, cluster.only = TRUE,
                          threads = threads)
    }),
    "swap sweep" = local({
      d <- dist(mixture(6000, 3, 3))
      function(i) fastpam(d, 50L, init = "LAB", seed = i, cluster.only = TRUE, threads = threads)
    }),
    "swap blocks" = local({
      d <- dist(mixture(3000, 3, 4))
      function(i) fastpam(d, 300L, init = "LAB", seed = i, cluster.only = TRUE, threads = threads)
    }),
    "statistics" = local({
      x <- mixture(14000, 3, 5)
      cl <- sample.int(20L, nrow(x), replace = TRUE)
      med <- vapply(1:20, function(j) which(cl == j)[1], 1L)
      cl[med] <- 1:20
      function(i) tavlin:::native_statistics(list(data = x, metric = "euclidean", p = NULL),
                                             cl, med, threads, NULL)
    }),
    "dissimilarities" = local({
      x <- mixture(8000, 3, 6, p = 50L)
      function(i) tavlin:::native_dist(x, "euclidean", NULL, threads, NULL, NULL)
    }),
    "predict" = local({
      fit <- fastpam(mixture(2000, 3, 7), 100L, seed = 1, threads = threads)
      new <- mixture(1e6, 3, 8)
      function(i) predict(fit, new, threads = threads)
    }),
    stop("unknown phase ", phase))
  job(0L)  # once to warm up (page faults of a first allocation), then timed
  length_s <- system.time(job(0L))[["elapsed"]]
  cat("length", length_s, "\n")
  stamp <- tempfile()
  set.seed(threads)
  for (i in seq_len(trials)) {
    unlink(stamp)
    delay <- runif(1, 0.1, 0.9) * length_s
    system(sprintf("sh -c 'sleep %.3f; date +%%s.%%N > %s; kill -INT %d' &", delay, stamp,
                   Sys.getpid()))
    res <- tryCatch({ job(i); "finished" }, interrupt = function(e) "interrupted")
    back <- as.numeric(Sys.time())
    # A run that ended before the signal must not let it end this process.
    tryCatch({
      while (!file.exists(stamp) || !length(readLines(stamp, warn = FALSE))) Sys.sleep(0.01)
      Sys.sleep(0.1)
    }, interrupt = function(e) NULL)
    sent <- as.numeric(readLines(stamp))
    cat("trial", identical(res, "interrupted"), back - sent, "\n")
  }
  quit(save = "no")
}

# ---- the child of the scale part ----------------------------------------------
# One library (before or now) at one n: BUILD alone and LAB alone
# (do.swap = FALSE) at k = 10 and 50 on each thread count, once each after a
# warm-up; prints "<init> <k> <threads> <seconds>".
if (nzchar(Sys.getenv("TAVLIN_BENCH_SCALE"))) {
  n <- as.integer(Sys.getenv("TAVLIN_BENCH_SCALE"))
  counts <- as.integer(strsplit(Sys.getenv("TAVLIN_BENCH_COUNTS"), " ")[[1]])
  d <- dist(mixture(n, 3, n))
  one <- function(init, k, t) fastpam(d, k, init = init, seed = 1L, do.swap = FALSE,
                                      cluster.only = TRUE, threads = t)
  invisible(one("LAB", 10L, max(counts)))
  for (init in c("BUILD", "LAB")) for (k in c(10L, 50L)) for (t in counts) {
    s <- system.time(one(init, k, t))[["elapsed"]]
    cat("time", init, k, t, s, loadavg(), "\n")
  }
  quit(save = "no")
}

# ---- the child of the fits part -----------------------------------------------
# One library at one n: whole fits (BUILD or LAB, then the swaps) at the k
# and thread counts given, once each after a warm-up; prints
# "<init> <k> <threads> <seconds>".
if (nzchar(Sys.getenv("TAVLIN_BENCH_FITS"))) {
  n <- as.integer(Sys.getenv("TAVLIN_BENCH_FITS"))
  counts <- as.integer(strsplit(Sys.getenv("TAVLIN_BENCH_COUNTS"), " ")[[1]])
  ks <- as.integer(strsplit(Sys.getenv("TAVLIN_BENCH_KS"), " ")[[1]])
  d <- dist(mixture(n, 3, n))
  one <- function(init, k, t) fastpam(d, k, init = init, seed = 1L, cluster.only = TRUE, threads = t)
  invisible(one("LAB", ks[1], max(counts)))
  for (init in c("BUILD", "LAB")) for (k in ks) for (t in counts) {
    s <- system.time(one(init, k, t))[["elapsed"]]
    cat("time", init, k, t, s, loadavg(), "\n")
  }
  quit(save = "no")
}

parts <- commandArgs(TRUE)
if (!length(parts)) parts <- c("ratio", "load", "latency")
out_dir <- Sys.getenv("BENCH_OUT", "bench")
cores <- tavlin:::cpp_cores()
rows <- list()

# 4 R processes in busy loops, by process id.
busy <- NULL
start_load <- function() {
  r <- file.path(R.home("bin"), "Rscript")
  busy <<- vapply(1:4, function(i) {
    as.integer(system(sprintf("%s -e 'repeat {}' >/dev/null 2>&1 & echo $!", r), intern = TRUE))
  }, 1L)
  Sys.sleep(2)
}
stop_load <- function() {
  for (p in busy) tools::pskill(p)
  busy <<- NULL
  Sys.sleep(2)
}
on.exit(if (!is.null(busy)) stop_load(), add = TRUE)
loads <- c(quiet = "quiet", busy = "4 cores busy")
loads <- unname(loads[strsplit(Sys.getenv("BENCH_LOADS", "quiet busy"), " ")[[1]]])
if (anyNA(loads)) stop("BENCH_LOADS: \"quiet\", \"busy\" or both")
with_load <- function(load, f) {
  if (load != "quiet") {
    start_load()
    on.exit(stop_load())
  }
  f()
}
# Median of `reps` timings (seconds) of f(), and the load average meanwhile.
timed <- function(f, reps) {
  t <- vapply(seq_len(reps), function(i) {
    t0 <- proc.time()[["elapsed"]]
    f()
    proc.time()[["elapsed"]] - t0
  }, numeric(1))
  stats::median(t)
}
# At least `least` seconds of calls, in rounds of r calls: seconds per call.
per_call <- function(f, least = 0.5) {
  r <- 1L
  repeat {
    t <- system.time(for (i in seq_len(r)) f())[["elapsed"]]
    if (t >= least) return(t / r)
    r <- r * 4L
  }
}

md <- c("# Threads: small data, a busy machine, interrupts", "",
        sprintf("Made by `bash bench/threads.sh %s` on %s (%d cores; %s; cluster %s), %s.",
                paste(parts, collapse = " "), Sys.info()[["nodename"]], cores, R.version.string,
                as.character(utils::packageVersion("cluster")), format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
        sprintf("Default threads here: %d (`tavlin_threads()`). \"4 cores busy\": 4 more R processes in `repeat {}`. Each figure has the 1-minute load average beside it, read just after it was measured (it includes the busy processes and any other work on the machine, which is shared).", tavlin_threads()),
        "")

# ---- small data: every call with its defaults --------------------------------
# Seconds per call of f: the median over `rounds` rounds of bench::mark() of
# all of `calls` in turn (so that a change of the machine's load meets each
# alike), garbage collections included.
small_medians <- function(calls, rounds = 3L, seconds = 1) {
  times <- lapply(calls, function(f) numeric())
  for (r in seq_len(rounds)) {
    b <- bench::mark(exprs = lapply(names(calls), function(nm) bquote(.(calls[[nm]])())),
                     min_time = seconds, min_iterations = 100L, check = FALSE, filter_gc = FALSE)
    for (i in seq_along(calls)) times[[i]] <- c(times[[i]], as.numeric(b$time[[i]]))
  }
  vapply(times, stats::median, numeric(1))
}

if ("ratio" %in% parts) {
  md <- c(md, "## Small data: cluster::pam(d, k) time / tavlin's, every argument at its default", "",
          "`cluster::pam(d, k)` against `fastpam(d, k)` (LAB from a seed drawn by R, every core, the dissimilarities kept) and `tavlin::pam(d, k)`, on the same `dist` (the overlapping mixture of 10 clusters in 10 dimensions), everything the R functions do included. Medians of all the calls of 3 rounds of `bench::mark()` (at least 1 s and 100 calls per function and round, the three functions in turn; garbage collections included). A ratio above 1: tavlin faster.",
          "", "| load | n | k | cluster::pam (us) | fastpam (us) | ratio | tavlin::pam (us) | ratio | load avg |",
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|")
  for (load in loads) with_load(load, function() {
    for (n in c(50L, 150L)) for (k in c(3L, 10L)) {
      d <- dist(mixture(n, 3, n))
      m <- small_medians(list(cluster = function() cluster::pam(d, k),
                              fastpam = function() fastpam(d, k),
                              tavlin_pam = function() tavlin::pam(d, k)))
      la <- loadavg()
      md <<- c(md, sprintf("| %s | %d | %d | %.0f | %.0f | **%.2fx** | %.0f | %.2fx | %s |", load, n, k,
                           m[1] * 1e6, m[2] * 1e6, m[1] / m[2], m[3] * 1e6, m[1] / m[3], la))
      rows[[length(rows) + 1]] <<- data.frame(part = "small", load = load, n = n, k = k,
                                              cluster_pam = m[1], fastpam = m[2], tavlin_pam = m[3],
                                              loadavg = la)
      cat(tail(md, 1), "\n")
    }
  })
  md <- c(md, "")
}

# ---- pam's time over tavlin's, default threads --------------------------------
if ("ratio" %in% parts) {
  sizes <- as.integer(strsplit(Sys.getenv("BENCH_RATIO_SIZES", "50 150 500 1000 2000 5000 20000"), " ")[[1]])
  md <- c(md, "## cluster::pam() time / fastpam() time, default threads", "",
          "`pam(d, k)` (BUILD and the original swap, as a new user calls it; `variant = \"faster\"` for the LAB column) against `fastpam(d, k, init)` on the same `dist` (the overlapping mixture of 10 clusters in 10 dimensions), everything the R functions do included. Seconds per call: repeated calls for at least 0.5 s at n <= 1000, else the median of 3 calls (1 for pam at n = 20000). A ratio above 1: tavlin faster.",
          "The headline column \"defaults\" is `pam(d, k)` over `fastpam(d, k)`, both with their defaults (pam: BUILD and the original swap; fastpam: LAB, every core).",
          "", "| load | n | k | defaults | pam BUILD (s) | fastpam BUILD (s) | ratio | pam faster (s) | fastpam LAB (s) | ratio | load avg |",
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
  for (load in loads) with_load(load, function() {
    for (n in sizes) for (k in c(3L, 10L)) {
      d <- dist(mixture(n, 3, n))
      small <- n <= 1000
      pam_variant <- if (n >= 5000) "f_5" else "original"
      measure <- function(f, reps = 3L) if (small) per_call(f) else timed(f, reps)
      pb <- measure(function() pam(d, k, diss = TRUE, variant = pam_variant), if (n >= 20000) 1L else 3L)
      tb <- measure(function() fastpam(d, k, init = "BUILD", keep.diss = FALSE))
      pf <- measure(function() { set.seed(1); pam(d, k, diss = TRUE, variant = "faster") },
                    if (n >= 20000) 1L else 3L)
      tl <- measure(function() fastpam(d, k, init = "LAB", seed = 1L, keep.diss = FALSE))
      la <- loadavg()
      md <<- c(md, sprintf("| %s | %d | %d | %s | %.3g%s | %.3g | %.2fx | %.3g | %.3g | %.2fx | %s |", load, n, k,
                           if (pam_variant == "f_5") "" else sprintf("**%.2fx**", pb / tl),
                           pb, if (pam_variant == "f_5") " (f_5)" else "", tb, pb / tb, pf, tl, pf / tl, la))
      rows[[length(rows) + 1]] <<- data.frame(part = "ratio", load = load, n = n, k = k,
                                              pam_build = pb, tavlin_build = tb, pam_faster = pf,
                                              tavlin_lab = tl, loadavg = la)
      cat(tail(md, 1), "\n")
    }
  })
  md <- c(md, "", "(f_5): pam's `variant = \"f_5\"` (BUILD with the FastPAM swap) where the original swap would take minutes (BUILD, then the FastPAM swap search).", "")
}

# ---- default threads against the best, 4 cores busy --------------------------------
if ("load" %in% parts) {
  counts <- sort(unique(pmin(c(2L, 4L, 8L, 11L, cores), cores)))
  md <- c(md, "## Default threads against the best thread count", "",
          "`fastpam(d, k, init, seed = 1, threads = t)`, n as shown, the overlapping mixture; median of 3 calls, seconds. \"default\" is `threads = NULL`.",
          "", "| load | n | k | init | default (s) | best t | best (s) | default / best | pam (s) | pam / default | load avg |",
          "|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|")
  for (load in loads) with_load(load, function() {
    for (n in c(10000L, 20000L)) {
      d <- dist(mixture(n, 3, n))
      for (k in c(10L, 50L)) for (init in c("LAB", "BUILD")) {
        run <- function(t) function() fastpam(d, k, init = init, seed = 1L, threads = t, keep.diss = FALSE)
        def <- timed(run(NULL), 3L)
        each <- vapply(counts, function(t) timed(run(t), 3L), numeric(1))
        pam_s <- NA_real_
        if (n == 10000L && load != "quiet") {
          pam_s <- if (init == "LAB") timed(function() { set.seed(1); pam(d, k, diss = TRUE, variant = "faster") }, 1L)
                   else timed(function() pam(d, k, diss = TRUE, variant = "f_5"), 1L)
        }
        la <- loadavg()
        md <<- c(md, sprintf("| %s | %d | %d | %s | %.3f | %d | %.3f | %.2f | %s | %s | %s |", load, n, k, init,
                             def, counts[which.min(each)], min(each), def / min(each),
                             if (is.na(pam_s)) "" else sprintf("%.2f", pam_s),
                             if (is.na(pam_s)) "" else sprintf("%.1fx", pam_s / def), la))
        rows[[length(rows) + 1]] <<- data.frame(part = "load", load = load, n = n, k = k, init = init,
                                                default = def, best_threads = counts[which.min(each)],
                                                best = min(each), pam = pam_s, loadavg = la)
        cat(tail(md, 1), "\n")
      }
      rm(d)
      invisible(gc())
    }
  })
  md <- c(md, "", sprintf("Thread counts tried: %s. pam (`variant = \"faster\"` for LAB, \"f_5\" for BUILD) is timed once, at n = 10000 with the machine busy.", paste(counts, collapse = ", ")), "")
}

# ---- BUILD and LAB alone, before against now --------------------------------------
if ("scale" %in% parts) {
  lib_before <- Sys.getenv("R_LIBS_BEFORE")
  before <- Sys.getenv("BENCH_BEFORE", "78c0ca1")
  if (!nzchar(lib_before)) stop("scale: R_LIBS_BEFORE names no library (bench/threads.sh installs it)")
  counts <- sort(unique(pmin(c(1L, 2L, 4L, 8L, cores), cores)))
  sizes <- as.integer(strsplit(Sys.getenv("BENCH_SCALE_SIZES", "10000 20000"), " ")[[1]])
  reps <- as.integer(Sys.getenv("BENCH_SCALE_REPS", "3"))
  versions <- c(before = lib_before, now = paste(.libPaths(), collapse = ":"))
  times <- list()
  for (n in sizes) for (r in seq_len(reps)) for (v in names(versions)) {
    # The two libraries alternate, each in a child process of its own that
    # makes the same dist and runs every cell once.
    out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)), stdout = TRUE,
                   env = c(sprintf("TAVLIN_BENCH_SCALE=%d", n),
                           sprintf("TAVLIN_BENCH_COUNTS='%s'", paste(counts, collapse = " ")),
                           sprintf("R_LIBS=%s", versions[[v]])))
    f <- strsplit(grep("^time ", out, value = TRUE), " +")
    if (!length(f)) stop("scale: the child of ", v, " at n = ", n, " gave nothing: ", paste(tail(out, 3), collapse = " "))
    times[[length(times) + 1]] <- data.frame(version = v, n = n, rep = r,
                                             init = vapply(f, `[`, "", 2), k = as.integer(vapply(f, `[`, "", 3)),
                                             threads = as.integer(vapply(f, `[`, "", 4)),
                                             seconds = as.numeric(vapply(f, `[`, "", 5)),
                                             loadavg = vapply(f, `[`, "", 6))
    cat(sprintf("scale: n = %d, round %d, %s done (load %s)\n", n, r, v, loadavg()))
  }
  tm <- do.call(rbind, times)
  med <- stats::aggregate(seconds ~ version + n + init + k + threads, tm, stats::median)
  md <- c(md, sprintf("## BUILD alone and LAB alone: %s against this checkout", before), "",
          sprintf("`fastpam(d, k, init, seed = 1, do.swap = FALSE, cluster.only = TRUE, threads = t)` on the same `dist` (the overlapping mixture), seconds, median of %d rounds. In each round the library of commit %s (\"before\") and this checkout's (\"now\") run one after the other, each in a child R process that makes the dist and times every cell once after a warm-up call. \"now / before\" below 1: now faster. The load averages are the smallest and largest read just after the cells of the row (both versions).", reps, before),
          "", paste0("| init | n | k | | ", paste(counts, collapse = " | "), " | load avg |"),
          paste0("|---|---:|---:|---|", strrep("---:|", length(counts)), "---:|"))
  for (init in c("BUILD", "LAB")) for (n in sizes) for (k in c(10L, 50L)) {
    cell <- function(v) vapply(counts, function(t) med$seconds[med$version == v & med$n == n & med$init == init &
                                                                 med$k == k & med$threads == t], 1)
    b <- cell("before")
    w <- cell("now")
    la <- range(as.numeric(tm$loadavg[tm$n == n & tm$init == init & tm$k == k]))
    md <- c(md, sprintf("| %s | %d | %d | before | %s | %.2f-%.2f |", init, n, k, paste(sprintf("%.3f", b), collapse = " | "), la[1], la[2]),
            sprintf("| | | | now | %s | |", paste(sprintf("%.3f", w), collapse = " | ")),
            sprintf("| | | | now / before | %s | |", paste(sprintf("%.2f", w / b), collapse = " | ")))
    for (i in seq_along(counts)) {
      rows[[length(rows) + 1]] <- data.frame(part = "scale", load = "as found", n = n, k = k, init = init,
                                             threads = counts[i], before = b[i], now = w[i],
                                             loadavg = sprintf("%.2f-%.2f", la[1], la[2]))
    }
  }
  md <- c(md, "", "Nothing else is started for this table: run it on an idle machine (the load averages say how idle it was).", "")
}

# ---- whole fits, earlier libraries against now ------------------------------------
if ("fits" %in% parts) {
  lib_before <- Sys.getenv("R_LIBS_BEFORE")
  before <- Sys.getenv("BENCH_BEFORE", "78c0ca1")
  if (!nzchar(lib_before)) stop("fits: R_LIBS_BEFORE names no library (bench/threads.sh installs it)")
  counts <- sort(unique(pmin(c(8L, cores), cores)))
  sizes <- as.integer(strsplit(Sys.getenv("BENCH_FIT_SIZES", "10000 20000"), " ")[[1]])
  ks <- as.integer(strsplit(Sys.getenv("BENCH_FIT_KS", "10"), " ")[[1]])
  reps <- as.integer(Sys.getenv("BENCH_SCALE_REPS", "3"))
  versions <- c(before = lib_before)
  # BENCH_LIB_MAIN: a library of the main branch, a third column.
  if (nzchar(Sys.getenv("BENCH_LIB_MAIN"))) versions <- c(versions, main = Sys.getenv("BENCH_LIB_MAIN"))
  versions <- c(versions, now = paste(.libPaths(), collapse = ":"))
  times <- list()
  for (n in sizes) for (r in seq_len(reps)) for (v in names(versions)) {
    out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)), stdout = TRUE,
                   env = c(sprintf("TAVLIN_BENCH_FITS=%d", n),
                           sprintf("TAVLIN_BENCH_COUNTS='%s'", paste(counts, collapse = " ")),
                           sprintf("TAVLIN_BENCH_KS='%s'", paste(ks, collapse = " ")),
                           sprintf("R_LIBS=%s", versions[[v]])))
    f <- strsplit(grep("^time ", out, value = TRUE), " +")
    if (!length(f)) stop("fits: the child of ", v, " at n = ", n, " gave nothing: ", paste(tail(out, 3), collapse = " "))
    times[[length(times) + 1]] <- data.frame(version = v, n = n, rep = r,
                                             init = vapply(f, `[`, "", 2), k = as.integer(vapply(f, `[`, "", 3)),
                                             threads = as.integer(vapply(f, `[`, "", 4)),
                                             seconds = as.numeric(vapply(f, `[`, "", 5)),
                                             loadavg = vapply(f, `[`, "", 6))
    cat(sprintf("fits: n = %d, round %d, %s done (load %s)\n", n, r, v, loadavg()))
  }
  tm <- do.call(rbind, times)
  med <- stats::aggregate(seconds ~ version + n + init + k + threads, tm, stats::median)
  md <- c(md, sprintf("## Whole fits: %s against this checkout", paste(setdiff(names(versions), "now"), collapse = " and ")), "",
          sprintf("`fastpam(d, k, init, seed = 1, cluster.only = TRUE, threads = t)` (the start, then the swaps) on the same `dist` (the overlapping mixture), seconds, median of %d rounds. \"before\" is commit %s%s; in each round the libraries run one after the other, each in a child R process that makes the dist and times every cell once after a warm-up call. The load averages are the smallest and largest read just after the cells of the row.",
                  reps, before, if ("main" %in% names(versions)) ", \"main\" the main branch" else ""),
          "", paste0("| init | n | k | | ", paste(counts, collapse = " | "), " | load avg |"),
          paste0("|---|---:|---:|---|", strrep("---:|", length(counts)), "---:|"))
  for (init in c("BUILD", "LAB")) for (n in sizes) for (k in ks) {
    cell <- function(v) vapply(counts, function(t) med$seconds[med$version == v & med$n == n & med$init == init &
                                                                 med$k == k & med$threads == t], 1)
    w <- cell("now")
    la <- range(as.numeric(tm$loadavg[tm$n == n & tm$init == init & tm$k == k]))
    first <- TRUE
    for (v in setdiff(names(versions), "now")) {
      b <- cell(v)
      lead <- if (first) sprintf("| %s | %d | %d |", init, n, k) else "| | | |"
      md <- c(md, sprintf("%s %s | %s | %s", lead, v, paste(sprintf("%.3f", b), collapse = " | "),
                          if (first) sprintf("%.2f-%.2f |", la[1], la[2]) else "|"))
      first <- FALSE
    }
    md <- c(md, sprintf("| | | | now | %s | |", paste(sprintf("%.3f", w), collapse = " | ")))
    for (v in setdiff(names(versions), "now")) {
      md <- c(md, sprintf("| | | | now / %s | %s | |", v, paste(sprintf("%.2f", w / cell(v)), collapse = " | ")))
    }
    for (i in seq_along(counts)) {
      rows[[length(rows) + 1]] <- data.frame(part = "fits", load = "as found", n = n, k = k, init = init,
                                             threads = counts[i], before = cell("before")[i], now = w[i],
                                             loadavg = sprintf("%.2f-%.2f", la[1], la[2]))
    }
  }
  md <- c(md, "", "Nothing else is started for this table: run it on an idle machine (the load averages say how idle it was).", "")
}

# ---- interrupt latency -------------------------------------------------------------
if ("latency" %in% parts) {
  phases <- c("BUILD", "LAB", "swap sweep", "swap blocks", "statistics", "dissimilarities", "predict")
  if (nzchar(Sys.getenv("BENCH_PHASES"))) phases <- intersect(phases, strsplit(Sys.getenv("BENCH_PHASES"), ",")[[1]])
  counts <- sort(unique(c(2L, 4L, 8L, cores)))
  trials <- as.integer(Sys.getenv("BENCH_TRIALS", "20"))
  md <- c(md, "## Ctrl-C: seconds from SIGINT to R's handler", "",
          sprintf("A child R process per phase and thread count runs the phase once to learn its length T, then %d times receives SIGINT (from a shell that stamps the time) after a delay uniform in [0.1 T, 0.9 T], and catches the interrupt with `tryCatch(interrupt =)`. Phases (`cluster.only = TRUE` leaves the statistics to their own phase): BUILD (`fastpam(d, 20, init = \"BUILD\", do.swap = FALSE)`, n = 10000, with the distance check and the assignment), LAB (`k = 3000, do.swap = FALSE`, n = 10000), swap sweep (LAB then the swap search, k = 50, n = 6000: the tile wavefront, the recomputed costs and swaps), swap blocks (k = 300, n = 3000: the blocked scan), statistics (silhouettes and cluster statistics from data, n = 14000, k = 20), dissimilarities (`dist` of 8000 x 50), predict (1e6 new points, k = 100).", trials),
          "", "| load | phase | threads | T (s) | interrupted | median | 90 % | largest | load avg |",
          "|---|---|---:|---:|---:|---:|---:|---:|---:|")
  for (load in loads) with_load(load, function() {
    for (phase in phases) for (t in counts) {
      out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)), stdout = TRUE,
                     env = c(sprintf("TAVLIN_BENCH_PHASE='%s'", phase), sprintf("TAVLIN_BENCH_THREADS=%d", t),
                             sprintf("BENCH_TRIALS=%d", trials),
                             sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":"))))
      len <- as.numeric(sub("^length ", "", grep("^length ", out, value = TRUE)))
      tr <- do.call(rbind, lapply(strsplit(grep("^trial ", out, value = TRUE), " "), function(f)
        data.frame(interrupted = as.logical(f[2]), latency = as.numeric(f[3]))))
      la <- loadavg()
      if (is.null(tr)) {
        md <<- c(md, sprintf("| %s | %s | %d | | failed: %s | | | | %s |", load, phase, t,
                             paste(tail(out, 2), collapse = " "), la))
        next
      }
      lat <- tr$latency[tr$interrupted]
      q <- if (length(lat)) stats::quantile(lat, c(0.5, 0.9, 1), names = FALSE) else rep(NA, 3)
      md <<- c(md, sprintf("| %s | %s | %d | %.2f | %d of %d | %.3f | %.3f | %.3f | %s |", load, phase, t,
                           len, length(lat), nrow(tr), q[1], q[2], q[3], la))
      rows[[length(rows) + 1]] <<- data.frame(part = "latency", load = load, phase = phase, threads = t,
                                              length = len, interrupted = length(lat), median = q[1],
                                              p90 = q[2], largest = q[3], loadavg = la)
      cat(tail(md, 1), "\n")
    }
  })
  md <- c(md, "", "A trial whose run ended before the signal (\"interrupted\" below the trials) does not count. The seconds include the shell's `date` and `kill` and R's handler.", "")
}

tag <- paste(parts, collapse = "-")
writeLines(md, file.path(out_dir, sprintf("threads-%s.md", tag)))
# The parts' rows have columns of their own: each row gets them all.
cols <- unique(unlist(lapply(rows, names)))
all <- do.call(rbind, lapply(rows, function(r) { r[setdiff(cols, names(r))] <- NA; r[cols] }))
utils::write.csv(all, file.path(out_dir, sprintf("threads-%s.csv", tag)), row.names = FALSE)
