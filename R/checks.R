# The argument checks that every fitter and method shares: one checker per
# argument, each naming the argument and what was expected in its error.

stop_arg <- function(message, call) {
  stop(errorCondition(message, class = "tavlin_error", call = call))
}

# A short description of a bad value for an error message.
describe_value <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.factor(x)) {
    return(if (length(x) == 1L) sprintf("a factor (level \"%s\")", as.character(x)) else "a factor")
  }
  if (!is.atomic(x)) {
    return(describe_class(x))
  }
  if (length(x) != 1L) {
    return(describe_length(x))
  }
  if (is.character(x)) {
    return(encodeString(x, quote = "\""))
  }
  format(x)
}

describe_length <- function(x) {
  if (length(x) == 0L) {
    sprintf("an empty %s vector", typeof(x))
  } else {
    type <- typeof(x)
    sprintf("%s %s vector of length %d", if (grepl("^[aeiou]", type)) "an" else "a", type, length(x))
  }
}

describe_class <- function(x) {
  cls <- class(x)[1L]
  sprintf("%s %s", if (grepl("^[aeiou]", cls)) "an" else "a", cls)
}

is_number <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x)
}

# A whole number in [lower, upper], returned as an integer.
check_whole <- function(x, name, lower, upper, call) {
  if (!is_number(x) || !is.finite(x) || x != round(x) || x < lower || x > upper) {
    stop_arg(sprintf("`%s` must be a whole number between %s and %s, not %s.",
                     name, format(lower, scientific = FALSE), format(upper, scientific = FALSE),
                     describe_value(x)), call)
  }
  as.integer(x)
}

check_number <- function(x, name, call) {
  if (!is_number(x) || !is.finite(x)) {
    stop_arg(sprintf("`%s` must be a finite number, not %s.", name, describe_value(x)), call)
  }
}

# FastPAM's tolerance: a number in [0, 1].
check_fasttol <- function(x, call) {
  check_number(x, "fasttol", call)
  if (x < 0 || x > 1) {
    stop_arg(sprintf("`fasttol` must be a number between 0 and 1, not %s.", format(x)), call)
  }
  as.double(x)
}

# The metric of data input, one of stats::dist()'s, and its power `p` (from
# check_dots()), which only the Minkowski metric takes.
check_metric <- function(metric, p, call) {
  metric <- check_choice(metric, dist_methods, "metric", call)
  if (!is.null(p) && metric != "minkowski") {
    stop_arg(sprintf("`p` only applies to `metric = \"minkowski\"`, not \"%s\".", metric), call)
  }
  metric
}

check_flag <- function(x, name, call) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop_arg(sprintf("`%s` must be TRUE or FALSE, not %s.", name, describe_value(x)), call)
  }
}

# match.arg() with a message that names the argument.
check_choice <- function(x, choices, name, call) {
  if (identical(x, choices)) {
    return(choices[1L])
  }
  if (is.character(x) && length(x) == 1L && !is.na(x) && nzchar(x)) {
    if (x %in% choices) {
      return(x)
    }
    matched <- tryCatch(match.arg(x, choices), error = function(e) NULL)
    if (!is.null(matched)) {
      return(matched)
    }
  }
  stop_arg(sprintf("`%s` must be one of %s, not %s.", name,
                   paste0("\"", choices, "\"", collapse = ", "), describe_value(x)), call)
}

# 0 and Inf mean no limit, which the engine reads from 0.
check_maxiter <- function(x, call) {
  if (is_number(x) && x == Inf) {
    return(0L)
  }
  check_whole(x, "maxiter", 0, .Machine$integer.max, call)
}

check_seed <- function(x, call) {
  if (is.null(x)) {
    return(NULL)
  }
  top <- .Machine$integer.max
  if (!is_number(x) || !is.finite(x) || x != round(x) || abs(x) > top) {
    stop_arg(sprintf("`seed` must be NULL or a whole number between %d and %d, not %s.",
                     -top, top, describe_value(x)), call)
  }
  as.integer(x)
}

