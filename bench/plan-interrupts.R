# fastclara() interrupted on the multi-process plans, and the call after it.
#
#   Rscript bench/plan-interrupts.R [out.md] [trials]
#
# Each trial is a new R process (tests/testthat/helper-plans.R writes its
# script): it sets the plan, warms the workers, signals itself SIGINT a given
# time into a fastclara() call whose samples take seconds (the delays spread
# over 0.15-0.45 s), and then calls fastclara() on small data again, which must
# give the cost that plan(sequential) gives. A trial that has not ended after
# 90 s is stopped ("hung": the next call waits on a socket).
#
# The libraries: BENCH_LIBS, a ";"-separated list of "name=path:path" entries
# (tavlin first, then anything that overrides the system's packages); by
# default the tavlin of build/rlib on the system's future. The plans:
# multisession (2 workers); mirai (2 daemons through future.mirai) where
# future.mirai is found; batchtools_slurm (2 jobs on a one-node Slurm that
# tests/testthat/helper-slurm.R starts) as root where Slurm is installed.
args <- commandArgs(TRUE)
out_file <- if (length(args) >= 1L) args[[1]] else "bench/plan-interrupts.md"
trials <- if (length(args) >= 2L) as.integer(args[[2]]) else 8L
source("tests/testthat/helper-plans.R")
source("tests/testthat/helper-slurm.R")

libs <- Sys.getenv("BENCH_LIBS", "tavlin=build/rlib")
libs <- strsplit(strsplit(libs, ";", fixed = TRUE)[[1]], "=", fixed = TRUE)
libs <- stats::setNames(lapply(libs, function(l) normalizePath(strsplit(l[2], ":", fixed = TRUE)[[1]])),
                        vapply(libs, `[`, "", 1))

slurm <- NULL
if (is.null(slurm_unavailable()) && requireNamespace("future.batchtools", quietly = TRUE)) {
  slurm <- slurm_start()
}

plans <- list(
  multisession = "plan(multisession, workers = 2)",
  mirai = c("mirai::daemons(2)", "plan(future.mirai::mirai_cluster)"))
if (!is.null(slurm)) {
  plans$batchtools_slurm <- c(
    sprintf("options(future.cache.path = '%s')", file.path(slurm$dir, "jobs")),
    sprintf("plan(future.batchtools::batchtools_slurm, template = '%s', workers = 2)",
            normalizePath("inst/templates/slurm.tmpl")))
}

versions <- function(path) {
  code <- paste0("cat(sapply(c('tavlin', 'future', 'future.apply', 'future.mirai', 'future.batchtools'), ",
                 "function(p) tryCatch(format(packageVersion(p)), error = function(e) '-')))")
  strsplit(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)), stdout = TRUE,
                   env = paste0("R_LIBS=", paste(path, collapse = ":")))[1], " ")[[1]]
}

started <- format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")
load <- sub(".*load average: ", "", system("uptime", intern = TRUE))
delays <- seq(0.15, 0.45, length.out = trials)
rows <- list()
# The daemons stop whatever becomes of the trials.
tryCatch(for (lib in names(libs)) {
  v <- versions(libs[[lib]])
  for (plan in names(plans)) {
    if (plan == "mirai" && v[4] == "-") next
    if (plan == "batchtools_slurm" && v[5] == "-") next
    env <- c(paste0("R_LIBS=", paste(libs[[lib]], collapse = ":")),
             if (!is.null(slurm)) paste0("SLURM_CONF=", slurm$conf))
    for (delay in delays) {
      script <- tempfile(fileext = ".R")
      writeLines(interrupt_script(plans[[plan]], delay), script)
      out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                                      stdout = TRUE, stderr = TRUE, timeout = 90, env = env))
      unlink(script)
      reference <- sub("^reference: ([^ ]+) *$", "\\1", grep("^reference:", out, value = TRUE))
      got <- interrupt_outcomes(out)
      outcome <- if (!nrow(got)) "no result" else got$outcome
      nxt <- if (!nrow(got)) NA_character_ else got$next_call
      verdict <- if (is.na(nxt)) "hung" else if (identical(nxt, reference)) "ok" else
        substr(sub("^error ", "", nxt), 1, 60)
      rows[[length(rows) + 1L]] <- data.frame(
        libraries = lib, tavlin = v[1], future = v[2], future.apply = v[3], plan = plan,
        delay = delay, interrupted = outcome, caught = if (nrow(got)) got$caught else NA,
        next_call = verdict, next_seconds = if (nrow(got)) got$next_seconds else NA)
      message(sprintf("%s %s %.2f: %s %s, next %s", lib, plan, delay, outcome,
                      if (nrow(got)) got$caught else NA, verdict))
    }
  }
}, finally = if (!is.null(slurm)) slurm_stop(slurm))
res <- do.call(rbind, rows)

summary_rows <- lapply(split(res, list(res$libraries, res$plan), drop = TRUE), function(d) {
  data.frame(libraries = d$libraries[1], tavlin = d$tavlin[1], future = d$future[1],
             future.apply = d$future.apply[1], plan = d$plan[1], trials = nrow(d),
             interrupts = sum(d$interrupted == "interrupt"),
             `next call works` = sum(d$next_call == "ok"),
             `next call fails` = sum(!d$next_call %in% c("ok", "hung")),
             `next call hangs` = sum(d$next_call == "hung"),
             `caught within (s)` = max(d$caught, na.rm = TRUE),
             `next call (s, median)` = stats::median(d$next_seconds, na.rm = TRUE),
             check.names = FALSE)
})
summary <- do.call(rbind, summary_rows)
md_table <- function(d) {
  d[] <- lapply(d, function(col) if (is.numeric(col)) format(col, digits = 3) else col)
  c(paste("|", paste(names(d), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(d)), collapse = " | "), "|"),
    apply(d, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}
writeLines(c(
  "# fastclara() interrupted on multi-process plans",
  "",
  sprintf("Machine: %s, %d cores, R %s. Started: %s. Load (1, 5, 15 min) at the start: %s; at the end: %s.",
          Sys.info()[["nodename"]], parallel::detectCores(), getRversion(), started, load,
          sub(".*load average: ", "", system("uptime", intern = TRUE))),
  sprintf("Command: `BENCH_LIBS='%s' Rscript bench/plan-interrupts.R %s %d`.",
          Sys.getenv("BENCH_LIBS", "tavlin=build/rlib"), out_file, trials),
  "",
  paste("Each trial: a new R process, its plan's 2 workers warmed, SIGINT 0.15-0.45 s into",
        "fastclara(x, 20, samples = 4, sampsize = 6000) on 2 x 10^5 rows (1 thread per worker),",
        "then fastclara() on 3000 rows, which must give plan(sequential)'s cost.",
        "\"caught within\": the longest time from the signal to the end of the interrupted",
        "call; \"next call\": its median time (workers started anew included); \"hangs\":",
        "no end in 90 s. \"before\" is tavlin as it was before the workers were restored after",
        "an interrupt, \"after\" as it is now; \"debian\" the system's future and future.apply,",
        "\"cran\" today's CRAN versions (with mirai)."),
  "",
  "## Summary",
  "",
  md_table(summary),
  "",
  "## Trials",
  "",
  md_table(res)
), out_file)
