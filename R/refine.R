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
  # The n(n-1)/2 doubles when they take at most half of the memory
  # available, else each dissimilarity computed when the search needs it:
  # the same values, so the same fit.
  kept <- choose_store("auto", n, TRUE, FALSE, call)
  if (trace) {
    cat("refinement over all ", n, " objects: ", kept$why, "\n", sep = "")
  }
  m <- rows$measure
  d <- NULL
  source <- NULL
  if (kept$store == "double") {
    report_progress(progress, "refinement: dissimilarities of all the objects")
    d <- tryCatch(metric_dist(m, rows, threads, NULL, call), tavlin_error = refine_pairs(call))
  } else {
    source <- if (is_gower(m)) {
      gower_source(unname(rows$data), gower_native(m))
    } else {
      data_source(rows$data, m$metric, m$p)
    }
  }
  fit <- tryCatch(
    cpp_engine(d, n, length(medoids), maxiter, "LAB", fasttol, 1L, medoids = medoids,
               threads = threads, trace = engine_trace(trace, progress, "refinement: "),
               what = "The dissimilarities of all the objects", call = call,
               weights = weights, store = kept$store, source = source),
    tavlin_error = refine_pairs(call))
  rm(d)
  list(medoids = fit$medoids + 1L, cost = fit$total, initial = fit$initial,
       iterations = fit$iterations, swaps = fit$swaps, store = kept$store)
}

# The handler of an error on two rows without a dissimilarity: the samples
# can pass such rows over, the search over all of them cannot.
refine_pairs <- function(call) {
  function(e) {
    if (!grepl("^Rows [0-9]+ and [0-9]+ of", conditionMessage(e))) {
      stop(e)
    }
    stop_arg(paste("`refine = TRUE` needs the dissimilarities of all pairs of objects:",
                   conditionMessage(e)), call)
  }
}
