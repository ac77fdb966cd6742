# Methods for the "fastpam" result.

#' Print a FastPAM clustering
#'
#' Shows the initialisation, the medoids, the cluster sizes and the cost.
#'
#' @param x A `"fastpam"` object from [fastpam()].
#' @param digits The number of significant digits of the cost.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @examples
#' fit <- fastpam(iris[, 1:4], 3, seed = 1)
#' print(fit)
#' @export
print.fastpam <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(header_line(x), "\n", sep = "")
  cat("Medoids:       ", format_items(medoid_names(x)), "\n", sep = "")
  cat("Cluster sizes: ", format_items(cluster_sizes(x)), "\n", sep = "")
  cat("Cost:          ", format(x$cost, digits = digits), " in total, ",
      format(x$objective, digits = digits), " per object\n", sep = "")
  invisible(x)
}

#' Summarise a FastPAM clustering
#'
#' Describes every cluster by its size, its medoid, the largest and mean
#' dissimilarity of its objects to the medoid, its diameter (the largest
#' dissimilarity within it) and its separation (the smallest dissimilarity to
#' an object of another cluster), with the silhouette widths of the clusters
#' and of the whole clustering. These need the dissimilarities: the ones kept
#' in the fit, else those computed from the kept data, else `diss`. Without
#' any, the summary holds the sizes and medoids only.
#'
#' @param object A `"fastpam"` object from [fastpam()].
#' @param diss Optional: the dissimilarities the fit was computed on (a `dist`
#'   object or a full matrix), for a fit that kept neither them nor its data.
#' @param x A `"summary.fastpam"` object.
#' @param digits The number of significant digits shown.
#' @param ... Ignored.
#' @return `summary()` returns an object of class `"summary.fastpam"`, a list
#'   with the fit's `call`, `init`, `seed`, `n`, `k`, `cost` and `objective`,
#'   `clusinfo` (a data frame with one row per cluster: `size`, `medoid`,
#'   `label`, `max_diss`, `av_diss`, `diameter`, `separation`, `avg_width`),
#'   `avg_width` (the average silhouette width) and `widths` (every object's
#'   silhouette width); the statistics are `NA` without dissimilarities, and
#'   the silhouette widths also when `k` is 1 or `n`. Its `print()` method
#'   returns its argument invisibly.
#' @examples
#' fit <- fastpam(iris[, 1:4], 3, seed = 1)
#' summary(fit)
#' @export
summary.fastpam <- function(object, diss = NULL, ...) {
  d <- fit_diss(object, diss, sys.call())
  k <- object$k
  info <- data.frame(
    size = tabulate(object$clustering, k),
    medoid = unname(object$medoids),
    label = names(object$medoids),
    max_diss = NA_real_, av_diss = NA_real_, diameter = NA_real_,
    separation = NA_real_, avg_width = NA_real_,
    stringsAsFactors = FALSE
  )
  widths <- NULL
  avg_width <- NA_real_
  if (!is.null(d)) {
    stats <- cluster_statistics(object$clustering, object$id.med, d)
    info[names(stats$clusters)] <- stats$clusters
    widths <- stats$widths
    if (!is.null(widths)) {
      names(widths) <- names(object$clustering)
      avg_width <- mean(widths)
    }
  }
  structure(
    list(call = object$call, init = object$init, seed = object$seed,
         n = object$n, k = k, cost = object$cost, objective = object$objective,
         clusinfo = info, avg_width = avg_width, widths = widths,
         has_diss = !is.null(d)),
    class = "summary.fastpam"
  )
}

