# A one-node Slurm for the tests that run fastclara() on a scheduler: munged
# with its own key and socket, slurmctld and slurmd on free ports, every file
# of theirs below one temporary folder. Any test file starts it with
# local_slurm() or local_slurm_plan(); it starts once per test run and stops
# when the run ends. Outside testthat (a benchmark),
# `source("tests/testthat/helper-slurm.R")`, then `cl <- slurm_start()`, the
# work with `Sys.setenv(SLURM_CONF = cl$conf)`, and `slurm_stop(cl)`: these
# two use base R and parallelly only.
#
# The tests run only in the Slurm suite (`tools/run-tests.sh slurm`, which
# sets TAVLIN_SLURM=true, and TAVLIN_SLURM_ROOT to a folder whose daemons it
# stops whatever happens to R), as root, as the daemons need.

slurm_programs <- c("munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel", "sinfo")

# Why the one-node Slurm cannot run here, or NULL when it can.
slurm_unavailable <- function() {
  if (.Platform$OS.type != "unix") {
    return("a one-node Slurm needs a Unix machine")
  }
  if (Sys.info()[["effective_user"]] != "root") {
    return("starting slurmctld, slurmd and munged needs root (the Slurm suite runs as root in CI)")
  }
  absent <- slurm_programs[!nzchar(Sys.which(slurm_programs))]
  if (length(absent)) {
    return(sprintf("%s not found: tools/setup.sh installs slurm-wlm and munge",
                   paste(absent, collapse = ", ")))
  }
  NULL
}

# Starts munged, slurmctld and slurmd below a new folder of `root`, with one
# node of `cpus` CPUs (the machine's by default) in the partition "tavlin";
# returns what slurm_stop() and the clients need: `dir`, `conf` (for
# SLURM_CONF), `partition`, `cpus`. Stops what it started when a daemon does
# not come up within `wait` seconds.
slurm_start <- function(root = Sys.getenv("TAVLIN_SLURM_ROOT", "/tmp"), cpus = NULL, wait = 30) {
  why <- slurm_unavailable()
  if (!is.null(why)) stop(why, call. = FALSE)
  dir.create(root, recursive = TRUE, showWarnings = FALSE)
  dir <- tempfile("slurm-", tmpdir = normalizePath(root))
  # munged wants its socket in a folder that everyone may enter, and its key
  # readable by its owner only.
  for (d in c("", "munge", "key", "state", "spool", "log", "jobs")) {
    dir.create(file.path(dir, d), recursive = TRUE, mode = "0755")
  }
  Sys.chmod(file.path(dir, "key"), "0700")
  cl <- list(dir = dir, conf = file.path(dir, "slurm.conf"), partition = "tavlin")
  ok <- FALSE
  on.exit(if (!ok) slurm_stop(cl))

  key <- file.path(dir, "key", "munge.key")
  random <- file("/dev/urandom", "rb", raw = TRUE)  # R's own generator stays as it was
  writeBin(readBin(random, "raw", 1024L), key)
  close(random)
  Sys.chmod(key, "0400")
  socket <- file.path(dir, "munge", "munge.socket")
  slurm_run("munged", c(
    paste0("--key-file=", key), paste0("--socket=", socket),
    paste0("--pid-file=", file.path(dir, "munged.pid")),
    paste0("--log-file=", file.path(dir, "log", "munged.log")),
    paste0("--seed-file=", file.path(dir, "munge", "munged.seed"))), dir)

  node <- sub("[.].*$", "", Sys.info()[["nodename"]])
  hardware <- system2("slurmd", "-C", stdout = TRUE, stderr = FALSE)[1L]
  memory <- as.numeric(sub(".*RealMemory=([0-9]+).*", "\\1", hardware))
  if (is.null(cpus)) cpus <- parallelly::availableCores(methods = "system")
  ports <- slurm_free_ports(2L)
  conf <- c(
    "ClusterName=tavlin",
    sprintf("SlurmctldHost=%s(127.0.0.1)", node),
    sprintf("SlurmctldPort=%d", ports[1L]),
    sprintf("SlurmdPort=%d", ports[2L]),
    "SlurmUser=root",
    "SlurmdUser=root",
    "AuthType=auth/munge",
    "CredType=cred/munge",
    sprintf("AuthInfo=socket=%s", socket),
    sprintf("StateSaveLocation=%s", file.path(dir, "state")),
    sprintf("SlurmdSpoolDir=%s", file.path(dir, "spool")),
    sprintf("SlurmctldPidFile=%s", file.path(dir, "slurmctld.pid")),
    sprintf("SlurmdPidFile=%s", file.path(dir, "slurmd.pid")),
    sprintf("SlurmctldLogFile=%s", file.path(dir, "log", "slurmctld.log")),
    sprintf("SlurmdLogFile=%s", file.path(dir, "log", "slurmd.log")),
    # Processes tracked by their parents, no cgroups, no accounting.
    "ProctrackType=proctrack/linuxproc",
    "TaskPlugin=task/none",
    "JobAcctGatherType=jobacct_gather/none",
    "AccountingStorageType=accounting_storage/none",
    "JobCompType=jobcomp/none",
    "MpiDefault=none",
    "SelectType=select/cons_tres",
    "SelectTypeParameters=CR_CPU",
    "SchedulerType=sched/backfill",
    "ReturnToService=2",
    "SlurmdParameters=config_overrides",
    "KillWait=2",
    sprintf("NodeName=%s NodeAddr=127.0.0.1 CPUs=%d RealMemory=%d State=UNKNOWN",
            node, as.integer(cpus), as.integer(if (is.na(memory)) 1024 else memory)),
    sprintf("PartitionName=%s Nodes=ALL Default=YES MaxTime=INFINITE State=UP", cl$partition))
  writeLines(conf, cl$conf)
  env <- paste0("SLURM_CONF=", cl$conf)
  slurm_run("slurmctld", c("-f", cl$conf), dir, env)
  slurm_run("slurmd", c("-f", cl$conf), dir, env)

  # Up when the node takes jobs.
  deadline <- Sys.time() + wait
  repeat {
    state <- suppressWarnings(system2("sinfo", c("-h", "-N", "-o", "%T"), stdout = TRUE,
                                      stderr = FALSE, env = env))
    if (length(state) && state[1L] %in% c("idle", "mixed", "allocated")) break
    if (Sys.time() > deadline) {
      logs <- file.path(dir, "log", c("slurmctld.log", "slurmd.log"))
      stop(sprintf("the one-node Slurm did not come up in %g s (node state: %s); its logs:\n%s",
                   wait, paste(state, collapse = " "),
                   paste(unlist(lapply(logs[file.exists(logs)], function(f) utils::tail(readLines(f), 10))),
                         collapse = "\n")), call. = FALSE)
    }
    Sys.sleep(0.2)
  }
  cl$cpus <- as.integer(cpus)
  ok <- TRUE
  cl
}

