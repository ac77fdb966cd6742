# Repeated rows fitted once: the distinct rows of data (as the
# dissimilarities read them) with their numbers of copies as case weights,
# and the fit of those rows spread back over every row of the data.
#
# A plan (collapse_plan()) holds, for the n rows, `group` (the distinct row
# each row repeats, 1-based, numbered in the order of first appearance),
# `first` (the first row of each distinct row), `counts` (its copies) and
# `weights` (the case weight of each distinct row: its copies, or the sum of
# its rows' weights).

# When `collapse = "auto"` collapses: data of at least `collapse_min_rows`
# rows of which at most the share `collapse_max_share` are distinct. Measured
# (bench/duplicates.md, "Where collapsing pays", n = 1000 to 8000): with at
# most half the rows distinct, a fit from BUILD was at least 1.5 times as
# fast as the fit of every row on every size, in each run; with 75 % to 90 %
# distinct the gain was within the noise of a busy machine, and without
# repeats the search for them costs a little. Below 2000 rows a fit takes milliseconds
# either way, and a fit of every row keeps the fit of a data set the same as
# that of its dist object, LAB's sample included.
collapse_min_rows <- 2000L
collapse_max_share <- 0.5

check_collapse <- function(collapse, call) {
  if (identical(collapse, "auto")) {
    return("auto")
  }
  if (is.logical(collapse) && length(collapse) == 1L && !is.na(collapse)) {
    return(collapse)
  }
  stop_arg(sprintf("`collapse` must be TRUE, FALSE or \"auto\", not %s.", describe_value(collapse)),
           call)
}

# The distinct rows of the rows `rows` (from metric_rows(): a double matrix
# as the distances read it, or Gower's columns): list(group, first, counts).
distinct_rows <- function(rows, threads, call = sys.call(-1L)) {
  m <- rows$measure
  if (is_gower(m)) {
    return(gower_distinct_native(unname(rows$data), gower_native(m), threads, call))
  }
  native_distinct(as_double_matrix(rows$data), threads, call)
}

# Whether and how a fit on the rows `rows` collapses its repeated rows:
# NULL for a fit of every row, else the plan. `collapse` is check_collapse()'s;
# `pam_arithmetic` whether the fit would run pam()'s own arithmetic (BUILD or
# given medoids with swap = "pam"), which only a fit of every row keeps, so
# "auto" leaves it alone. `medoids` are the given starting rows (or NULL),
# `weights` the case weights (or NULL).
collapse_plan <- function(collapse, rows, n, k, medoids, weights, pam_arithmetic, threads,
                          call) {
  if (isFALSE(collapse)) {
    return(NULL)
  }
  auto <- identical(collapse, "auto")
  if (auto && (n < collapse_min_rows || pam_arithmetic)) {
    return(NULL)
  }
  d <- distinct_rows(rows, threads, call)
  m <- length(d$first)
  if (m == n || (auto && m > collapse_max_share * n)) {
    return(NULL)
  }
  if (k >= m) {
    if (auto) {
      return(NULL)
    }
    stop_arg(sprintf(paste("`k` must be below the %d distinct rows of `x` with `collapse = TRUE`,",
                           "not %d; use `collapse = FALSE`."), m, k), call)
  }
  if (!is.null(medoids)) {
    same <- anyDuplicated(d$group[medoids])
    if (same) {
      if (auto) {
        return(NULL)
      }
      twin <- medoids[d$group[medoids] == d$group[medoids[same]]]
      stop_arg(sprintf(paste("`medoids` %d and %d are the same row of data, which",
                             "`collapse = TRUE` fits once; use `collapse = FALSE`."),
                       twin[1L], twin[2L]), call)
    }
    d$medoids <- d$group[medoids]
  }
  d$weights <- if (is.null(weights)) {
    as.double(d$counts)
  } else {
    # Summed over the rows of each distinct row, in row order.
    as.vector(rowsum(weights, d$group, reorder = TRUE))
  }
  d
}

# The rows a collapsed fit is made of: the first row of each distinct row.
collapsed_rows <- function(rows, plan) rows_subset(rows, plan$first)

