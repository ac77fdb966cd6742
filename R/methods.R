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
#' fit <- fastpam(iris[, 1:4], 3, seed = 1, threads = 2)
#' print(fit)
#' @export
print.fastpam <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(header_line(x), "\n", sep = "")
  cat("Medoids:       ", format_items(medoid_names(x)), "\n", sep = "")
  cat("Cluster sizes: ", format_items(cluster_sizes(x)), "\n", sep = "")
  cat("Cost:          ", format(x$cost, digits = digits), " in total, ",
      format(x$cost / x$n, digits = digits), " per object\n", sep = "")
  if (is_gower(x$measure)) {
    cat(gower_summary(x$measure), "\n", sep = "")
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
#'   with the fit's `call`, `init`, `seed`, `swap`, `do.swap`, `n`, `k`, `cost`
#'   and `objective`,
#'   `clusinfo` (a data frame with one row per cluster: `size`, `medoid`,
#'   `label`, `max_diss`, `av_diss`, `diameter`, `separation`, `avg_width`),
#'   `avg_width` (the average silhouette width) and `widths` (every object's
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
  info <- data.frame(
    size = tabulate(object$clustering, k),
    medoid = object$id.med,
    label = names(object$clustering)[object$id.med] %||% as.character(object$id.med),
    max_diss = NA_real_, av_diss = NA_real_, diameter = NA_real_,
    separation = NA_real_, avg_width = NA_real_,
    stringsAsFactors = FALSE
  )
  widths <- NULL
  avg_width <- NA_real_
  if (!is.null(source)) {
    stats <- native_statistics(source, object$clustering, object$id.med,
                               method_threads(object, threads, call), call)
    for (col in c("max_diss", "av_diss", "diameter", "separation", "avg_width")) {
      info[[col]] <- stats[[col]]
    }
    widths <- stats$widths
    if (!is.null(widths)) {
      names(widths) <- names(object$clustering)
      avg_width <- mean(widths)
    }
  }
  structure(
    list(call = object$call, init = object$init, seed = object$seed,
         swap = object$swap, do.swap = object$do.swap, n = object$n, k = k, cost = object$cost, objective = object$objective,
         clusinfo = info, avg_width = avg_width, widths = widths,
         has_diss = !is.null(source)),
    class = "summary.fastpam"
  )
}

#' @rdname summary.fastpam
#' @export
print.summary.fastpam <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(header_line(x), "\n", sep = "")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat("Cost: ", format(x$cost, digits = digits), " in total, ",
      format(x$cost / x$n, digits = digits), " per object\n\n", sep = "")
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
#' principal components when it has more (of the standardised data for a fit
#' with `stand = TRUE`; missing values are replaced by column means for the
#' view only), and the first two coordinates of a classical
#' multidimensional scaling for a fit on dissimilarities.
#'
#' A large fit is drawn from a sample: the view shows at most `max_points`
#' objects, taken from every cluster in proportion to its size and always
#' with the medoids, and says so under the plot. The scaling of a fit on
#' dissimilarities is computed on at most 500 of them (landmarks), on which
#' the others are placed (landmark MDS), so that no eigen decomposition of
#' all objects is needed. Medoid labels are placed where they overlap neither
#' each other nor the medoids' markers; one that finds no such place is left
#' out, and the caption counts those. The silhouette shows every object.
#'
#' @param x A `"fastpam"` object from [fastpam()].
#' @param which Which plots to draw: `1` the view of the clusters, `2` the
#'   silhouette. The default draws both for a fit that kept its data and the
#'   silhouette only otherwise.
#' @param diss Optional: the dissimilarities the fit was computed on, for a
#'   fit that kept neither them nor its data.
#' @param col The colours of the clusters, recycled to `k`.
#' @param ask Whether to ask before each new page, as in [plot.lm()].
#' @param max_points The largest number of objects the view draws.
#' @param threads The number of threads for the silhouette; by default the
#'   fit's.
#' @param ... Further graphical parameters passed to [graphics::plot()] for the
#'   view of the clusters.
#' @return `x`, invisibly.
#' @examples
#' fit <- fastpam(iris[, 1:4], 3, seed = 1, threads = 2)
#' op <- par(mfrow = c(1, 2))
#' plot(fit)
#' par(op)
#' @export
plot.fastpam <- function(x, which = NULL, diss = NULL, col = NULL,
                         ask = prod(graphics::par("mfcol")) < length(which) &&
                           grDevices::dev.interactive(),
                         max_points = 2000, threads = NULL, ...) {
  call <- sys.call()
  if (is.null(which)) {
    which <- if (!is.null(x$data)) c(1L, 2L) else 2L
  }
  if (!is.numeric(which) || length(which) == 0L || anyNA(which) || !all(which %in% 1:2)) {
    stop_arg(sprintf("`which` must hold 1 (the view of the clusters) and/or 2 (the silhouette), not %s.",
                     describe_value(which)), call)
  }
  max_points <- check_whole(max_points, "max_points", 2, .Machine$integer.max, call)
  col <- rep_len(col %||% cluster_colours(x$k), x$k)
  source <- stats_source(x, diss, call)
  if (is.null(source) || (1L %in% which && is.null(x$data) && is.null(source$diss))) {
    stop_arg("`diss` is needed: the fit kept neither its dissimilarities nor its data.", call)
  }
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  if (1L %in% which) {
    plot_clusters(x, source, col, max_points, ...)
  }
  if (2L %in% which) {
    stats <- native_statistics(source, x$clustering, x$id.med, method_threads(x, threads, call),
                               call)
    plot_silhouette(x, stats, col)
  }
  invisible(x)
}

