# Every .Call of the package. The native code checks only what keeps it
# safe; the fitters check the user's arguments first. The wrappers convert
# the types and turn the native errors into "tavlin_error" conditions with
# the caller's `call`, all through native_call() but for fastpam()'s
# routine, which hands them back as messages (see cpp_fastpam_fit()).

# Evaluates the .Call `expr`; the native code's argument and size errors
# become "tavlin_error" conditions with `call`, signalled in their place.
# (Calling handlers cost a fraction of what tryCatch() does, which counts on
# small data.)
native_call <- function(expr, call) {
  withCallingHandlers(expr,
                      "std::invalid_argument" = function(e) stop_arg(conditionMessage(e), call),
                      "std::runtime_error" = function(e) stop_arg(conditionMessage(e), call))
}

# The reference engine: one clustering on a copy of a condensed distance
# vector, on one thread. Returns list(cost, medoids = 0-based object
# numbers, assignment = 1-based cluster numbers).
cpp_fastpam <- function(rdist, n, k, maxiter, init, fasttol, seed) {
  .Call(`_tavlin_cpp_fastpam`, rdist, n, k, maxiter, init, fasttol, seed)
}

# The engine for real runs: reads `rdist` (a double vector) in place, on
# `threads` threads, interruptible, optionally tracing. `medoids` is NULL or
# the 1-based starting medoids. Returns list(cost (carried), total
# (recomputed), initial, medoids (0-based), assignment (1-based),
# iterations, swaps, resumes, converged). `swap = "pam"` runs classic PAM's
# one best swap per pass instead of FastPAM's; `checked = TRUE` skips the
# check of the distances, for the later starts on the same ones. `weights`
# is NULL or n case weights (a double vector, read in place); the costs are
# then weighted sums.
cpp_engine <- function(rdist, n, k, maxiter, init, fasttol, seed, medoids = NULL,
                       do_swap = TRUE, threads = 1L, trace = FALSE,
                       what = "The dissimilarities", call = sys.call(-1L), swap = "fastpam",
                       checked = FALSE, weights = NULL, store = "double", source = NULL) {
  native_call(.Call(`_tavlin_cpp_engine`, rdist, as.integer(n), as.integer(k),
                    as.integer(maxiter), init, as.double(fasttol), as.integer(seed),
                    if (is.null(medoids)) NULL else as.integer(medoids),
                    do_swap, as.integer(threads), trace, what, swap, checked,
                    if (is.null(weights)) NULL else as.double(weights), store, source),
              call)
}

# The source of dissimilarities of a store other than "double" (see
# cpp_engine()): the rows of a numeric matrix under a metric, or the coded
# columns of a data frame under Gower's description (metric_rows()).
data_source <- function(x, metric, p) list("data", as_double_matrix(x), metric, power_of(p))
gower_source <- function(columns, desc) list("gower", columns, desc)

# A full dissimilarity matrix (double storage) as a plain vector in `dist`
# order, after checking its diagonal and its symmetry.
cpp_condense <- function(x, what, call) {
  native_call(.Call(`_tavlin_cpp_condense`, x, what), call)
}

# fastpam()'s starts on `rdist` (a double vector in `dist` order), one per
# seed of `seeds` (NA for BUILD and given medoids), each as cpp_engine()
# runs it or, with `swap = "pam"` from BUILD or given `medoids` (1-based),
# pam's own BUILD and swaps (at most `maxiter` passes; 0: no limit); the
# cheapest start (the earliest on a tie) numbered as cluster::pam() numbers
# its clusters, named by `labels` when `named`, and unless `cluster_only`
# the components of its result: list(clustering, id.med, objective,
# isolation, clusinfo, silinfo, cost, init_cost, iterations, swaps, seed,
# starts). `trace` prints a line per start (with several), the start and
# every iteration. The routine returns the errors native_call() converts as
# their messages.
cpp_fastpam_fit <- function(rdist, n, k, maxiter, init, fasttol, seeds, medoids, do_swap, swap,
                            threads, trace, what, labels, named, cluster_only, call) {
  res <- .Call(`_tavlin_cpp_fastpam_fit`, rdist, n, k, maxiter, init, fasttol, seeds, medoids,
               do_swap, swap, threads, trace, what, labels, named, cluster_only)
  if (is.character(res)) stop_arg(res, call)
  res
}