# The extra arguments of stats::dist(): only `p`, returned (NULL if not given).
check_dots <- function(dots, diss, call) {
  if (length(dots) == 0L) {
    return(NULL)
  }
  nms <- names(dots) %||% rep("", length(dots))
  bad <- nms != "p"
  if (any(bad)) {
    shown <- ifelse(nzchar(nms[bad]), paste0("`", nms[bad], "`"), "an unnamed argument")
    stop_arg(sprintf("`...` takes only `p` (the power of the Minkowski distance), not %s.",
                     paste(unique(shown), collapse = ", ")), call)
  }
  if (diss) {
    stop_arg("`p` only applies to data input; `x` holds dissimilarities.", call)
  }
  if (!is_number(dots$p) || !is.finite(dots$p) || dots$p <= 0) {
    stop_arg(sprintf("`p` must be a finite positive number, not %s.", describe_value(dots$p)), call)
  }
  dots$p
}

# The pages of plot(): 1 the view of the clusters, 2 the silhouette; by
# default both when the fit kept its data, else the silhouette.
check_which <- function(which, has_data, call) {
  if (is.null(which)) {
    return(if (has_data) c(1L, 2L) else 2L)
  }
  if (!is.numeric(which) || length(which) == 0L || anyNA(which) || !all(which %in% 1:2)) {
    stop_arg(sprintf("`which` must hold 1 (the view of the clusters) and/or 2 (the silhouette), not %s.",
                     describe_value(which)), call)
  }
  which
}

# pam's trace.lev: a number of at least 0; above 0 prints the trace.
check_trace_lev <- function(x, call) {
  if (!is_number(x) || x < 0) {
    stop_arg(sprintf("`trace.lev` must be a number of at least 0, not %s.", describe_value(x)),
             call)
  }
  x > 0
}

check_trace <- function(x, call) {
  if (is.logical(x) && length(x) == 1L && !is.na(x)) {
    return(x)
  }
  if (is_number(x) && x >= 0) {
    return(x > 0)
  }
  stop_arg(sprintf("`trace` must be TRUE, FALSE or a number of at least 0, not %s.",
                   describe_value(x)), call)
}

# Starting medoids: NULL, or k distinct object numbers in 1 ... n.
check_medoids <- function(x, k, n, call) {
  if (is.null(x)) {
    return(NULL)
  }
  if (!is.numeric(x) || anyNA(x) || any(x != round(x))) {
    stop_arg(sprintf("`medoids` must be NULL or %d distinct object numbers between 1 and %d, not %s.",
                     k, n, describe_value(x)), call)
  }
  if (length(x) != k) {
    stop_arg(sprintf("`medoids` must hold k = %d object numbers, not %d.", k, length(x)), call)
  }
  if (any(x < 1 | x > n)) {
    stop_arg(sprintf("`medoids` must be object numbers between 1 and %d; %s is not.",
                     n, format(x[x < 1 | x > n][1L])), call)
  }
  if (anyDuplicated(x)) {
    stop_arg(sprintf("`medoids` must be distinct; %d is given twice.", as.integer(x[anyDuplicated(x)])),
             call)
  }
  as.integer(x)
}

check_stand <- function(stand, diss, call) {
  check_flag(stand, "stand", call)
  if (stand && diss) {
    stop_arg("`stand` only applies to data input; `x` holds dissimilarities.", call)
  }
}

check_object_count <- function(n, call) {
  if (n < 2) {
    stop_arg(sprintf("`x` must hold at least 2 objects, not %d.", n), call)
  }
  if (n > max_objects()) {
    stop_arg(sprintf("`x` holds %s objects; at most %s are supported.",
                     format(n, big.mark = ","), format(max_objects(), big.mark = ",")), call)
  }
}

