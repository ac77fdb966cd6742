# fastclara()'s samples on the user's future plan: what happens when they are
# interrupted or a worker fails, and the workers afterwards.

# A restart of the workers that an interrupt left undone (a second Ctrl-C
# during the first restart); the next call does it first.
future_state <- new.env(parent = emptyenv())
future_state$restart <- FALSE

# Evaluates `expr`, the samples' futures, so that
# - an interrupt, in this session or caught by a future (recent versions of
#   future turn it into a FutureInterruptError), reaches the caller as R's
#   own interrupt condition, for tryCatch(interrupt = ) and calling handlers;
#   unhandled, it ends the call as an interrupt does;
# - a failed future (a worker that died, a job that the scheduler cancelled)
#   is an error of `call` that says so, with future's message;
# and in both cases the workers are left ready for the next call (see
# restore_workers()).
run_futures <- function(expr, call) {
  if (future_state$restart) {
    restore_workers()
  }
  tryCatch(
    expr,
    interrupt = function(e) resignal_interrupt(),
    FutureInterruptError = function(e) resignal_interrupt(),
    FutureError = function(e) {
      restore_workers()
      stop_arg(sprintf("A worker of the future plan (%s) failed while it ran the samples, so there is no result: %s",
                       plan_name(), conditionMessage(e)), call)
    })
}

resignal_interrupt <- function() {
  restore_workers()
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "", call = NULL)))
  invokeRestart("abort")
}

# After an interrupt or a failure, the futures of the call may still run. Since
# 1.20.0, future.apply cancels them itself and interrupts their workers, which
# leaves the workers ready. Before (Debian 12 has 1.10.0 with future 1.31), a
# worker of a cluster or multisession plan can be left out of step with this
# session: it answers a question that the next future did not ask, and that
# future fails ("Unexpected result ... != 'FutureResult'") or waits on the
# socket for good. There the workers are started anew by setting the same
# plan again, when future started them (a plan on a cluster that the user
# made is left alone: it is not ours to stop). future's resetWorkers() does
# not help here: for these plans it does nothing, and on multicore it waits
# for the interrupted futures to finish. Other plans (sequential, multicore,
# batchtools, mirai) start a new process or job for every future, or match
# every answer to its question, and are left as they are.
restore_workers <- function() {
  future_state$restart <- TRUE
  strategy <- future::plan("next")
  if (utils::packageVersion("future.apply") < "1.20.0" && restartable_plan(strategy)) {
    stack <- future::plan("list")
    future::plan(stack, substitute = FALSE, .skip = FALSE)
  }
  future_state$restart <- FALSE
  invisible(NULL)
}

# Whether the workers of `strategy` are processes that future starts itself
# (multisession, or cluster given a number of workers or host names).
restartable_plan <- function(strategy) {
  inherits(strategy, "cluster") && !inherits(formals(strategy)$workers, "cluster")
}

# The plan's name for a message: "multisession", "batchtools_slurm", ...
plan_name <- function() {
  classes <- setdiff(class(future::plan("next")), c("FutureStrategy", "tweaked"))
  classes[1L] %||% "unknown"
}