# Runs a daemon, which forks into the background and writes its pid file.
slurm_run <- function(program, args, dir, env = character()) {
  log <- file.path(dir, "log", paste0(program, ".out"))
  status <- system2(program, args, stdout = log, stderr = log, env = env)
  if (!identical(status, 0L)) {
    stop(sprintf("%s did not start (status %s): %s", program, status,
                 paste(utils::tail(readLines(log), 5), collapse = "\n")), call. = FALSE)
  }
}

# `count` different ports that nothing listens on.
slurm_free_ports <- function(count) {
  ports <- integer()
  while (length(ports) < count) {
    ports <- unique(c(ports, parallelly::freePort(ports = 20000:39999, default = NA_integer_)))
    ports <- ports[!is.na(ports)]
  }
  ports
}

# The ids of the jobs in the queue (running or waiting).
slurm_jobs <- function(cl) {
  suppressWarnings(system2("squeue", c("-h", "-o", "%i"), stdout = TRUE, stderr = FALSE,
                           env = paste0("SLURM_CONF=", cl$conf)))
}

# Cancels every job, stops the daemons and removes the folder. Safe to call
# on a cluster that started only in part.
slurm_stop <- function(cl) {
  env <- paste0("SLURM_CONF=", cl$conf)
  if (file.exists(file.path(cl$dir, "slurmctld.pid"))) {
    jobs <- slurm_jobs(cl)
    if (length(jobs)) {
      system2("scancel", jobs, stdout = FALSE, stderr = FALSE, env = env)
      deadline <- Sys.time() + 10
      while (length(slurm_jobs(cl)) && Sys.time() < deadline) Sys.sleep(0.2)
    }
  }
  for (daemon in c("slurmd", "slurmctld", "munged")) {
    pid_file <- file.path(cl$dir, paste0(daemon, ".pid"))
    if (!file.exists(pid_file)) next
    pid <- suppressWarnings(as.integer(readLines(pid_file, warn = FALSE)[1L]))
    if (is.na(pid)) next
    tools::pskill(pid, tools::SIGTERM)
    deadline <- Sys.time() + 10
    while (slurm_alive(pid) && Sys.time() < deadline) Sys.sleep(0.1)
    if (slurm_alive(pid)) tools::pskill(pid, tools::SIGKILL)
  }
  unlink(cl$dir, recursive = TRUE)
  invisible(NULL)
}

slurm_alive <- function(pid) file.exists(file.path("/proc", pid))

# The one-node Slurm of this test run, started at the first call and stopped
# when the run ends; SLURM_CONF points the clients at it until `env` ends.
# Skips where it cannot run.
slurm_state <- new.env(parent = emptyenv())
local_slurm <- function(env = parent.frame()) {
  testthat::skip_if_not(identical(Sys.getenv("TAVLIN_SLURM"), "true"),
                        "the Slurm tests run in the Slurm suite: tools/run-tests.sh slurm")
  why <- slurm_unavailable()
  if (!is.null(why)) testthat::skip(why)
  testthat::skip_if_not_installed("future.batchtools")
  if (is.null(slurm_state$cluster)) {
    slurm_state$cluster <- slurm_start()
    withr::defer({
      slurm_stop(slurm_state$cluster)
      slurm_state$cluster <- NULL
    }, envir = testthat::teardown_env())
  }
  withr::local_envvar(SLURM_CONF = slurm_state$cluster$conf, .local_envir = env)
  slurm_state$cluster
}

# plan(batchtools_slurm) on the one-node Slurm with tavlin's template, until
# `env` ends: `workers` jobs at a time, each with `resources` (those of
# inst/templates/slurm.tmpl). The jobs are new R processes that find tavlin
# where this one does, and keep their batchtools registries in the cluster's
# folder.
local_slurm_plan <- function(workers = 2L, resources = list(), env = parent.frame()) {
  cl <- local_slurm(env)
  template <- system.file("templates", "slurm.tmpl", package = "tavlin")
  testthat::skip_if_not(nzchar(template), "tavlin's Slurm template is not installed")
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep), .local_envir = env)
  withr::local_options(future.cache.path = file.path(cl$dir, "jobs"), .local_envir = env)
  old <- future::plan(future.batchtools::batchtools_slurm, template = template,
                      workers = workers, resources = resources)
  withr::defer(future::plan(old), envir = env)
  cl
}
