# plot() of the fits, and the drawing code they share: the view of the
# clusters with their medoids and the silhouette.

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
#'   silhouette. The default draws both for a fit that kept its data or its
#'   dissimilarities (or given `diss`), as `cluster`'s `plot()` of a pam fit
#'   does, and the silhouette only otherwise.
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
  which <- check_which(which, !is.null(x$data) || !is.null(x$diss) || !is.null(diss), call)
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
    plot_clusters(x$data, source$diss, x$clustering, x$id.med, isTRUE(x$stand), col,
                  max_points, measure = x$measure, ...)
  }
  if (2L %in% which) {
    stats <- fit_statistics(x, source, method_threads(x, threads, call), call)
    plot_silhouette(x$clustering, stats$widths, stats$avg_width, col)
  }
  invisible(x)
}

#' @rdname fastclara-methods
#' @export
plot.fastclara <- function(x, which = NULL, col = NULL,
                           ask = prod(graphics::par("mfcol")) < length(which) &&
                             grDevices::dev.interactive(),
                           max_points = 2000, ...) {
  call <- sys.call()
  which <- check_which(which, !is.null(x$data), call)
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
    plot_clusters(x$data, NULL, x$clustering, x$i.med, FALSE, col, max_points,
                  measure = x$measure, ...)
  }
  if (2L %in% which) {
    w <- x$silinfo$widths
    if (is.null(w)) {
      plot_silhouette(NULL, NULL, NULL, col)
    } else {
      plot_silhouette(as.integer(w[, "cluster"]), w[, "sil_width"], x$silinfo$clus.avg.widths,
                      col)
    }
  }
  invisible(x)
}

#' The clusters of a Gower fit in cluster's clusplot()
#'
#' `cluster::clusplot()` of a fit draws the objects on two components: of
#' the data for a fit on numbers (as for a `cluster::pam()` fit), and for a
#' fit with Gower's dissimilarity, as for `clusplot()` of a pam fit on
#' `cluster::daisy()`'s dissimilarities, the first two coordinates of the
#' classical multidimensional scaling ([stats::cmdscale()]) of the
#' dissimilarities: those the fit kept, else `dist`, else computed again
#' from the kept data (for [fastclara()] fits, of all n objects, so at most
#' 5000 of them). The codes of factor columns are not measurements, so they
#' are never the components.
#'
#' Other packages' views read the fit's data as numbers and cannot apply to
#' a Gower fit, whose data are a data frame of mixed columns:
#' `factoextra::fviz_cluster()` (which draws the principal components of
#' `fit$data`) stops with "'x' must be numeric", and `flexclust::as.kcca()`
#' (which takes the fit as a k-means or k-medians partition of numeric data)
#' stops too. For a view of such a fit with factoextra, give it the scaling,
#' with column names: `xy <- cmdscale(fit$diss, 2)`, `colnames(xy) <-
#' c("MDS 1", "MDS 2")`, then `fviz_cluster(list(data = xy, cluster =
#' fit$clustering), stand = FALSE)`.
#'
#' @param x A fit of [fastpam()] or [fastclara()].
#' @param main The title; by default, as `cluster` gives it, the call.
#' @param dist Optional: the fit's dissimilarities, for a Gower fit that kept
#'   neither them nor its data.
#' @param ... Further arguments of `cluster::clusplot()` (its default
#'   method), such as `color`, `shade`, `labels` or `lines`.
#' @return What `cluster::clusplot()` returns, invisibly.
#' @examples
#' mixed <- data.frame(petal = iris$Petal.Length, species = iris$Species)
#' fit <- fastpam(mixed, 3, seed = 1, threads = 2)
#' cluster::clusplot(fit, color = TRUE)
#' @importFrom cluster clusplot
#' @method clusplot fastpam
#' @export
clusplot.fastpam <- function(x, main = NULL, dist = NULL, ...) {
  if (!is_gower(x$measure)) {
    return(NextMethod())
  }
  call <- sys.call()
  d <- gower_fit_dist(x, dist, call)
  if (is.null(main) && !is.null(x$call)) {
    main <- paste("clusplot(", format(x$call), ")", sep = "")
  }
  invisible(cluster::clusplot(d, x$clustering, diss = TRUE, main = main, ...))
}

#' @rdname clusplot.fastpam
#' @method clusplot fastclara
#' @export
clusplot.fastclara <- clusplot.fastpam

# The dissimilarities of all the objects of a Gower fit, for a view of them:
# given, kept, or computed from the kept data.
gower_fit_dist <- function(x, dist, call, largest = 5000) {
  n <- length(x$clustering)
  if (!is.null(dist)) {
    return(stats_source(x, dist, call, "dist")$diss)
  }
  if (!is.null(x$diss) && identical(as.integer(attr(x$diss, "Size")), n)) {
    return(x$diss)
  }
  if (is.null(x$data)) {
    stop_arg("`dist` is needed: the fit kept neither its dissimilarities nor its data.", call)
  }
  if (n > largest) {
    stop_arg(sprintf(paste("The view of a Gower fit scales the dissimilarities of all its objects:",
                           "%d are more than %d. Draw a sample of the rows instead, e.g.",
                           "clusplot(gower_dist(x[i, ]), fit$clustering[i], diss = TRUE)."),
                     n, largest), call)
  }
  metric_dist(x$measure, x$data, method_threads(x, NULL, call), NULL, call)
}

cluster_colours <- function(k) grDevices::hcl.colors(max(k, 2L), "Dark 3")[seq_len(k)]

