# Dissimilarities of data and statistics of clusterings, computed natively.
# The callers check the user's arguments; these wrappers convert the types
# and turn the native errors into "tavlin_error" conditions with `call`.

native_call <- function(expr, call) {
  tryCatch(expr,
           "std::invalid_argument" = function(e) stop_arg(conditionMessage(e), call),
           "std::runtime_error" = function(e) stop_arg(conditionMessage(e), call))
}

as_double_matrix <- function(x) {
  if (!is.double(x)) {
    storage.mode(x) <- "double"
  }
  x
}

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

# ---- stand ---------------------------------------------------------------------

# cluster::pam()'s standardisation: each column centred at its mean and
# divided by its mean absolute deviation, both over its observed values. A
# column without spread (or without values) becomes missing throughout, so
# that the distances leave it out and scale the rest up, as pam's do.
# Returns the scaled matrix with the centres and scales.
standardize <- function(x) {
  x <- as_double_matrix(x)
  p <- ncol(x)
  center <- numeric(p)
  scale <- numeric(p)
  for (j in seq_len(p)) {
    v <- x[, j]
    v <- v[!is.na(v)]
    center[j] <- if (length(v)) mean(v) else NA_real_
    scale[j] <- if (length(v)) mean(abs(v - center[j])) else NA_real_
  }
  names(center) <- names(scale) <- colnames(x)
  list(data = apply_scaling(x, list(center = center, scale = scale)),
       center = center, scale = scale)
}

# The standardisation of a fit applied to other rows: (x - center) / scale
# per column, and missing values in the columns without spread.
apply_scaling <- function(x, scaling) {
  x <- as_double_matrix(x)
  if (is.null(scaling)) {
    return(x)
  }
  for (j in seq_len(ncol(x))) {
    s <- scaling$scale[j]
    x[, j] <- if (is.na(s) || s == 0) NA_real_ else (x[, j] - scaling$center[j]) / s
  }
  x
}

# ---- cluster statistics --------------------------------------------------------

# The statistics of a clustering: list(size, max_diss, av_diss, diameter,
# separation, avg_width, widths, neighbor, to_medoid), widths and neighbor
# NULL without a silhouette. `source` is list(diss = a dist object or
# double vector in dist order), list(data = a matrix, metric, p) or
# list(data, measure = a description, see R/metric.R).
native_statistics <- function(source, clustering, medoids, threads, call = sys.call(-1L)) {
  clustering <- as.integer(clustering)
  medoids <- as.integer(medoids)
  threads <- as.integer(threads)
  if (is.null(source$diss) && !is.null(source$measure)) {
    return(metric_statistics(source$measure, source$data, clustering, medoids, threads, call))
  }
  if (!is.null(source$diss)) {
    d <- source$diss
    if (!is.double(d)) {
      d <- as.double(d)
    }
    native_call(.Call(`_tavlin_cpp_stats_dist`, d, clustering, medoids, threads), call)
  } else {
    native_call(.Call(`_tavlin_cpp_stats_data`, as_double_matrix(source$data), source$metric,
                      power_of(source$p), clustering, medoids, threads), call)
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
