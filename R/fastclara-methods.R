# Methods for the "fastclara" result.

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
#' set.seed(1)
#' x <- rbind(matrix(rnorm(2000, 0), ncol = 2), matrix(rnorm(2000, 4), ncol = 2))
#' fit <- fastclara(x, 2, samples = 4, threads = 2)
#' summary(fit)
#' predict(fit, rbind(c(0, 0), c(4, 4)))
#' @name fastclara-methods
NULL

#' @rdname fastclara-methods
#' @export
print.fastclara <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(clara_header(x), "\n", sep = "")
  cat("Medoids:       ", format_items(x$i.med), "\n", sep = "")
  cat("Cluster sizes: ", format_items(tabulate(x$clustering, x$k)), "\n", sep = "")
  cat("Cost:          ", format(x$cost, digits = digits), " in total, ",
      format(x$objective, digits = digits), " per object\n", sep = "")
  if (is_gower(x$measure)) {
    cat(gower_summary(x$measure), "\n", sep = "")
  }
  invisible(x)
}

#' @rdname fastclara-methods
#' @export
summary.fastclara <- function(object, ...) {
  structure(list(header = clara_header(object), call = object$call, cost = object$cost,
                 objective = object$objective, clusinfo = object$clusinfo,
                 avg_width = if (is.null(object$silinfo)) NA_real_ else object$silinfo$avg.width,
                 clus_avg_widths = object$silinfo$clus.avg.widths,
                 sample_costs = object$sample_costs),
            class = "summary.fastclara")
}

#' @rdname fastclara-methods
#' @export
print.summary.fastclara <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(x$header, "\n", sep = "")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat("Cost: ", format(x$cost, digits = digits), " in total, ",
      format(x$objective, digits = digits), " per object\n\n", sep = "")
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
  invisible(x)
}

#' @rdname fastclara-methods
#' @export
plot.fastclara <- function(x, which = NULL, col = NULL,
                           ask = prod(graphics::par("mfcol")) < length(which) &&
                             grDevices::dev.interactive(),
                           max_points = 2000, ...) {
  call <- sys.call()
  if (is.null(which)) {
    which <- if (!is.null(x$data)) c(1L, 2L) else 2L
  }
  if (!is.numeric(which) || length(which) == 0L || anyNA(which) || !all(which %in% 1:2)) {
    stop_arg(sprintf("`which` must hold 1 (the view of the clusters) and/or 2 (the silhouette), not %s.",
                     describe_value(which)), call)
  }
  if (1L %in% which && is.null(x$data)) {
    stop_arg("`which = 1` needs the data: fit with `keep.data = TRUE`.", call)
  }
  max_points <- check_whole(max_points, "max_points", 2, .Machine$integer.max, call)
  col <- rep_len(col %||% cluster_colours(x$k), x$k)
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  if (1L %in% which) {
    view <- list(data = x$data, clustering = x$clustering, id.med = x$i.med, k = x$k, n = x$n,
                 scaling = x$scaling, metric = x$metric, p = x$p, measure = x$measure)
    plot_clusters(view, list(data = x$data, measure = fit_measure(x)), col, max_points, ...)
  }
  if (2L %in% which) {
    if (is.null(x$silinfo)) {
      plot_silhouette(list(k = x$k), list(widths = NULL), col)
    } else {
      w <- x$silinfo$widths
      plot_silhouette(list(clustering = as.integer(w[, "cluster"]), k = x$k),
                      list(widths = w[, "sil_width"], avg_width = x$silinfo$clus.avg.widths), col)
    }
  }
  invisible(x)
}

#' @rdname fastclara-methods
#' @export
predict.fastclara <- function(object, newdata, type = c("cluster", "medoid", "distance"),
                              threads = NULL, ...) {
  call <- sys.call()
  type <- check_choice(type, c("cluster", "medoid", "distance"), "type", call)
  if (missing(newdata)) {
    if (type != "distance") {
      return(fitted(object, if (type == "cluster") "classes" else "medoids"))
    }
    if (is.null(object$data)) {
      stop_arg("`newdata` is needed: the fit did not keep its data.", call)
    }
    return(medoid_rows(object, NULL, type, object$i.med, "raw", threads, call))
  }
  medoid_rows(object, newdata, type, object$i.med, "new", threads, call)
}

#' @rdname fastclara-methods
#' @export
fitted.fastclara <- function(object, method = c("classes", "medoids"), ...) {
  method <- check_choice(method, c("classes", "medoids"), "method", sys.call())
  if (method == "classes") {
    return(object$clustering)
  }
  stats::setNames(object$i.med[object$clustering], names(object$clustering))
}

clara_header <- function(x) {
  sprintf("CLARA k-medoids clustering of %d objects into %d clusters (best of %d samples of %d, FastPAM from %s)",
          x$n, x$k, x$samples, x$sampsize, x$init)
}
