# fastclara(refine = TRUE): the FastPAM swap search over all the objects,
# started from the best sample's medoids, to FastPAM's local optimum on the
# whole data; its fit is that of fastpam(x, k, medoids = <those medoids>).

# The refinement of the medoids `medoids` (row numbers) of the rows `rows`
# (from metric_rows()), weighted by `weights` (NULL or one per row):
# list(medoids = the row numbers after the search, in the engine's order,
# cost, initial (the total of the starting medoids), iterations, swaps).
# `progress` is a progressor or NULL; the start and every pass reach it.
clara_refine <- function(rows, medoids, weights, maxiter, fasttol, threads, trace, progress,
                         call) {
  n <- rows_count(rows)
  check_refine_memory(n, call)
  report_progress(progress, "refinement: dissimilarities of all the objects")
  d <- tryCatch(metric_dist(rows$measure, rows, threads, NULL, call), tavlin_error = function(e) {
    if (!grepl("^Rows [0-9]+ and [0-9]+ of", conditionMessage(e))) {
      stop(e)
    }
    # The samples can pass such rows over, the search over all of them not.
    stop_arg(paste("`refine = TRUE` needs the dissimilarities of all pairs of objects:",
                   conditionMessage(e)), call)
  })
  if (trace) {
    cat("refinement over all", n, "objects\n")
  }
  fit <- cpp_engine(d, n, length(medoids), maxiter, "LAB", fasttol, 1L, medoids = medoids,
                    threads = threads, trace = engine_trace(trace, progress, "refinement: "),
                    what = "The dissimilarities of all the objects", call = call,
                    weights = weights)
  rm(d)
  list(medoids = fit$medoids + 1L, cost = fit$total, initial = fit$initial,
       iterations = fit$iterations, swaps = fit$swaps)
}

# The refinement holds the n(n-1)/2 dissimilarities as doubles: refused,
# before they are allocated, when they would not fit in the memory the
# system has available.
check_refine_memory <- function(n, call) {
  need <- n * (n - 1) / 2 * 8
  available <- available_memory()
  if (!is.na(available) && need > available) {
    stop_arg(sprintf(paste("`refine = TRUE` holds the %s dissimilarities of the %d objects:",
                           "%.1f GB, more than the %.1f GB available."),
                     format(n * (n - 1) / 2, big.mark = ",", scientific = FALSE), n,
                     need / 1e9, available / 1e9), call)
  }
}

# The bytes the system can give this process now (MemAvailable of Linux),
# NA where it does not say.
available_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character())
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1L) {
    return(NA_real_)
  }
  as.numeric(sub("^MemAvailable: *([0-9]+) kB.*$", "\\1", line)) * 1024
}

# Whether the refinement computes its dissimilarities as the search needs
# them (else it holds all n(n-1)/2 as doubles).
refine_computed <- function() FALSE