# The dissimilarities of the distinct rows (collapsed_rows()) as a dist
# object; two rows without a dissimilarity are named as rows of the data.
collapsed_dist <- function(rows, plan, threads, labels, call) {
  tryCatch(metric_dist(rows$measure, rows, threads, labels, call), tavlin_error = function(e) {
    message <- conditionMessage(e)
    named <- regmatches(message, regexec("^Rows ([0-9]+) and ([0-9]+) of", message))[[1L]]
    if (length(named) != 3L) {
      stop(e)
    }
    stop_arg(sub("^Rows [0-9]+ and [0-9]+ of",
                 sprintf("Rows %d and %d of", plan$first[as.integer(named[2L])],
                         plan$first[as.integer(named[3L])]), message), call)
  })
}

# The statistics of every row from those of the distinct rows, weighted by
# the plan's weights (their copies, or their rows' summed case weights):
# every copy has its distinct row's dissimilarities, so its silhouette width
# and neighbour, and a(i) over W - 1 counts the copies in the cluster but
# the row itself. The clusters' sizes count rows; their weighted means are
# the means over the rows already. A `weight` column only for the user's
# case weights. `clustering` is the clusters of the n rows.
expand_statistics <- function(stats, plan, clustering, k, weights = NULL) {
  g <- plan$group
  stats$size <- tabulate(clustering, k)
  if (is.null(weights)) {
    stats$weight <- NULL
  }
  if (!is.null(stats$widths)) {
    stats$widths <- stats$widths[g]
    stats$neighbor <- stats$neighbor[g]
  }
  if (!is.null(stats$to_medoid)) {
    stats$to_medoid <- stats$to_medoid[g]
  }
  stats
}

# What a collapsed fit keeps of its plan, for its methods: which distinct
# row each row repeats, and their first rows and copies.
collapse_record <- function(plan) {
  list(group = plan$group, first = plan$first, counts = plan$counts)
}

# The statistics of a collapsed fit over its n rows: those of the distinct
# rows, from `source` (their dissimilarities), weighted by the plan's
# weights, spread over the rows (expand_statistics()). `fit_clustering` and
# `fit_medoids` are the clustering of the distinct rows and their medoids,
# `clustering` that of the rows; `weights` the user's case weights or NULL.
collapsed_statistics <- function(source, fit_clustering, fit_medoids, plan, clustering, k,
                                 weights, threads, call) {
  source$weights <- plan$weights
  stats <- native_statistics(source, fit_clustering, fit_medoids, threads, call)
  expand_statistics(stats, plan, clustering, k, weights)
}

# The statistics of a fit for its methods (summary, plot, silhouette) from
# `source` (stats_source()): a collapsed fit's, from its kept data, are
# computed on its distinct rows and spread over its rows, as the fit made
# them, rather than over all n^2 pairs of rows; dissimilarities given or
# kept are those of every row, and read as they are.
fit_statistics <- function(object, source, threads, call) {
  record <- object$collapsed
  if (is.null(record) || !is.null(source$diss)) {
    return(native_statistics(source, object$clustering, object$id.med, threads, call))
  }
  plan <- record
  plan$weights <- if (is.null(object$weights)) {
    as.double(record$counts)
  } else {
    as.vector(rowsum(object$weights, record$group, reorder = TRUE))
  }
  source$data <- source$data[record$first, , drop = FALSE]
  collapsed_statistics(source, unname(object$clustering[record$first]),
                       record$group[object$id.med], plan, object$clustering, object$k,
                       object$weights, threads, call)
}

# ---- fastclara() ---------------------------------------------------------------

# The rows a sample of fastclara() fits, and their weights: without a plan
# the sample `objects` (ascending) with their `weights` (NULL or the
# sample's case weights); with one, the first sampled row of each distinct
# row, weighted by its count in the sample (or its copies' summed weights),
# unless the sample holds no more than `k` distinct rows (then every
# sampled row).
sample_fit_rows <- function(objects, plan, k, weights = NULL) {
  if (!is.null(plan)) {
    g <- plan$group[objects]
    first <- !duplicated(g)
    if (sum(first) > k) {
      slot <- match(g, g[first])
      return(list(objects = objects[first],
                  weights = if (is.null(weights)) as.double(tabulate(slot))
                            else as.vector(rowsum(weights, slot, reorder = TRUE))))
    }
  }
  list(objects = objects, weights = weights)
}

# print()'s line for a collapsed fit (none for the others).
collapsed_line <- function(x) {
  record <- x$collapsed
  if (is.null(record)) {
    return(character())
  }
  sprintf("Repeated rows: %s distinct of %s rows, each fitted once\n",
          format(length(record$first), big.mark = ","), format(x$n, big.mark = ","))
}