#' Assign new observations to the nearest medoid
#'
#' For a fit on data, finds the medoid nearest to every row of `newdata`
#' under the fit's distance measure: its `metric`, its power `p` and, for a
#' fit with `stand = TRUE`, its standardisation (the fit's column means and
#' mean absolute deviations, applied to `newdata`). A tie goes to the medoid
#' that comes first in the medoid list. The distances are computed in C++ on
#' `threads` threads, with the values [stats::dist()] would give, missing
#' values included.
#'
#' @param object A `"fastpam"` object fitted on data (not on dissimilarities).
#' @param newdata A matrix or data frame with the fit's variables, or a
#'   numeric vector of one observation. When both it and the fit's data have
#'   column names, the fit's variables are taken by name (other columns,
#'   numeric or not, are ignored); otherwise it must have the fit's columns,
#'   in order. The variables must be numeric and finite or missing. Without
#'   `newdata`, the answer for the fit's own objects.
#' @param type What to return for every row: `"cluster"` (the default) the
#'   nearest medoid's cluster, `"medoid"` its row number in the fit's data,
#'   `"distance"` the distance to it.
#' @param threads The number of threads; by default the fit's.
#' @param ... Ignored.
#' @return An integer vector of cluster numbers or of medoid row numbers, or
#'   a double vector of distances, named by the row names of `newdata` (by
#'   row numbers where it has none, as in the fit).
#' @examples
#' train <- seq(1, 150, by = 2)
#' fit <- fastpam(iris[train, 1:4], 3, seed = 1, threads = 2)
#' table(predict(fit, iris[-train, ]), iris$Species[-train])
#' head(predict(fit, iris[-train, ], type = "distance"))
#' @export
predict.fastpam <- function(object, newdata, type = c("cluster", "medoid", "distance"),
                            threads = NULL, ...) {
  call <- sys.call()
  type <- check_choice(type, c("cluster", "medoid", "distance"), "type", call)
  if (missing(newdata)) {
    if (type != "distance") {
      return(stats::fitted(object, if (type == "cluster") "classes" else "medoids"))
    }
    if (is.null(object$data)) {
      if (is.null(object$diss)) {
        stop_arg("`newdata` is needed: the fit kept neither its data nor its dissimilarities.",
                 call)
      }
      n <- object$n
      own <- object$id.med[object$clustering]
      return(stats::setNames(dist_between(unclass(object$diss), n, seq_len(n), own),
                             names(object$clustering)))
    }
    return(medoid_rows(object, NULL, type, object$id.med, "scaled", threads, call))
  }
  medoid_rows(object, newdata, type, object$id.med, "new", threads, call)
}