# fastpam(x, k) or fastpam(x, k, seed = ) of a dist object with the other
# arguments at their defaults,
# or NULL where that call takes the general path (see R/fastpam.R).
cpp_fastpam_dist <- function(x, k, seed, threads, below, call) {
  res <- .Call(`_tavlin_cpp_fastpam_dist`, x, k, seed, threads, as.double(below), call)
  if (is.character(res)) stop_arg(res, call)
  res
}

# pam() itself: cluster::pam()'s C routine's work on `values` (distances, or
# data with `metric_code`), returning its list, or an integer code where pam
# would stop; see R/pam.R.
cpp_pam <- function(values, n, k, from_data, all_stats, medoids, do_swap, variant, keep_diss,
                    valmd, jtmd, metric_code, threads) {
  .Call(`_tavlin_cpp_pam`, values, n, k, from_data, all_stats, medoids, do_swap, variant,
        keep_diss, valmd, jtmd, metric_code, threads)
}

# anyNA() of a double vector, read natively; NA for what it cannot read.
cpp_any_na <- function(x) .Call(`_tavlin_cpp_any_na`, x)

# sample.int(.Machine$integer.max, 1L): a seed drawn from R's generator by
# the routine sample.int() calls, at a fraction of its cost.
cpp_draw_seed <- function() .Call(`_tavlin_cpp_draw_seed`)

# The number of cores this process may run on.
cpp_cores <- function() .Call(`_tavlin_cpp_cores`)

# What the count of the cores available depends on besides the system, read
# in one call: list(process id, the environment `variables` (NA where unset),
# the values of the `options`).
cpp_core_settings <- function(variables, options) {
  .Call(`_tavlin_cpp_core_settings`, variables, options)
}

# Whether `key`, from cpp_core_settings(variables, options), still holds the
# current settings (compared as identical() compares), read in place.
cpp_core_settings_same <- function(key, variables, options) {
  .Call(`_tavlin_cpp_core_settings_same`, key, variables, options)
}

# The native limits, c(objects = , medoids = ): the most objects the engine
# numbers and the most medoids its search holds. Read once per session.
native_limits <- local({
  limits <- NULL
  function() {
    if (is.null(limits)) {
      limits <<- .Call(`_tavlin_cpp_limits`)
    }
    limits
  }
})

# The dist object of the rows of the numeric matrix `x`, with the values of
# stats::dist(x, metric, p = p) to the bit, computed on `threads` threads
# straight into the one vector returned; `labels` (NULL or one per row)
# become its "Labels".
native_dist <- function(x, metric, p, threads, labels = rownames(x), call = sys.call(-1L)) {
  native_call(.Call(`_tavlin_cpp_data_dist`, as_double_matrix(x), metric, power_of(p),
                    as.integer(threads), if (is.null(labels)) NULL else as.character(labels)),
              call)
}

power_of <- function(p) if (is.null(p)) 2 else as.double(p)

# The statistics of a clustering: list(size, max_diss, av_diss, diameter,
# separation, avg_width, widths, neighbor, to_medoid), widths and neighbor
# NULL without a silhouette. `source` is list(diss = a dist object or
# double vector in dist order), list(data = a matrix, metric, p) or
# list(data, measure = a description, see R/metric.R); each may hold
# `weights`, the case weights of a weighted fit (weighted means, a column
# `weight`).
native_statistics <- function(source, clustering, medoids, threads, call = sys.call(-1L)) {
  clustering <- as.integer(clustering)
  medoids <- as.integer(medoids)
  threads <- as.integer(threads)
  weights <- if (is.null(source$weights)) NULL else as.double(source$weights)
  if (is.null(source$diss) && !is.null(source$measure)) {
    return(metric_statistics(source$measure, source$data, clustering, medoids, threads, call,
                             weights))
  }
  if (!is.null(source$diss)) {
    d <- source$diss
    if (!is.double(d)) {
      d <- as.double(d)
    }
    native_call(.Call(`_tavlin_cpp_stats_dist`, d, clustering, medoids, threads, weights), call)
  } else {
    native_call(.Call(`_tavlin_cpp_stats_data`, as_double_matrix(source$data), source$metric,
                      power_of(source$p), clustering, medoids, threads, weights), call)
  }
}

