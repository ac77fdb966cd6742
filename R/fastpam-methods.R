# print(), summary() and silhouette() of the "fastpam" result.

#' Print a FastPAM clustering
#'
#' Shows the initialisation, the medoids, the cluster sizes and the cost.
#'
#' @param x A `"fastpam"` object from [fastpam()].
#' @param digits The number of significant digits of the cost.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @examples
#' fit <- fastpam(iris[, 1:4], 3, seed = 1, threads = 2)
#' print(fit)
#' @export
print.fastpam <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(header_line(x), "\n", sep = "")
  cat("Medoids:       ", format_items(medoid_names(x)), "\n", sep = "")
  cat("Cluster sizes: ", format_items(cluster_sizes(x)), "\n", sep = "")
  if (is.null(x$weights)) {
    cat("Cost:          ", format(x$cost, digits = digits), " in total, ",
        format(x$cost / x$n, digits = digits), " per object\n", sep = "")
  } else {
    cat("Weighted:      ", "case weights summing to ", format(sum(x$weights), digits = digits),
        "; cluster weights ", format_items(format(cluster_weights(x), digits = digits)), "\n",
        sep = "")
    cat("Cost:          ", format(x$cost, digits = digits), " weighted total, ",
        format(x$cost / sum(x$weights), digits = digits), " per unit of weight\n", sep = "")
  }
  if (is_gower(x$measure)) {
    cat(gower_summary(x$measure), "\n", sep = "")
  }
  cat(collapsed_line(x), sep = "")
  if (!is.null(x$store_note)) {
    cat("Dissimilarities:", x$store_note, "\n")
  }
  invisible(x)
}

#' Summarise a FastPAM clustering
#'
#' Describes every cluster by its size, its medoid, the largest and mean
#' dissimilarity of its objects to the medoid, its diameter (the largest
#' dissimilarity within it) and its separation (the smallest dissimilarity to
#' an object of another cluster), with the silhouette widths of the clusters
#' and of the whole clustering. These need the dissimilarities: `diss` when
#' given, else the ones kept in the fit, else those of the kept data, which
#' are computed again on the fly (in a pass that holds no n x n buffer).
#' Without any, the summary holds the sizes and medoids only.
#'
#' The statistics are computed in C++ on `threads` threads in one pass over
#' all pairs of objects; the silhouette widths follow the definitions of
#' `cluster::silhouette()`.
#'
#' @param object A `"fastpam"` object from [fastpam()].
#' @param diss Optional: the dissimilarities the fit was computed on (a `dist`
#'   object or a full matrix), for a fit that kept neither them nor its data.
#' @param threads The number of threads; by default the fit's.
#' @param x A `"summary.fastpam"` object.
#' @param digits The number of significant digits shown.
#' @param ... Ignored.
#' @return `summary()` returns an object of class `"summary.fastpam"`, a list
#'   with the fit's `call`, `init`, `seed`, `swap`, `do.swap`, `n`, `k`,
#'   `cost` and `objective`, the cluster information `clusinfo` (a data
#'   frame with one row per cluster: `size`, `medoid`, `label`, `max_diss`,
#'   `av_diss`, `diameter`, `separation`, `avg_width`), `avg_width` (the
#'   average silhouette width) and `widths` (every object's
#'   silhouette width); the statistics are `NA` without dissimilarities, and
#'   the silhouette widths also when `k` is 1 or `n`. Its `print()` method
#'   returns its argument invisibly.
#' @examples
#' fit <- fastpam(iris[, 1:4], 3, seed = 1, threads = 2)
#' summary(fit)
#' @export
summary.fastpam <- function(object, diss = NULL, threads = NULL, ...) {
  call <- sys.call()
  source <- stats_source(object, diss, call)
  k <- object$k
  weights <- object$weights
  info <- data.frame(
    size = tabulate(object$clustering, k),
    weight = if (is.null(weights)) NA_real_ else cluster_weights(object),
    medoid = object$id.med,
    label = names(object$clustering)[object$id.med] %||% as.character(object$id.med),
    max_diss = NA_real_, av_diss = NA_real_, diameter = NA_real_,
    separation = NA_real_, avg_width = NA_real_,
    stringsAsFactors = FALSE
  )
  widths <- NULL
  avg_width <- NA_real_
  if (!is.null(source)) {
    stats <- fit_statistics(object, source, method_threads(object, threads, call), call)
    for (col in c("max_diss", "av_diss", "diameter", "separation", "avg_width")) {
      info[[col]] <- stats[[col]]
    }
    widths <- stats$widths
    if (!is.null(widths)) {
      names(widths) <- names(object$clustering)
      avg_width <- if (is.null(weights)) mean(widths) else sum(weights * widths) / sum(weights)
    }
  }
  if (is.null(weights)) {
    info$weight <- NULL
  }
  structure(
    list(call = object$call, init = object$init, seed = object$seed,
         swap = object$swap, do.swap = object$do.swap, n = object$n, k = k, cost = object$cost, objective = object$objective,
         clusinfo = info, avg_width = avg_width, widths = widths,
         has_diss = !is.null(source), weights = weights),
    class = "summary.fastpam"
  )
}