# The nearest medoid of every row of `newdata` for predict(): its cluster, its
# row number (from `id.med`) or the distance. `rows` says what `newdata` is:
# "new" rows, or (`newdata` unused) the fit's own data, "scaled" as the
# distances saw them or "raw".
medoid_rows <- function(object, newdata, type, id.med, rows, threads, call) {
  medoids <- object$medoid_data
  if (is.null(medoids)) {
    stop_arg("`object` was fitted on dissimilarities; predict() needs a fit on data.", call)
  }
  m <- fit_measure(object)
  if (is_gower(m)) {
    newdata <- if (rows == "new") newdata else object$data
    points <- newdata
    labels <- data_row_names(newdata)
  } else if (rows == "scaled") {
    # The kept data are standardised already.
    newdata <- object$data
    points <- metric_rows(kept_measure(object), newdata)
    labels <- rownames(newdata)
  } else {
    newdata <- new_observations(if (rows == "raw") object$data else newdata, medoids, call)
    points <- newdata
    labels <- rownames(newdata)
  }
  nearest <- metric_nearest(m, medoids, points, method_threads(object, threads, call), "newdata",
                            call)
  medoid_answer(nearest, type, id.med, labels, NROW(newdata))
}

medoid_answer <- function(nearest, type, id.med, labels, n) {
  out <- switch(type,
                cluster = nearest$which,
                medoid = id.med[nearest$which],
                distance = nearest$distance)
  names(out) <- object_labels(labels, n)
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
#' fit <- fastpam(iris[, 1:4], 3, seed = 1, threads = 2)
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
#' dissimilarities kept in the fit, or those of its kept data (computed
#' again on the fly), and `cluster::silhouette(fit, d)` the dissimilarities
#' given. The widths are computed in C++ on `threads` threads, with the
#' definitions of `cluster::silhouette()`.
#'
#' @param x A `"fastpam"` object from [fastpam()].
#' @param dist The dissimilarities the fit was computed on (a `dist` object or
#'   a full matrix); by default those kept in the fit or computed from its
#'   data.
#' @param threads The number of threads; by default the fit's.
#' @param ... Ignored.
#' @return An object of class `"silhouette"`, as `cluster::silhouette()`
#'   returns it: a matrix with the columns `cluster`, `neighbor` and
#'   `sil_width`, one row per object. `NA` when the clustering has fewer than
#'   2 or more than n - 1 (non-empty) clusters.
#' @examples
#' if (requireNamespace("cluster", quietly = TRUE)) {
#'   fit <- fastpam(iris[, 1:4], 3, seed = 1, threads = 2)
#'   summary(cluster::silhouette(fit))
#' }
#' @importFrom cluster silhouette
#' @export
silhouette.fastpam <- function(x, dist, threads = NULL, ...) {
  call <- sys.call()
  source <- stats_source(x, if (missing(dist)) NULL else dist, call, "dist")
  if (is.null(source)) {
    stop_arg("`dist` is needed: the fit kept neither its dissimilarities nor its data.", call)
  }
  stats <- native_statistics(source, x$clustering, x$id.med, method_threads(x, threads, call),
                             call)
  if (is.null(stats$widths)) {
    return(NA)
  }
  out <- cbind(cluster = unname(x$clustering), neighbor = stats$neighbor,
               sil_width = stats$widths)
  storage.mode(out) <- "double"
  attr(out, "Ordered") <- FALSE
  # As for a pam fit: the fit's call, which plot() shows in its title.
  attr(out, "call") <- x$call
  class(out) <- "silhouette"
  out
}

# ---- helpers ----------------------------------------------------------------

header_line <- function(x) {
  how <- switch(x$init, BUILD = "BUILD", given = "given medoids", sprintf("LAB, seed %d", x$seed))
  search <- if (identical(x$do.swap, FALSE)) {
    "no swap search"
  } else if (identical(x$swap, "pam")) {
    "PAM's swap search"
  } else {
    "FastPAM"
  }
  sprintf("k-medoids clustering of %d objects into %d cluster%s (%s from %s)",
          x$n, x$k, if (x$k == 1L) "" else "s", search, how)
}

# Medoids by row number, with the label where it is not the number.
medoid_names <- function(x) {
  rows <- as.character(x$id.med)
  labels <- names(x$clustering)[x$id.med] %||% rows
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

# The dissimilarities the statistics of a fit come from: `diss` when given
# (a dist object or a full matrix), else those kept in the fit, else the kept
# data (standardised as in the fit), from which they are computed on the
# fly; NULL without any. See native_statistics().
stats_source <- function(object, diss, call, name = "diss") {
  if (!is.null(diss)) {
    if (is.matrix(diss) || is.data.frame(diss)) {
      diss <- stats::as.dist(as.matrix(diss))
    }
    n <- object$n
    if (!inherits(diss, "dist") || !identical(as.integer(attr(diss, "Size")), n) ||
        length(diss) != n * (n - 1) / 2) {
      stop_arg(sprintf("`%s` must be the dissimilarities of the fit's %d objects.", name, n),
               call)
    }
    return(list(diss = diss))
  }
  if (!is.null(object$diss)) {
    return(list(diss = object$diss))
  }
  if (!is.null(object$data)) {
    # Kept as the distances saw them (standardised with `stand`).
    return(list(data = object$data, measure = kept_measure(object)))
  }
  NULL
}

# The threads of a method: given, else the fit's.
method_threads <- function(object, threads, call) {
  if (!is.null(threads)) {
    return(check_threads(threads, call))
  }
  fitted_threads <- object$threads
  if (is_number(fitted_threads) && fitted_threads >= 1) {
    return(as.integer(fitted_threads))
  }
  default_threads()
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

# The fit's variables of `newdata` as a numeric matrix: taken by name when
# both have names (before any other check, so that other columns do not
# matter), else by position.
new_observations <- function(newdata, medoids, call) {
  p <- ncol(medoids)
  vars <- colnames(medoids)
  if (is.numeric(newdata) && is.null(dim(newdata))) {
    newdata <- if (p == 1L) {
      matrix(newdata, ncol = 1L, dimnames = list(names(newdata), vars))
    } else {
      matrix(newdata, nrow = 1L, dimnames = list(NULL, names(newdata)))
    }
  }
  if (!is.data.frame(newdata) && !is.matrix(newdata)) {
    stop_arg(paste0("`newdata` must be a numeric matrix, a data frame or a numeric vector, not ",
                    describe_class(newdata), "."), call)
  }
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
  if (is.data.frame(newdata)) {
    numeric_cols <- vapply(newdata, is.numeric, logical(1))
    if (!all(numeric_cols)) {
      stop_arg(sprintf("`newdata` must have numeric columns only; not numeric: %s.",
                       paste(utils::head(names(newdata)[!numeric_cols], 5), collapse = ", ")),
               call)
    }
    labels <- row.names(newdata)
    newdata <- as.matrix(newdata)
    rownames(newdata) <- labels
  }
  if (!is.numeric(newdata)) {
    stop_arg(sprintf("`newdata` must hold numbers, not %s values.", typeof(newdata)), call)
  }
  if (nrow(newdata) == 0L) {
    stop_arg("`newdata` must hold at least one observation.", call)
  }
  if (any(is.infinite(newdata))) {
    stop_arg("`newdata` must hold finite values (or NA); some are infinite.", call)
  }
  newdata
}

# ---- plots ------------------------------------------------------------------

plot_clusters <- function(x, source, col, max_points, main = "Clusters and medoids", xlab = NULL,
                          ylab = NULL, pch = 19, ...) {
  shown <- view_sample(x$clustering, x$id.med, max_points)
  coords <- view_coordinates(x, source, shown)
  xy <- coords$xy
  graphics::plot(xy, col = col[x$clustering[shown]], pch = pch, main = main,
                 xlab = xlab %||% coords$labels[1L], ylab = ylab %||% coords$labels[2L], ...)
  med <- xy[match(x$id.med, shown), , drop = FALSE]
  graphics::points(med, pch = 23, bg = col, col = "black", cex = 2, lwd = 1.5)
  labels <- as.character(seq_len(x$k))
  at <- place_labels(med, graphics::strwidth(labels, font = 2), graphics::strheight("0", font = 2),
                     0.6 * graphics::par("cxy"))
  placed <- !is.na(at[, 1L])
  graphics::text(at[placed, , drop = FALSE], labels = labels[placed], font = 2)
  notes <- "Diamonds: the medoids, numbered by cluster"
  if (length(shown) < x$n) {
    notes <- c(notes, sprintf("a sample of %d of the %d objects, every cluster in proportion",
                              length(shown), x$n))
  }
  if (!all(placed)) {
    notes <- c(notes, sprintf("%d medoid label%s left out where %s would overlap",
                              sum(!placed), if (sum(!placed) > 1) "s" else "",
                              if (sum(!placed) > 1) "they" else "it"))
  }
  if (isTRUE(coords$filled)) {
    notes <- c(notes, "missing values drawn at column means")
  }
  graphics::title(sub = paste(notes, collapse = "; "), cex.sub = 0.75)
}

# The objects the view draws: all of them up to `max_points`, else from
# every cluster a share in proportion to its size, evenly spread over its
# members, and the medoids. No random numbers: the same fit gives the same
# sample.
view_sample <- function(clustering, medoids, max_points) {
  n <- length(clustering)
  if (n <= max_points) {
    return(seq_len(n))
  }
  k <- length(medoids)
  members <- split(seq_len(n), factor(clustering, seq_len(k)))
  room <- max(max_points - k, 0)
  picked <- lapply(members, function(v) {
    q <- floor(length(v) * room / n)
    if (q == 0) integer(0) else v[unique(round(seq(1, length(v), length.out = q)))]
  })
  sort(unique(c(unlist(picked, use.names = FALSE), medoids)))
}

# Coordinates of the objects `shown` for the view, with axis labels.
view_coordinates <- function(x, source, shown) {
  data <- x$data
  if (is.null(data) || is_gower(x$measure)) {
    xy <- if (!is.null(source$diss)) {
      mds_view(unclass(source$diss), x$n, shown)
    } else {
      # Mixed data have no axes of their own: the dissimilarities of the shown.
      d <- metric_dist(x$measure, data[shown, , drop = FALSE], default_threads())
      mds_view(unclass(d), length(shown), seq_along(shown))
    }
    return(list(xy = xy, labels = c("MDS coordinate 1", "MDS coordinate 2")))
  }
  p <- ncol(data)
  vars <- colnames(data) %||% paste0("V", seq_len(p))
  # Missing values of the data, not the columns that stand leaves out.
  filled <- anyNA(data)
  if (anyNA(data)) {
    data <- fill_missing(data)
  }
  if (p == 1L) {
    xy <- cbind(data[shown, 1L], x$clustering[shown])
    return(list(xy = xy, labels = c(vars[1L], "cluster"), filled = filled))
  }
  if (p == 2L) {
    return(list(xy = data[shown, , drop = FALSE], labels = vars, filled = filled))
  }
  pc <- stats::prcomp(data)
  share <- 100 * pc$sdev^2 / sum(pc$sdev^2)
  what <- if (isTRUE(x$stand)) "of the standardised variance" else "of the variance"
  list(xy = pc$x[shown, 1:2, drop = FALSE],
       labels = sprintf("PC%d (%.1f%% %s)", 1:2, share[1:2], what), filled = filled)
}

# Missing values replaced by their column's mean (0 for a column without
# values), for drawing only.
fill_missing <- function(data) {
  for (j in seq_len(ncol(data))) {
    v <- data[, j]
    miss <- is.na(v)
    if (any(miss)) {
      m <- if (all(miss)) 0 else mean(v[!miss])
      data[miss, j] <- m
    }
  }
  data
}

# Classical scaling of the objects `objects` (1-based) from the condensed
# distances `dv` of n objects, in 2 dimensions. At most `landmarks` of them
# are scaled exactly (an eigen decomposition of their double-centred squared
# distances, as stats::cmdscale() does); every object is then placed from its
# squared distances to those (landmark MDS, de Silva and Tenenbaum, 2004),
# which puts the landmarks themselves where the scaling put them.
mds_view <- function(dv, n, objects, landmarks = 500L) {
  m <- length(objects)
  land <- if (m <= landmarks) objects else objects[unique(round(seq(1, m, length.out = landmarks)))]
  nl <- length(land)
  sq <- matrix(dist_between(dv, n, rep(land, nl), rep(land, each = nl)), nl)^2
  mu <- rowMeans(sq)
  centred <- -0.5 * (sq - outer(mu, rep(1, nl)) - outer(rep(1, nl), mu) + mean(sq))
  e <- eigen(centred, symmetric = TRUE)
  xy <- matrix(0, m, 2L)
  delta <- matrix(dist_between(dv, n, rep(land, m), rep(objects, each = nl)), nl)^2 - mu
  for (a in seq_len(min(2L, nl))) {
    value <- e$values[a]
    if (value > max(abs(e$values)) * 1e-10) {
      xy[, a] <- -0.5 * colSums(e$vectors[, a] / sqrt(value) * delta)
    }
  }
  xy
}

# Where to write the labels of the points `xy` (in order): the first spot
# around each point, among 8 directions at 1, 2 and 3 times the distance
# that clears its marker, where the label's box (width w[i], height h)
# overlaps neither a label placed before nor any point's marker (half-sizes
# `marker`, in user units). NA where no spot is free.
place_labels <- function(xy, w, h, marker) {
  k <- nrow(xy)
  dirs <- rbind(c(0, 1), c(1, 0), c(0, -1), c(-1, 0), c(1, 1), c(-1, 1), c(1, -1), c(-1, -1))
  steps <- cbind(dirs[rep(seq_len(8L), 3L), ], rep(1:3, each = 8L))
  out <- matrix(NA_real_, k, 2L)
  boxes <- matrix(numeric(0), 0L, 4L)  # centre x, centre y, half-width, half-height
  markers <- cbind(xy, marker[1L], marker[2L])
  markers <- markers[stats::complete.cases(markers), , drop = FALSE]
  hits <- function(cx, cy, hw, hh, b) {
    any(abs(b[, 1L] - cx) < b[, 3L] + hw & abs(b[, 2L] - cy) < b[, 4L] + hh)
  }
  gap <- 1.1
  for (i in seq_len(k)) {
    if (anyNA(xy[i, ])) {
      next
    }
    hw <- w[i] / 2
    hh <- h / 2
    for (s in seq_len(nrow(steps))) {
      cx <- xy[i, 1L] + steps[s, 1L] * (marker[1L] + hw) * gap * steps[s, 3L]
      cy <- xy[i, 2L] + steps[s, 2L] * (marker[2L] + hh) * gap * steps[s, 3L]
      if (!hits(cx, cy, hw, hh, boxes) && !hits(cx, cy, hw, hh, markers)) {
        out[i, ] <- c(cx, cy)
        boxes <- rbind(boxes, c(cx, cy, hw, hh))
        break
      }
    }
  }
  out
}

# The silhouette, one horizontal bar per object, drawn as one polygon per
# cluster (so that a large n costs little): cluster 1 on top, each cluster's
# widths from the largest down.
plot_silhouette <- function(x, stats, col) {
  if (is.null(stats$widths)) {
    graphics::plot.new()
    graphics::title(main = "Silhouette")
    graphics::text(0.5, 0.5, "No silhouette: it needs between 2 and n - 1 clusters.")
    return(invisible())
  }
  w <- stats$widths
  n <- length(w)
  ord <- order(x$clustering, -w)
  cl <- x$clustering[ord]
  ws <- w[ord]
  graphics::plot.new()
  graphics::plot.window(xlim = c(floor(5 * min(0, w)) / 5, 1), ylim = c(0, n), xaxs = "i",
                        yaxs = "i")
  graphics::axis(1)
  for (c in seq_len(x$k)) {
    r <- which(cl == c)
    if (length(r) == 0L) {
      next
    }
    top <- n - r + 1
    bottom <- n - r
    graphics::polygon(c(0, rep(ws[r], each = 2L), 0),
                      c(top[1L], as.vector(rbind(top, bottom)), bottom[length(r)]),
                      col = col[c], border = NA)
  }
  graphics::abline(v = 0, col = "grey40")
  size <- tabulate(x$clustering, x$k)
  mid <- n - (cumsum(size) - size / 2)
  graphics::text(1, mid[size > 0],
                 sprintf("%d: %d | %.2f", seq_len(x$k), size, stats$avg_width)[size > 0],
                 adj = 1, cex = 0.8)
  graphics::title(main = "Silhouette", xlab = "Silhouette width",
                  sub = sprintf("Average silhouette width: %.2f", mean(w)))
}