# The engine's limits, as the native code states them: objects are numbered
# by integers (and their distances must fit in memory), and the search holds
# at most 32768 medoids.
max_objects <- function() native_limits()[["objects"]]

max_medoids <- function() native_limits()[["medoids"]]

# Starts are run one after the other; a bound keeps their seeds' vector small.
max_starts <- 100000L

dist_methods <- c("euclidean", "maximum", "manhattan", "canberra", "binary", "minkowski")

# Case weights: NULL, or n non-negative finite numbers, not all zero,
# returned as a plain double vector. `columns`, for Gower's data, is the
# number of columns: a vector of that length is most likely the columns'
# weights of daisy(), which the fitters take as `var.weights`.
check_weights <- function(weights, n, call, columns = NULL) {
  if (is.null(weights)) {
    return(NULL)
  }
  if (!is.numeric(weights)) {
    stop_arg(sprintf("`weights` must be NULL or a numeric vector of %d case weights, one per object, not %s.",
                     n, describe_value(weights)), call)
  }
  if (length(weights) != n) {
    hint <- if (!is.null(columns) && length(weights) == columns) {
      " (Gower's weights of the columns, daisy()'s `weights`, are `var.weights` here)"
    } else {
      ""
    }
    stop_arg(sprintf("`weights` must hold one weight per object, %d, not %d%s.",
                     n, length(weights), hint), call)
  }
  bad <- which(is.na(weights) | !is.finite(weights) | weights < 0)
  if (length(bad) > 0L) {
    i <- bad[1L]
    stop_arg(sprintf("`weights` must be non-negative finite numbers; weight %d is %s.",
                     i, format(weights[i])), call)
  }
  if (!any(weights > 0)) {
    stop_arg("`weights` must not all be zero.", call)
  }
  if (!is.finite(sum(weights))) {
    stop_arg("`weights` must have a finite sum: rescale them.", call)
  }
  as.double(unname(weights))
}

# A weighted total that overflowed: the weights times the dissimilarities
# exceed the largest double.
check_weighted_total <- function(total, weights, call) {
  if (!is.null(weights) && !is.finite(total)) {
    stop_arg(paste("`weights` times the dissimilarities add up beyond the largest double",
                   "(.Machine$double.xmax): rescale the weights."), call)
  }
}

# The folder where the workers write the clustering of a chunk set, from
# `write_clustering` (FALSE: none, NULL returned; TRUE: "clustering" in the
# set's folder; a string: that folder), created if missing; an error for data
# in memory, with case weights, or for the set's own folder.
check_write_clustering <- function(write_clustering, set, weights, call) {
  if (isFALSE(write_clustering)) {
    return(NULL)
  }
  if (!isTRUE(write_clustering) && !(is.character(write_clustering) &&
                                     length(write_clustering) == 1L &&
                                     !is.na(write_clustering) && nzchar(write_clustering))) {
    stop_arg("`write_clustering` must be TRUE, FALSE or the path of a folder, one string.", call)
  }
  if (is.null(set)) {
    stop_arg(paste("`write_clustering` applies to a chunk set only (see write_chunks()); for",
                   "data in memory the clustering is returned."), call)
  }
  if (!is.null(weights)) {
    stop_arg(paste("`write_clustering` is not available with `weights`: give one of them, or",
                   "leave `write_clustering = FALSE` to have the weighted clustering returned."),
             call)
  }
  dir <- if (isTRUE(write_clustering)) file.path(set$dir, "clustering") else write_clustering
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  if (!dir.exists(dir)) {
    stop_arg(sprintf("`write_clustering`: the folder %s cannot be created.", dir), call)
  }
  dir <- normalizePath(dir, mustWork = TRUE)
  if (identical(dir, normalizePath(set$dir, mustWork = FALSE))) {
    stop_arg(paste("`write_clustering` must name a folder other than that of the chunk set,",
                   "whose index it would replace."), call)
  }
  dir
}
