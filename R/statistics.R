# The statistics of a clustering as cluster::pam() and cluster::clara()
# report them, and where their dissimilarities come from.

# The silinfo of cluster::pam() and cluster::clara() from the native
# statistics: every object's cluster, neighbour and width, sorted by cluster
# and, within each, from the largest width down, with the clusters' average
# widths (the native ones by default); NULL without widths (k = 1 or n).
silinfo_of <- function(stats, clustering, labels, clus_avg = stats$avg_width) {
  if (is.null(stats$widths)) {
    return(NULL)
  }
  # Sorted before the matrix is built, which saves copying it.
  o <- order(clustering, -stats$widths)
  widths <- matrix(c(unname(clustering)[o], stats$neighbor[o], stats$widths[o]), ncol = 3L,
                   dimnames = list(labels[o], c("cluster", "neighbor", "sil_width")))
  list(widths = widths,
       clus.avg.widths = clus_avg,
       avg.width = mean(stats$widths))
}

# cluster::clara()'s clusinfo over all objects: size, the largest and the
# mean dissimilarity to the medoid, and the isolation (the largest
# dissimilarity over the dissimilarity to the nearest other medoid; clara's
# -1 for a medoid with another at dissimilarity 0). `medoids` are the
# medoids' rows (metric_rows()).
clara_clusinfo <- function(clustering, distance, medoids, k) {
  f <- factor(clustering, seq_len(k))
  size <- tabulate(clustering, k)
  max_diss <- as.vector(tapply(distance, f, max))
  av_diss <- as.vector(tapply(distance, f, mean))
  isolation <- rep(NA_real_, k)
  if (k >= 2L) {
    between <- as.matrix(metric_dist(medoids$measure, medoids, 1L, NULL, NULL))
    diag(between) <- Inf
    nearest <- apply(between, 1L, min)
    isolation <- unname(ifelse(nearest == 0, -1, max_diss / nearest))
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
