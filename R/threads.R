# The number of threads of every native pass, decided in one place.

#' The number of threads tavlin uses
#'
#' Every native pass of tavlin ([fastpam()], [fastclara()], their
#' statistics, dissimilarities and [predict()][predict.fastpam]) runs on
#' the threads of one pool the R process starts on first use and keeps. A
#' pass too small to pay for a thread runs on R's thread alone, so small
#' data never waits for threads; the result is the same for every number of
#' threads. `tavlin_threads()` returns the number in force when a function
#' is called without `threads`.
#'
#' @section Where the number comes from:
#' The first of these that is set decides:
#' 1. the `threads` argument of the call;
#' 2. in a forked child (a worker of [parallel::mclapply()] or of
#'    `future::plan("multicore")`), 1 thread, so that the children of a
#'    fork do not each start every core;
#' 3. the option `tavlin.threads`, e.g. `options(tavlin.threads = 4)`;
#' 4. the environment variable `OMP_NUM_THREADS` (its first number), at most
#'    the cores available (below); a value the OpenMP runtime ignores as
#'    invalid (`1.5`, `0`, `-1`, `abc`, an empty value) is ignored here too;
#' 5. the cores available, as [parallelly::availableCores()] counts them:
#'    the smallest of the cores of the machine, the process's CPU affinity,
#'    its cgroups quota, the options `mc.cores` and `parallelly.availableCores.*`,
#'    the `R_PARALLELLY_*` environment variables, the job schedulers'
#'    allocations, and 2 under `R CMD check` (`_R_CHECK_LIMIT_CORES_`).
#'
#' `OMP_THREAD_LIMIT`, when set to a count, bounds items 4 and 5 (the option
#' is taken as given). The cores available are
#' counted once per process and per value of the settings they depend on,
#' which keeps small calls fast.
#'
#' @param verbose Whether to print every setting (marking those that are
#'   invalid) and which one decided.
#' @return The number of threads, an integer (invisibly when `verbose`). An
#'   invalid `tavlin.threads` option is an error, as in every call that
#'   takes the default; with `verbose`, the table shows it and the value is
#'   `NA`.
#' @seealso The vignette `vignette("large-data", package = "tavlin")` on
#'   threads and interrupts.
#' @examples
#' tavlin_threads()
#' tavlin_threads(verbose = TRUE)
#' old <- options(tavlin.threads = 2)
#' tavlin_threads()
#' options(old)
#' @export
tavlin_threads <- function(verbose = FALSE) {
  if (!is.logical(verbose) || length(verbose) != 1L || is.na(verbose)) {
    stop_arg(sprintf("`verbose` must be TRUE or FALSE, not %s.", describe_value(verbose)),
             match.call())
  }
  if (!verbose) {
    return(thread_setting()$threads)
  }
  # The option is the one setting that is an error when invalid: shown
  # here with its error instead of stopping before the table.
  setting <- tryCatch(thread_setting(), tavlin_error = function(e) e)
  option <- getOption("tavlin.threads")
  option_shown <- if (is.null(option)) "unset" else describe_value(option)
  if (inherits(setting, "error")) {
    option_shown <- paste(option_shown, "(invalid: an error in every call without `threads`)")
  }
  omp <- function(name, list) {
    value <- Sys.getenv(name, unset = NA)
    if (is.na(value)) {
      return("unset")
    }
    count <- omp_count(value, list)
    if (is.na(count)) {
      return(sprintf("%s (not a count: ignored, as the OpenMP runtime ignores it)",
                     encodeString(value, quote = "\"")))
    }
    value
  }
  cores <- available_cores()
  rows <- c(
    "cores of the process (affinity)" = cpp_cores(),
    "parallelly::availableCores()" = sprintf("%d (%s)", cores, names(cores)),
    "forked child" = if (in_fork()) "yes" else "no",
    "getOption(\"tavlin.threads\")" = option_shown,
    "OMP_NUM_THREADS" = omp("OMP_NUM_THREADS", TRUE),
    "OMP_THREAD_LIMIT" = omp("OMP_THREAD_LIMIT", FALSE),
    "getOption(\"mc.cores\")" = shown_setting(getOption("mc.cores")),
    "_R_CHECK_LIMIT_CORES_" = shown_setting(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
  )
  cat(sprintf("  %-34s %s\n", names(rows), rows), sep = "")
  if (inherits(setting, "error")) {
    cat(sprintf("tavlin stops in every call without `threads`: %s See ?tavlin_threads.\n",
                conditionMessage(setting)))
    return(invisible(NA_integer_))
  }
  cat(sprintf("tavlin is using %d thread%s (from %s). See ?tavlin_threads.\n",
              setting$threads, if (setting$threads == 1L) "" else "s", setting$source))
  invisible(setting$threads)
}

# A setting as one short string for the table of tavlin_threads().
shown_setting <- function(x) {
  if (is.null(x) || identical(x, "")) {
    return("unset")
  }
  if (is.atomic(x) && length(x) == 1L && !is.object(x)) {
    return(if (is.character(x)) x else format(x))
  }
  describe_value(x)
}

# The number of threads: given, or tavlin_threads().
check_threads <- function(x, call) {
  if (is.null(x)) {
    return(default_threads())
  }
  check_whole(x, "threads", 1, 1024, call)
}

# thread_setting()'s count, kept per process and per value of every setting
# it reads: a small call then pays only for reading them.
default_threads <- function() {
  if (!cpp_core_settings_same(thread_state$threads_key, thread_variables, thread_options)) {
    key <- cpp_core_settings(thread_variables, thread_options)
    thread_state$threads <- thread_setting()$threads
    thread_state$threads_key <- key
  }
  thread_state$threads
}

# list(threads, source): the count in force without a `threads` argument,
# and the setting that decided it.
thread_setting <- function() {
  if (in_fork()) {
    return(list(threads = 1L, source = "a forked child"))
  }
  limit <- env_count("OMP_THREAD_LIMIT", list = FALSE)
  bound <- function(n, source) {
    if (!is.na(limit) && limit < n) {
      return(list(threads = as.integer(limit), source = sprintf("%s, OMP_THREAD_LIMIT", source)))
    }
    list(threads = as.integer(n), source = source)
  }
  opt <- getOption("tavlin.threads")
  if (!is.null(opt)) {
    opt <- check_whole(opt, "getOption(\"tavlin.threads\")", 1, 1024, NULL)
    return(list(threads = opt, source = "getOption(\"tavlin.threads\")"))
  }
  cores <- available_cores()
  omp <- env_count("OMP_NUM_THREADS", list = TRUE)
  if (!is.na(omp)) {
    return(bound(min(omp, cores), if (omp <= cores) "OMP_NUM_THREADS" else
      sprintf("OMP_NUM_THREADS, %s", names(cores))))
  }
  bound(cores, sprintf("parallelly::availableCores(): %s", names(cores)))
}

# An OpenMP environment variable holding a count, or NA when it is unset or
# holds no valid count.
env_count <- function(name, list) {
  value <- Sys.getenv(name, unset = NA)
  if (is.na(value)) NA_real_ else omp_count(value, list)
}

# A count as the OpenMP runtime (libgomp) reads it: digits, with an optional
# "+" and blanks around them; with `list` (OMP_NUM_THREADS, whose entries are
# the counts of nested levels) entries split by commas, of which the first
# counts. Anything else (0, a sign, a decimal point, letters, an empty value
# or entry) makes the whole value invalid: the runtime ignores it, with a
# warning, and NA is returned. A number, not an integer: a count beyond the
# integers is valid and more than the cores.
omp_count <- function(value, list) {
  entry <- "[[:space:]]*[+]?[0-9]+[[:space:]]*"
  pattern <- if (list) sprintf("^%s(,%s)*$", entry, entry) else sprintf("^%s$", entry)
  if (!grepl(pattern, value)) {
    return(NA_real_)
  }
  counts <- as.numeric(gsub("[[:space:]+]", "", strsplit(value, ",", fixed = TRUE)[[1L]]))
  if (any(counts < 1)) NA_real_ else counts[1L]
}

thread_state <- new.env(parent = emptyenv())
thread_state$pid <- NA_integer_

# Whether this process is a fork of the one that loaded tavlin.
in_fork <- function() !is.na(thread_state$pid) && Sys.getpid() != thread_state$pid

# parallelly::availableCores(), named by the rule that gave it. It reads
# the system and takes milliseconds, so it is kept per process and per
# value of the settings it reads that may change in a session.
available_cores <- function() {
  key <- cpp_core_settings(core_variables, core_options)
  if (!identical(thread_state$key, key)) {
    cores <- parallelly::availableCores(which = "min")
    thread_state$cores <- structure(as.integer(cores), names = names(cores))
    thread_state$key <- key
  }
  thread_state$cores
}

# What parallelly::availableCores() reads besides the system.
core_variables <- c(
  "_R_CHECK_LIMIT_CORES_", "MC_CORES", "R_PARALLELLY_AVAILABLECORES_METHODS",
  "R_PARALLELLY_AVAILABLECORES_FALLBACK", "R_PARALLELLY_AVAILABLECORES_SYSTEM",
  "R_PARALLELLY_AVAILABLECORES_OMIT", "R_PARALLELLY_AVAILABLECORES_MIN",
  "R_PARALLELLY_AVAILABLECORES_LOGICAL", "SLURM_CPUS_PER_TASK", "SLURM_CPUS_ON_NODE",
  "SLURM_JOB_CPUS_PER_NODE", "NSLOTS", "PBS_NUM_PPN", "PBS_NP", "LSB_DJOB_NUMPROC",
  "LSB_MAX_NUM_PROCESSORS", "BIOCPARALLEL_WORKER_NUMBER"
)
core_options <- c(
  "mc.cores", "parallelly.availableCores.methods", "parallelly.availableCores.fallback",
  "parallelly.availableCores.system", "parallelly.availableCores.omit",
  "parallelly.availableCores.min", "parallelly.availableCores.logical",
  "parallelly.availableCores.custom"
)

# Every setting thread_setting() reads besides the system (and the process id).
thread_variables <- c("OMP_NUM_THREADS", "OMP_THREAD_LIMIT", core_variables)
thread_options <- c("tavlin.threads", core_options)

.onLoad <- function(libname, pkgname) {
  thread_state$pid <- Sys.getpid()
}