# For every row of `points`, the nearest row of `centres` (the first on a
# tie): list(which, distance).
native_nearest <- function(centres, points, metric, p, threads, call = sys.call(-1L)) {
  native_call(.Call(`_tavlin_cpp_nearest`, as_double_matrix(centres), as_double_matrix(points),
                    metric, power_of(p), as.integer(threads)), call)
}

# The total distance of the rows of `points` to their nearest rows of
# `centres`, without a vector per row.
native_nearest_total <- function(centres, points, metric, p, threads, call = sys.call(-1L)) {
  native_call(.Call(`_tavlin_cpp_nearest_total`, as_double_matrix(centres),
                    as_double_matrix(points), metric, power_of(p), as.integer(threads)), call)
}

# For every row of `points`, its distance to row `which` (1-based) of
# `centres`: those native_nearest() gives rows assigned so.
native_assigned <- function(centres, points, which, metric, p, threads, call = sys.call(-1L)) {
  native_call(.Call(`_tavlin_cpp_assigned`, as_double_matrix(centres), as_double_matrix(points),
                    as.integer(which), metric, power_of(p), as.integer(threads)), call)
}

# The sums of whole blocks that nearestTotal() adds, for distances of rows
# that start after `offset` rows of a larger table: list(grain, sums).
cpp_block_sums <- function(distance, offset) {
  .Call(`_tavlin_cpp_block_sums`, distance, offset)
}

# The same per cluster (`cluster` in 1..k): list(grain, sums), a k-row
# matrix with one column per whole block.
cpp_cluster_block_sums <- function(distance, cluster, k, offset) {
  .Call(`_tavlin_cpp_cluster_block_sums`, as.double(distance), as.integer(cluster),
        as.integer(k), as.double(offset))
}

# ---- Gower's dissimilarity (metric.R makes `desc`, gower_native()) --------

# daisy's stand-in for missing values and the columns with a missing value,
# c(stand_in, missing...), of the data columns `cols`.
gower_missing_native <- function(cols, desc) .Call(`_tavlin_r_gower_missing`, cols, desc)

# The dissimilarities of the rows of `cols` (coded columns) as a dist object
# with the attributes `attrs`; `strict`: a pair without a usable variable is
# an error (else NA, with daisy's "NA.message").
gower_dist_native <- function(cols, desc, threads, attrs, strict, call) {
  native_call(.Call(`_tavlin_r_gower_dist`, cols, desc, as.integer(threads), attrs, strict), call)
}

# The statistics of a clustering, as native_statistics() returns them.
gower_stats_native <- function(cols, desc, clustering, medoids, threads, call, weights = NULL) {
  native_call(.Call(`_tavlin_r_gower_stats`, cols, desc, as.integer(clustering),
                    as.integer(medoids), as.integer(threads), weights), call)
}

# For every row of `to`, the nearest row of `from`: list(which, distance).
gower_nearest_native <- function(from, to, desc, threads, name, call) {
  native_call(.Call(`_tavlin_r_gower_nearest`, from, to, desc, as.integer(threads), name), call)
}

# For every row of `to`, its dissimilarity to row `which` of `from`.
gower_assigned_native <- function(from, to, which, desc, threads, name, call) {
  native_call(.Call(`_tavlin_r_gower_assigned`, from, to, as.integer(which), desc,
                    as.integer(threads), name), call)
}

# The total of the rows of `to` to their nearest rows of `from`.
gower_nearest_total_native <- function(from, to, desc, threads, name, call) {
  native_call(.Call(`_tavlin_r_gower_nearest_total`, from, to, desc, as.integer(threads), name),
              call)
}

# The distinct rows of a double matrix: list(group (per row, 1-based, in the
# order of first appearance), first (the first row of each), counts).
native_distinct <- function(x, threads, call) {
  native_call(.Call(`_tavlin_r_distinct_rows`, x, as.integer(threads)), call)
}

# The same for Gower's columns, coded with the description `desc`.
gower_distinct_native <- function(cols, desc, threads, call) {
  native_call(.Call(`_tavlin_r_gower_distinct`, cols, desc, as.integer(threads)), call)
}
