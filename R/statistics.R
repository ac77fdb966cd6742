# The statistics of a clustering as cluster::pam() and cluster::clara()
# report them, and where their dissimilarities come from.

# cluster::pam()'s isolation: "L*" for a cluster whose diameter is below its
# separation, "L" for one each of whose objects lies nearer to all of its
# cluster than to any other object, "no" otherwise (and for k = 1).
pam_isolation <- function(stats, k) {
  # The factor built directly: factor() would match the labels back to the codes.
  codes <- as.integer(stats$isolation %||% integer(k)) + 1L
  structure(codes, levels = c("no", "L", "L*"), names = as.character(seq_len(k)), class = "factor")
}

# A weighted fit's clusinfo has each cluster's summed weight beside its
# size, and its av_diss is weighted.
pam_clusinfo <- function(stats) {
  if (!is.null(stats$weight)) {
    return(cbind(size = stats$size, weight = stats$weight, max_diss = stats$max_diss,
                 av_diss = stats$av_diss, diameter = stats$diameter,
                 separation = stats$separation))
  }
  info <- cbind(size = stats$size, max_diss = stats$max_diss, av_diss = stats$av_diss,
                diameter = stats$diameter, separation = stats$separation)
  info
}

# The silinfo of cluster::pam() and cluster::clara() from the native
# statistics: every object's cluster, neighbour and width, sorted by cluster
# and, within each, from the largest width down, with the clusters' average
# widths (the native ones by default); NULL without widths (k = 1 or n).
# With case `weights` the average width is the weighted mean of the widths.
silinfo_of <- function(stats, clustering, labels, clus_avg = stats$avg_width, weights = NULL) {
  if (is.null(stats$widths)) {
    return(NULL)
  }
  # Sorted before the matrix is built, which saves copying it.
  o <- order(clustering, -stats$widths)
  widths <- matrix(c(unname(clustering)[o], stats$neighbor[o], stats$widths[o]), ncol = 3L,
                   dimnames = list(labels[o], c("cluster", "neighbor", "sil_width")))
  list(widths = widths,
       clus.avg.widths = clus_avg,
       avg.width = if (is.null(weights)) mean(stats$widths)
                   else sum(weights * stats$widths) / sum(weights))
}

# cluster::clara()'s clusinfo over all objects: size, the largest and the
# mean dissimilarity to the medoid, and the isolation (the largest
# dissimilarity over the dissimilarity to the nearest other medoid; clara's
# -1 for a medoid with another at dissimilarity 0). `medoids` are the
# medoids' rows (metric_rows()). With case `weights`, each cluster's summed
# weight beside its size, and av_diss weighted.
# Unweighted, each cluster's sum is added in the order of the samples'
# totals (clara_cluster_totals(): the rows of each block of 1024, then the
# blocks), which a pass over chunks reproduces from its pieces.
clara_clusinfo <- function(clustering, distance, medoids, k, weights = NULL) {
  f <- factor(clustering, seq_len(k))
  size <- tabulate(clustering, k)
  max_diss <- as.vector(tapply(distance, f, max))
  weight <- NULL
  if (!is.null(weights)) {
    weight <- as.vector(tapply(weights, f, sum, default = 0))
    av_diss <- as.vector(tapply(weights * distance, f, sum, default = 0)) / weight
  } else {
    av_diss <- clara_cluster_totals(list(clara_cluster_parts(distance, clustering, k, 0)), k) /
      size
  }
  clara_clusinfo_of(size, max_diss, av_diss, weight, medoids, k)
}

# The clusinfo matrix from each cluster's size, max_diss, av_diss (and
# summed weight, or NULL) and the medoids' rows, with the isolation.
clara_clusinfo_of <- function(size, max_diss, av_diss, weight, medoids, k) {
  isolation <- rep(NA_real_, k)
  if (k >= 2L) {
    between <- as.matrix(metric_dist(medoids$measure, medoids, 1L, NULL, NULL))
    diag(between) <- Inf
    nearest <- apply(between, 1L, min)
    isolation <- unname(ifelse(nearest == 0, -1, max_diss / nearest))
  }
  if (!is.null(weight)) {
    return(cbind(size = size, weight = weight, max_diss = max_diss, av_diss = av_diss,
                 isolation = isolation))
  }
  cbind(size = size, max_diss = max_diss, av_diss = av_diss, isolation = isolation)
}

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
    return(list(diss = diss, weights = object$weights))
  }
  if (!is.null(object$diss)) {
    return(list(diss = object$diss, weights = object$weights))
  }
  if (!is.null(object$data)) {
    # Kept as the distances saw them (standardised with `stand`).
    return(list(data = object$data, measure = kept_measure(object), weights = object$weights))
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
