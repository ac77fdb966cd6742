# print() and summary() of the "fastclara" result; its plot() and predict()
# are in plot.R and predict.R.

#' Print, summarise, plot and predict a fastclara() clustering
#'
#' `print()` shows the samples, the medoids, the cluster sizes and the cost;
#' `summary()` adds `clusinfo` (size, largest and mean dissimilarity to the
#' medoid, isolation) and the silhouette of the best sample. `plot()` draws
#' the clusters with their medoids (from a sample of the objects when there
#' are many; it needs the kept data) and the silhouette of the best sample.
#' `predict()` assigns new rows to the nearest medoid, as for [fastpam()].
#'
#' @param x,object A `"fastclara"` object from [fastclara()].
#' @param digits The number of significant digits shown.
#' @param which Which plots to draw: `1` the view of the clusters, `2` the
#'   silhouette of the best sample.
#' @param col The colours of the clusters, recycled to `k`.
#' @param ask Whether to ask before each new page, as in [plot.lm()].
#' @param max_points The largest number of objects the view of the clusters
#'   draws.
#' @param newdata,type,threads As in [predict.fastpam()].
#' @param method As in [fitted.fastpam()].
#' @param ... Ignored by print and summary; graphical parameters for the view
#'   of the clusters in plot.
#' @return `print()`, `plot()`: `x`, invisibly; `summary()`: an object of
#'   class `"summary.fastclara"`; `predict()`, `fitted()`: a vector named by
#'   the objects' labels.
#' @examples
#' # 10000 objects in 4 samples of 1000: each sample a tenth of the data
#' set.seed(1)
#' x <- rbind(matrix(rnorm(10000, 0), ncol = 2), matrix(rnorm(10000, 4), ncol = 2))
#' fit <- fastclara(x, 2, samples = 4, sampsize = 1000, threads = 2)
#' fit
#' summary(fit)
#' predict(fit, rbind(c(0, 0), c(4, 4)))
#' @name fastclara-methods
NULL

#' @rdname fastclara-methods
#' @export
print.fastclara <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(clara_header(x), "\n", sep = "")
  cat("Medoids:       ", format_items(x$i.med), "\n", sep = "")
  cat("Cluster sizes: ", format_items(as.integer(x$clusinfo[, "size"])), "\n", sep = "")
  if (!is.null(x$clustering_chunks)) {
    cat("Clustering:    written beside the chunks, read_chunks(\"", x$clustering_chunks$dir,
        "\")\n", sep = "")
  }
  if (is.null(x$weights)) {
    cat("Cost:          ", format(x$cost, digits = digits), " in total, ",
        format(x$objective, digits = digits), " per object\n", sep = "")
  } else {
    cat("Weighted:      ", "case weights summing to ", format(sum(x$weights), digits = digits),
        "; cluster weights ", format_items(format(cluster_weights(x), digits = digits)), "\n",
        sep = "")
    cat("Cost:          ", format(x$cost, digits = digits), " weighted total, ",
        format(x$objective, digits = digits), " per unit of weight\n", sep = "")
  }
  if (isTRUE(x$refine)) {
    cat(refine_line(x, digits), "\n", sep = "")
  }
  if (is_gower(x$measure)) {
    cat(gower_summary(x$measure), "\n", sep = "")
  }
  cat(collapsed_line(x), sep = "")
  invisible(x)
}

# One line on the refinement: the best sample's cost and what the search
# over all the objects gained on it.
refine_line <- function(x, digits) {
  sprintf("Refined:       over all objects from the best sample's medoids (cost %s): %s lower (%s %%), %d swap%s%s",
          format(x$sample_cost, digits = digits), format(x$refine_gain, digits = digits),
          format(100 * x$refine_gain / x$sample_cost, digits = digits), x$refine_swaps,
          if (x$refine_swaps == 1L) "" else "s",
          if (identical(x$refine_store, "none")) ", dissimilarities computed as needed" else "")
}

#' @rdname fastclara-methods
#' @export
summary.fastclara <- function(object, ...) {
  structure(list(header = clara_header(object), call = object$call, cost = object$cost,
                 objective = object$objective, clusinfo = object$clusinfo,
                 avg_width = if (is.null(object$silinfo)) NA_real_ else object$silinfo$avg.width,
                 clus_avg_widths = object$silinfo$clus.avg.widths,
                 sample_costs = object$sample_costs, weighted = !is.null(object$weights),
                 refined = if (isTRUE(object$refine)) refine_line(object, 7L)),
            class = "summary.fastclara")
}

#' @rdname fastclara-methods
#' @export
print.summary.fastclara <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(x$header, "\n", sep = "")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  if (isTRUE(x$weighted)) {
    cat("Cost: ", format(x$cost, digits = digits), " weighted total, ",
        format(x$objective, digits = digits), " per unit of weight (means and silhouette ",
        "widths weighted)\n\n", sep = "")
  } else {
    cat("Cost: ", format(x$cost, digits = digits), " in total, ",
        format(x$objective, digits = digits), " per object\n\n", sep = "")
  }
  info <- x$clusinfo
  if (!is.null(x$clus_avg_widths)) {
    info <- cbind(info, avg_width = x$clus_avg_widths)
  }
  print(info, digits = digits)
  if (!is.na(x$avg_width)) {
    cat("\nAverage silhouette width of the best sample: ", format(x$avg_width, digits = digits),
        "\n", sep = "")
  }
  cat("Samples' costs: ", format_items(format(x$sample_costs, digits = digits)), "\n", sep = "")
  if (!is.null(x$refined)) {
    cat(x$refined, "\n", sep = "")
  }
  invisible(x)
}

clara_header <- function(x) {
  samples <- if (x$sampsize >= x$n) {
    # Every sample holds every object: the samples differ only in their starts.
    sprintf("every sample all %d objects, best of %d", x$n, x$samples)
  } else {
    sprintf("best of %d samples of %d", x$samples, x$sampsize)
  }
  sprintf("%sCLARA k-medoids clustering of %d objects into %d clusters (%s, FastPAM from %s%s)",
          if (is.null(x$weights)) "" else "Weighted ", x$n, x$k, samples, x$init,
          if (isTRUE(x$refine)) ", refined on all objects" else "")
}