#' @rdname summary.fastpam
#' @export
print.summary.fastpam <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(header_line(x), "\n", sep = "")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  if (is.null(x$weights)) {
    cat("Cost: ", format(x$cost, digits = digits), " in total, ",
        format(x$cost / x$n, digits = digits), " per object\n\n", sep = "")
  } else {
    cat("Cost: ", format(x$cost, digits = digits), " weighted total, ",
        format(x$cost / sum(x$weights), digits = digits), " per unit of weight (case weights ",
        "summing to ", format(sum(x$weights), digits = digits), "; means and silhouette ",
        "widths weighted)\n\n", sep = "")
  }
  info <- x$clusinfo
  if (!x$has_diss) {
    info <- info[intersect(c("size", "weight", "medoid", "label"), names(info))]
  }
  if (identical(info$label, as.character(info$medoid))) {
    info$label <- NULL
  }
  print(info, digits = digits)
  if (!x$has_diss) {
    cat("\nThe fit kept neither its dissimilarities nor its data: pass `diss`",
        "for the cluster statistics and the silhouette.\n")
  } else if (is.na(x$avg_width)) {
    cat("\nNo silhouette: it needs between 2 and n - 1 clusters.\n")
  } else {
    cat("\nAverage silhouette width: ", format(x$avg_width, digits = digits), "\n", sep = "")
  }
  invisible(x)
}

#' Silhouette of a FastPAM clustering
#'
#' A method for the generic `silhouette()` of the cluster package, registered
#' when cluster is loaded. As for a `cluster::pam()` fit, `cluster::silhouette(fit)`
#' is the fit's `silinfo$widths`: the objects sorted by cluster and, within
#' each, from the largest width down, with their labels as row names and
#' `Ordered = TRUE`. `cluster::silhouette(fit, d)` computes the widths anew
#' from the dissimilarities given (in C++ on `threads` threads, with the
#' definitions of `cluster::silhouette()`), in the same order.
#'
#' @param x A `"fastpam"` object from [fastpam()].
#' @param dist The dissimilarities the fit was computed on (a `dist` object or
#'   a full matrix); by default those kept in the fit or computed from its
#'   data.
#' @param threads The number of threads; by default the fit's.
#' @param ... Ignored.
#' @return An object of class `"silhouette"`, as the silhouette of a pam
#'   fit (`cluster::silhouette()`): a matrix with the columns `cluster`,
#'   `neighbor` and `sil_width`, one row per object, sorted as above. `NA` when the
#'   clustering has fewer than 2 or more than n - 1 (non-empty) clusters.
#' @examples
#' if (requireNamespace("cluster", quietly = TRUE)) {
#'   fit <- fastpam(iris[, 1:4], 3, seed = 1, threads = 2)
#'   summary(cluster::silhouette(fit))
#' }
#' @importFrom cluster silhouette
#' @export
silhouette.fastpam <- function(x, dist, threads = NULL, ...) {
  call <- sys.call()
  if (missing(dist) && !is.null(x$silinfo)) {
    widths <- x$silinfo$widths
  } else {
    source <- stats_source(x, if (missing(dist)) NULL else dist, call, "dist")
    if (is.null(source)) {
      stop_arg("`dist` is needed: the fit kept neither its dissimilarities nor its data.", call)
    }
    stats <- fit_statistics(x, source, method_threads(x, threads, call), call)
    if (is.null(stats$widths)) {
      return(NA)
    }
    widths <- silinfo_of(stats, x$clustering, object_labels(names(x$clustering), x$n))$widths
  }
  attr(widths, "Ordered") <- TRUE
  # As for a pam fit: the fit's call, which plot() shows in its title.
  attr(widths, "call") <- x$call
  class(widths) <- "silhouette"
  widths
}

header_line <- function(x) {
  how <- switch(x$init, BUILD = "BUILD", given = "given medoids", sprintf("LAB, seed %d", x$seed))
  search <- if (identical(x$do.swap, FALSE)) {
    "no swap search"
  } else if (identical(x$swap, "pam")) {
    "PAM's swap search"
  } else {
    "FastPAM"
  }
  sprintf("%sk-medoids clustering of %d objects into %d cluster%s (%s from %s)",
          if (is.null(x$weights)) "" else "Weighted ",
          x$n, x$k, if (x$k == 1L) "" else "s", search, how)
}

# Medoids by row number, with the label where it is not the number.
medoid_names <- function(x) {
  rows <- as.character(x$id.med)
  labels <- names(x$clustering)[x$id.med] %||% rows
  ifelse(labels == rows, rows, sprintf("%s (%s)", labels, rows))
}

cluster_sizes <- function(x) tabulate(x$clustering, x$k)

# The summed case weights of each cluster of a weighted fit.
cluster_weights <- function(x) {
  as.vector(tapply(x$weights, factor(x$clustering, seq_len(x$k)), sum, default = 0))
}