#' @rdname summary.fastpam
#' @export
print.summary.fastpam <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(header_line(x), "\n", sep = "")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat("Cost: ", format(x$cost, digits = digits), " in total, ",
      format(x$objective, digits = digits), " per object\n\n", sep = "")
  info <- x$clusinfo
  if (!x$has_diss) {
    info <- info[c("size", "medoid", "label")]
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

#' Plot a FastPAM clustering
#'
#' Draws a 2-D view of the clusters with the medoids marked and a silhouette
#' plot. The view shows the data's two columns when it has two, its first two
#' principal components when it has more, and the first two coordinates of a
#' classical multidimensional scaling ([stats::cmdscale()]) for a fit on
#' dissimilarities.
#'
#' @param x A `"fastpam"` object from [fastpam()].
#' @param which Which plots to draw: `1` the view of the clusters, `2` the
#'   silhouette. The default draws both for a fit that kept its data and the
#'   silhouette only otherwise.
#' @param diss Optional: the dissimilarities the fit was computed on, for a
#'   fit that kept neither them nor its data.
#' @param col The colours of the clusters, recycled to `k`.
#' @param ask Whether to ask before each new page, as in [plot.lm()].
#' @param ... Further graphical parameters passed to [graphics::plot()] for the
#'   view of the clusters.
#' @return `x`, invisibly.
#' @examples
#' fit <- fastpam(iris[, 1:4], 3, seed = 1)
#' op <- par(mfrow = c(1, 2))
#' plot(fit)
#' par(op)
#' @export
plot.fastpam <- function(x, which = NULL, diss = NULL, col = NULL,
                         ask = prod(graphics::par("mfcol")) < length(which) &&
                           grDevices::dev.interactive(), ...) {
  call <- sys.call()
  if (is.null(which)) {
    which <- if (!is.null(x$data)) c(1L, 2L) else 2L
  }
  if (!is.numeric(which) || length(which) == 0L || anyNA(which) || !all(which %in% 1:2)) {
    stop_arg(sprintf("`which` must hold 1 (the view of the clusters) and/or 2 (the silhouette), not %s.",
                     describe_value(which)), call)
  }
  col <- rep_len(col %||% cluster_colours(x$k), x$k)
  d <- NULL
  if (2L %in% which || is.null(x$data)) {
    d <- fit_diss(x, diss, call)
    if (is.null(d)) {
      stop_arg("`diss` is needed: the fit kept neither its dissimilarities nor its data.", call)
    }
  }
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  if (1L %in% which) {
    plot_clusters(x, d, col, ...)
  }
  if (2L %in% which) {
    plot_silhouette(x, d, col)
  }
  invisible(x)
}

#' Assign new observations to the nearest medoid
#'
#' For a fit on data, gives the cluster of the medoid nearest to every row of
#' `newdata`, under the distance measure of the fit. A tie goes to the medoid
#' that comes first in the medoid list.
#'
#' @param object A `"fastpam"` object fitted on data (not on dissimilarities).
#' @param newdata A numeric matrix or data frame with the fit's variables
#'   (matched by name when both have column names), or a numeric vector of one
#'   observation. Without it, the fit's own clustering is returned.
#' @param ... Ignored.
#' @return An integer vector of cluster numbers, named by the row names of
#'   `newdata` (by row numbers where it has none, as in the fit).
#' @examples
#' train <- seq(1, 150, by = 2)
#' fit <- fastpam(iris[train, 1:4], 3, seed = 1)
#' table(predict(fit, iris[-train, 1:4]), iris$Species[-train])
#' @export
predict.fastpam <- function(object, newdata, ...) {
  if (missing(newdata)) {
    return(object$clustering)
  }
  call <- sys.call()
  medoids <- object$medoid_data
  if (is.null(medoids)) {
    stop_arg("`object` was fitted on dissimilarities; predict() needs a fit on data.", call)
  }
  newdata <- new_observations(newdata, medoids, call)
  k <- nrow(medoids)
  m <- nrow(newdata)
  out <- integer(m)
  # In chunks, so that the distances of each chunk to the medoids come from
  # stats::dist() itself (the same arithmetic as in the fit) without a full
  # matrix of all the new rows.
  chunk <- 2048L
  for (first in seq(1L, m, by = chunk)) {
    rows <- first:min(m, first + chunk - 1L)
    both <- rbind(medoids, newdata[rows, , drop = FALSE])
    d <- data_dist(both, object$metric, object$p)
    out[rows] <- nearest_medoid(as.double(d), k, length(rows))
  }
  names(out) <- object_labels(rownames(newdata), m)
  out
}

#' Fitted clusters or medoids
#'
#' @param object A `"fastpam"` object from [fastpam()].
#' @param method `"classes"` for the cluster of every object (the
#'   `clustering`), `"medoids"` for the row number of every object's medoid.
#' @param ... Ignored.
#' @return An integer vector named by the objects' labels.
#' @examples
#' fit <- fastpam(iris[, 1:4], 3, seed = 1)
#' head(fitted(fit))
#' head(fitted(fit, "medoids"))
#' @export
fitted.fastpam <- function(object, method = c("classes", "medoids"), ...) {
  method <- check_choice(method, c("classes", "medoids"), "method", sys.call())
  if (method == "classes") {
    return(object$clustering)
  }
  stats::setNames(object$id.med[object$clustering], names(object$clustering))
}

#' Silhouette of a FastPAM clustering
#'
#' A method for the generic `silhouette()` of the cluster package, registered
#' when cluster is loaded: `cluster::silhouette(fit)` uses the
#' dissimilarities kept in the fit (or computed from its data), and
#' `cluster::silhouette(fit, d)` the dissimilarities given.
#'
#' @param x A `"fastpam"` object from [fastpam()].
#' @param dist The dissimilarities the fit was computed on (a `dist` object);
#'   by default those kept in the fit or computed from its data.
#' @param ... Passed to cluster's default method.
#' @return An object of class `"silhouette"`, as `cluster::silhouette()`
#'   returns it.
#' @examples
#' if (requireNamespace("cluster", quietly = TRUE)) {
#'   fit <- fastpam(iris[, 1:4], 3, seed = 1)
#'   summary(cluster::silhouette(fit))
#' }
#' @exportS3Method cluster::silhouette
silhouette.fastpam <- function(x, dist, ...) {
  if (missing(dist)) {
    dist <- fit_diss(x, NULL, sys.call())
    if (is.null(dist)) {
      stop_arg("`dist` is needed: the fit kept neither its dissimilarities nor its data.",
               sys.call())
    }
  }
  cluster::silhouette(x$clustering, dist, ...)
}

# ---- helpers ----------------------------------------------------------------

header_line <- function(x) {
  how <- if (x$init == "BUILD") "BUILD" else sprintf("LAB, seed %d", x$seed)
  sprintf("k-medoids clustering of %d objects into %d clusters (FastPAM from %s)",
          x$n, x$k, how)
}

# Medoids by row number, with the label where it is not the number.
medoid_names <- function(x) {
  labels <- names(x$medoids)
  rows <- as.character(x$id.med)
  ifelse(labels == rows, rows, sprintf("%s (%s)", labels, rows))
}

cluster_sizes <- function(x) tabulate(x$clustering, x$k)

format_items <- function(items, max_items = 10L) {
  shown <- paste(utils::head(items, max_items), collapse = ", ")
  if (length(items) > max_items) {
    shown <- sprintf("%s, ... (%d more)", shown, length(items) - max_items)
  }
  shown
}

cluster_colours <- function(k) grDevices::hcl.colors(max(k, 2L), "Dark 3")[seq_len(k)]

# The dissimilarities of a fit: given, kept, or computed from the kept data.
fit_diss <- function(object, diss, call) {
  if (!is.null(diss)) {
    if (is.matrix(diss) || is.data.frame(diss)) {
      diss <- stats::as.dist(as.matrix(diss))
    }
    if (!inherits(diss, "dist") || !identical(as.integer(attr(diss, "Size")), object$n)) {
      stop_arg(sprintf("`diss` must be the dissimilarities of the fit's %d objects.", object$n),
               call)
    }
    return(diss)
  }
  if (!is.null(object$diss)) {
    return(object$diss)
  }
  if (!is.null(object$data)) {
    return(data_dist(object$data, object$metric, object$p))
  }
  NULL
}

# Per-cluster statistics and silhouette widths in one pass over the condensed
# distances, one column (the pairs of one object with all later objects) at a
# time, so that no n x n matrix is formed.
cluster_statistics <- function(clustering, id.med, d) {
  n <- length(clustering)
  k <- length(id.med)
  dv <- unclass(d)
  sums <- matrix(0, n, k)       # sums[i, c]: total dissimilarity of i to cluster c
  far_same <- numeric(n)        # largest dissimilarity of i within its cluster
  near_other <- rep(Inf, n)     # smallest dissimilarity of i to another cluster
  start <- 0
  for (l in seq_len(n - 1L)) {
    len <- n - l
    v <- dv[start + seq_len(len)]
    start <- start + len
    after <- l + seq_len(len)
    cls <- clustering[after]
    own <- clustering[l]
    group <- rowsum(v, cls, reorder = FALSE)
    cols <- as.integer(rownames(group))
    sums[l, cols] <- sums[l, cols] + group[, 1L]
    back <- cbind(after, own)
    sums[back] <- sums[back] + v
    same <- cls == own
    if (any(same)) {
      far_same[l] <- max(far_same[l], v[same])
      far_same[after[same]] <- pmax(far_same[after[same]], v[same])
    }
    if (!all(same)) {
      near_other[l] <- min(near_other[l], v[!same])
      near_other[after[!same]] <- pmin(near_other[after[!same]], v[!same])
    }
  }
  size <- tabulate(clustering, k)
  to_medoid <- dist_between(dv, n, seq_len(n), id.med[clustering])
  clusters <- data.frame(
    max_diss = group_extreme(to_medoid, clustering, k, max),
    av_diss = as.vector(rowsum(to_medoid, factor(clustering, seq_len(k)))) / size,
    diameter = group_extreme(far_same, clustering, k, max),
    separation = group_extreme(near_other, clustering, k, min)
  )
  widths <- NULL
  if (k >= 2L && k < n) {
    a <- sums[cbind(seq_len(n), clustering)] / pmax(size[clustering] - 1, 1)
    mean_to <- sweep(sums, 2L, size, "/")
    mean_to[, size == 0L] <- Inf
    mean_to[cbind(seq_len(n), clustering)] <- Inf
    b <- apply(mean_to, 1L, min)
    # cluster::silhouette's convention: 0 for an object alone in its cluster.
    widths <- ifelse(size[clustering] == 1L, 0,
                     ifelse(a < b, 1 - a / b, ifelse(a > b, b / a - 1, 0)))
    clusters$avg_width <- as.vector(tapply(widths, factor(clustering, seq_len(k)), mean))
  }
  if (k == 1L) {
    clusters$separation <- NA_real_
  }
  list(clusters = clusters, widths = widths)
}

# max or min of `values` within each cluster; NA for an empty cluster (two
# medoids at the same point leave the later one without objects).
group_extreme <- function(values, clustering, k, f) {
  vapply(split(values, factor(clustering, seq_len(k))),
         function(v) if (length(v)) f(v) else NA_real_, numeric(1), USE.NAMES = FALSE)
}

# Dissimilarities between objects i[t] and j[t] (1-based) from the condensed
# vector of n objects; 0 where they are the same object.
dist_between <- function(dv, n, i, j) {
  hi <- pmax(i, j)
  lo <- pmin(i, j)
  out <- numeric(length(i))
  differ <- hi != lo
  lo <- as.double(lo[differ])
  out[differ] <- dv[n * (lo - 1) - lo * (lo - 1) / 2 + hi[differ] - lo]
  out
}

# The nearest of the first k objects for each of the m objects after them, in
# the condensed distances of k + m objects. A strict comparison keeps the
# earlier medoid on a tie.
nearest_medoid <- function(dv, k, m) {
  total <- k + m
  rows <- k + seq_len(m)
  best <- dist_between(dv, total, rows, rep(1L, m))
  out <- rep(1L, m)
  for (j in seq_len(k)[-1L]) {
    dj <- dist_between(dv, total, rows, rep(j, m))
    better <- dj < best
    out[better] <- j
    best[better] <- dj[better]
  }
  out
}

new_observations <- function(newdata, medoids, call) {
  p <- ncol(medoids)
  if (is.data.frame(newdata)) {
    if (!all(vapply(newdata, is.numeric, logical(1)))) {
      stop_arg("`newdata` must have numeric columns only.", call)
    }
    labels <- row.names(newdata)
    newdata <- as.matrix(newdata)
    rownames(newdata) <- labels
  } else if (is.numeric(newdata) && is.null(dim(newdata))) {
    newdata <- if (p == 1L) {
      matrix(newdata, ncol = 1L, dimnames = list(names(newdata), colnames(medoids)))
    } else {
      matrix(newdata, nrow = 1L, dimnames = list(NULL, names(newdata)))
    }
  }
  if (!is.matrix(newdata) || !is.numeric(newdata)) {
    stop_arg(paste0("`newdata` must be a numeric matrix, a data frame or a numeric vector, not ",
                    describe_class(newdata), "."), call)
  }
  vars <- colnames(medoids)
  if (!is.null(vars) && !is.null(colnames(newdata))) {
    missing_vars <- setdiff(vars, colnames(newdata))
    if (length(missing_vars)) {
      stop_arg(sprintf("`newdata` lacks the variables %s.",
                       paste(utils::head(missing_vars, 5), collapse = ", ")), call)
    }
    newdata <- newdata[, vars, drop = FALSE]
  }
  if (ncol(newdata) != p) {
    stop_arg(sprintf("`newdata` must have the fit's %d columns, not %d.", p, ncol(newdata)), call)
  }
  if (nrow(newdata) == 0L) {
    stop_arg("`newdata` must hold at least one observation.", call)
  }
  if (anyNA(newdata) || !all(is.finite(newdata))) {
    stop_arg("`newdata` must hold finite values, without NA.", call)
  }
  newdata
}

# ---- plots ------------------------------------------------------------------

plot_clusters <- function(x, d, col, main = "Clusters and medoids", xlab = NULL, ylab = NULL,
                          pch = 19, ...) {
  coords <- view_coordinates(x, d)
  graphics::plot(coords$xy, col = col[x$clustering], pch = pch, main = main,
                 xlab = xlab %||% coords$labels[1L], ylab = ylab %||% coords$labels[2L], ...)
  med <- coords$xy[x$id.med, , drop = FALSE]
  graphics::points(med, pch = 23, bg = col, col = "black", cex = 2, lwd = 1.5)
  graphics::text(med, labels = seq_len(x$k), pos = 3, offset = 0.8, font = 2)
  graphics::title(sub = "Diamonds: the medoids, numbered by cluster", cex.sub = 0.8)
}

view_coordinates <- function(x, d) {
  data <- x$data
  if (is.null(data)) {
    xy <- stats::cmdscale(d, k = 2L)
    if (ncol(xy) < 2L) {
      xy <- cbind(xy, 0)[, 1:2, drop = FALSE]
    }
    return(list(xy = xy, labels = c("MDS coordinate 1", "MDS coordinate 2")))
  }
  p <- ncol(data)
  vars <- colnames(data) %||% paste0("V", seq_len(p))
  if (p == 1L) {
    return(list(xy = cbind(data[, 1L], x$clustering), labels = c(vars[1L], "cluster")))
  }
  if (p == 2L) {
    return(list(xy = data, labels = vars))
  }
  pc <- stats::prcomp(data)
  share <- 100 * pc$sdev^2 / sum(pc$sdev^2)
  list(xy = pc$x[, 1:2], labels = sprintf("PC%d (%.1f%% of the variance)", 1:2, share[1:2]))
}

plot_silhouette <- function(x, d, col) {
  stats <- cluster_statistics(x$clustering, x$id.med, d)
  if (is.null(stats$widths)) {
    graphics::plot.new()
    graphics::title(main = "Silhouette")
    graphics::text(0.5, 0.5, "No silhouette: it needs between 2 and n - 1 clusters.")
    return(invisible())
  }
  w <- stats$widths
  # Cluster 1 on top, each cluster's widths from the largest down; barplot()
  # stacks its bars from the bottom.
  ord <- rev(order(x$clustering, -w))
  graphics::barplot(w[ord], horiz = TRUE, space = 0, border = NA,
                    col = col[x$clustering[ord]], xlim = c(floor(5 * min(0, w)) / 5, 1),
                    xlab = "Silhouette width", main = "Silhouette")
  size <- tabulate(x$clustering, x$k)
  mid <- x$n - (cumsum(size) - size / 2)
  graphics::text(1, mid, sprintf("%d: %d | %.2f", seq_len(x$k), size, stats$clusters$avg_width),
                 adj = 1, cex = 0.8)
  graphics::title(sub = sprintf("Average silhouette width: %.2f", mean(w)))
}