# The view of the clusters: the objects of `clustering` drawn from the data
# matrix `data` (as view_coordinates() places them), or from the
# dissimilarities `diss` when there is no data, the medoids `id.med` (one per
# cluster, in cluster order) marked and numbered, in the colours `col`.
# `stand` says whether the data are standardised, for the axis labels;
# `measure` is the fit's description of its dissimilarity (metric.R).
plot_clusters <- function(data, diss, clustering, id.med, stand, col, max_points, measure = NULL,
                          main = "Clusters and medoids", xlab = NULL, ylab = NULL, pch = 19, ...) {
  n <- length(clustering)
  shown <- view_sample(clustering, id.med, max_points)
  coords <- view_coordinates(data, diss, clustering, stand, shown, measure)
  xy <- coords$xy
  # The axes are drawn here, with every tick labelled, unless the caller
  # asks for axes of their own.
  own_axes <- any(c("axes", "xaxt", "yaxt") %in% names(list(...)))
  graphics::plot(xy, col = col[clustering[shown]], pch = pch, main = main,
                 xlab = xlab %||% coords$labels[1L], ylab = ylab %||% coords$labels[2L],
                 axes = own_axes, ...)
  if (!own_axes) {
    labelled_axis(1L)
    labelled_axis(2L)
    graphics::box()
  }
  med <- xy[match(id.med, shown), , drop = FALSE]
  graphics::points(med, pch = 23, bg = col, col = "black", cex = 2, lwd = 1.5)
  labels <- as.character(seq_along(id.med))
  at <- place_labels(med, graphics::strwidth(labels, font = 2), graphics::strheight("0", font = 2),
                     0.6 * graphics::par("cxy"))
  placed <- !is.na(at[, 1L])
  graphics::text(at[placed, , drop = FALSE], labels = labels[placed], font = 2)
  notes <- "Diamonds: the medoids, numbered by cluster"
  if (length(shown) < n) {
    notes <- c(notes, sprintf("a sample of %d of the %d objects, every cluster in proportion",
                              length(shown), n))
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

# An axis on `side` (1 or 2) whose ticks are all labelled: R's own axis
# leaves out the labels that would overlap, so on a small panel the labelled
# ticks come at uneven steps and the scale looks uneven. Here the ticks are
# the pretty values of the axis's range at the finest step whose labels,
# written along the axis, leave more than the gap R's axis() asks for (the
# width of an "m") between them.
labelled_axis <- function(side) {
  usr <- graphics::par("usr")
  range <- if (side == 1L) usr[1:2] else usr[3:4]
  length_in <- graphics::par("pin")[if (side == 1L) 1L else 2L]
  cex <- graphics::par("cex") * graphics::par("cex.axis")
  gap_in <- 1.5 * graphics::strwidth("m", units = "inches", cex = cex)
  best <- NULL
  for (n in seq.int(graphics::par("lab")[side], 1L)) {
    at <- pretty(range, n)
    at <- at[at >= range[1L] & at <= range[2L]]
    if (length(at) < 2L) {
      next
    }
    labels <- format(at, trim = TRUE)
    width_in <- graphics::strwidth(labels, units = "inches", cex = cex)
    step_in <- diff(at)[1L] / diff(range) * length_in
    best <- list(at = at, labels = labels)
    if (all(step_in >= (utils::head(width_in, -1L) + width_in[-1L]) / 2 + gap_in)) {
      break
    }
  }
  if (is.null(best)) {
    return(graphics::axis(side))
  }
  at <- best$at
  labels <- best$labels
  graphics::axis(side, at = at, labels = labels)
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

# Coordinates of the objects `shown` for the view, with axis labels: the
# data's two columns, its one column against the cluster, its first two
# principal components, or without data the scaling of `diss`.
view_coordinates <- function(data, diss, clustering, stand, shown, measure = NULL) {
  if (is.null(data) || is_gower(measure)) {
    xy <- if (!is.null(diss)) {
      mds_view(unclass(diss), length(clustering), shown)
    } else {
      # Mixed data have no axes of their own: the dissimilarities of the shown.
      d <- metric_dist(measure, data[shown, , drop = FALSE], default_threads())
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
    xy <- cbind(data[shown, 1L], clustering[shown])
    return(list(xy = xy, labels = c(vars[1L], "cluster"), filled = filled))
  }
  if (p == 2L) {
    return(list(xy = data[shown, , drop = FALSE], labels = vars, filled = filled))
  }
  pc <- stats::prcomp(data)
  share <- 100 * pc$sdev^2 / sum(pc$sdev^2)
  what <- if (stand) "of the standardised variance" else "of the variance"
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
# widths from the largest down. `widths` are the objects' widths (NULL when
# there is no silhouette), `avg_widths` the clusters' averages, `col` one
# colour per cluster.
plot_silhouette <- function(clustering, widths, avg_widths, col) {
  if (is.null(widths)) {
    graphics::plot.new()
    graphics::title(main = "Silhouette")
    graphics::text(0.5, 0.5, "No silhouette: it needs between 2 and n - 1 clusters.")
    return(invisible())
  }
  k <- length(col)
  w <- widths
  n <- length(w)
  ord <- order(clustering, -w)
  cl <- clustering[ord]
  ws <- w[ord]
  graphics::plot.new()
  graphics::plot.window(xlim = c(floor(5 * min(0, w)) / 5, 1), ylim = c(0, n), xaxs = "i",
                        yaxs = "i")
  graphics::axis(1)
  for (c in seq_len(k)) {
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
  size <- tabulate(clustering, k)
  mid <- n - (cumsum(size) - size / 2)
  graphics::text(1, mid[size > 0],
                 sprintf("%d: %d | %.2f", seq_len(k), size, avg_widths)[size > 0],
                 adj = 1, cex = 0.8)
  graphics::title(main = "Silhouette", xlab = "Silhouette width",
                  sub = sprintf("Average silhouette width: %.2f", mean(w)))
}
