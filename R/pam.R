#' Partitioning around medoids, as cluster::pam() computes it, faster
#'
#' `pam()` takes `cluster::pam()`'s arguments and returns its result: the
#' same medoids, clustering, objective, cluster information, silhouette,
#' call and data, `identical()` to what `cluster::pam()` returns for the same
#' call, for every `variant`, ties included. Code written for pam runs
#' unchanged after `library(tavlin)`; only the time differs: on a `dist`
#' object `d` of n = 5000 objects, `pam(d, 10)` took
#' `r bench_value("pam-dropin.md", "tavlin::pam (s)", n = 5000, variant = "original")` s
#' on `r bench_cores("pam-dropin.md")` cores where `cluster::pam()` took
#' `r bench_value("pam-dropin.md", "cluster::pam (s)", n = 5000, variant = "original")` s
#' on one (medians of 3; every variant and size in `vignette("how-fast", package = "tavlin")`).
#'
#' The search itself is pam's: BUILD and every swap variant add up each
#' candidate's gain or change in pam's own order and compare as pam does.
#' The speed comes from threads that share out the candidates (each
#' candidate's sum stays on one thread, and the best is merged in pam's scan
#' order), from each object's distances kept in one contiguous row, and, for
#' `"original"`, `"o_1"` and `"o_2"`, from a cheap scan of all swaps that
#' bounds every change so that only the few that may be the smallest are
#' summed in pam's order.
#'
#' The search keeps all n x n distances, 8 n^2 bytes (3.2 GB at
#' n = 20000), where `cluster::pam()` keeps one triangle and copies it in R;
#' when they do not fit, `pam()` says so. `pamonce` must be one of `FALSE`,
#' `TRUE` and 0 to 6 (for others pam prints a message and returns an
#' undefined objective).
#'
#' A data frame's factor and character columns are taken by their codes,
#' as numbers, as `cluster::pam()` takes them (through [data.matrix()]); a
#' message names them, with a warning for a column with a distinct value in
#' almost every row, as an identifier has. For Gower's dissimilarity of such
#' data, use [fastpam()] or `pam(cluster::daisy(x), k)`.
#'
#' The number of threads is `getOption("tavlin.threads")` when set, else
#' the cores the process may use (at most 2 under `R CMD check`); the result
#' does not depend on it. Small data sets run on one thread.
#'
#' @param x,k,diss,metric,medoids,nstart,stand,cluster.only,do.swap,keep.diss,keep.data,variant,pamonce,trace.lev
#'   as in [cluster::pam()]: data (matrix or data frame, one row per object)
#'   or dissimilarities (`dist`, `dissimilarity`, a square matrix or vector
#'   with `diss = TRUE`); the number of clusters; the starting medoids
#'   (`NULL` for BUILD, indices, or `"random"`, drawn with `sample.int(n, k)`
#'   as pam draws them); the random starts of `nstart`; and so on. `trace.lev`
#'   prints less than pam's.
#' @return An object of class `c("pam", "partition")`, the very result of
#'   [cluster::pam()] for the same call, or with `cluster.only = TRUE` the
#'   clustering vector.
#' @seealso [cluster::pam()], [fastpam()] for FastPAM's own search.
#' @examples
#' fit <- pam(iris[, 1:4], 3)
#' fit$id.med
#' ref <- cluster::pam(iris[, 1:4], 3)
#' ref$call <- fit$call  # each call names the function as it was called
#' identical(fit, ref)
#' @export
pam <- function(x, k, diss = inherits(x, "dist"),
                metric = c("euclidean", "manhattan"),
                medoids = if (is.numeric(nstart)) "random",
                nstart = if (variant == "faster") 1L else NA,
                stand = FALSE, cluster.only = FALSE, do.swap = TRUE,
                keep.diss = !diss && !cluster.only && n < 100,
                keep.data = !diss && !cluster.only,
                variant = c("original", "o_1", "o_2", "f_3", "f_4", "f_5", "faster"),
                pamonce = FALSE, trace.lev = 0) {
  # The order of the checks, and so which error comes first, is pam's; the
  # defaults above are evaluated when pam evaluates them.
  stopifnot(length(cluster.only) == 1, length(trace.lev) == 1)
  max_n <- 65536
  diss <- as.logical(diss)
  if (diss) {
    if (pam_any_na(x)) stop("NA values in the dissimilarity matrix not allowed.")
    if (keep.data) stop("Cannot keep data when 'x' is a dissimilarity!")
    # pam turns x into a "dissimilarity" here; that copies all of x, so it
    # is done at the end, and only when the result keeps x.
    convert <- !inherits(x, "dissimilarity")
    vector_size <- NULL
    if (convert) {
      if (!is.null(dim(x))) {
        x <- stats::as.dist(x)
      } else {
        if (!is.numeric(x) || is.na(vector_size <- pam_size(x))) {
          stop("'x' is not and cannot be converted to class \"dissimilarity\"")
        }
      }
    }
    n <- if (is.null(vector_size)) attr(x, "Size") else vector_size
    if (n > max_n) {
      stop(gettextf("have %d observations, but not more than %d are allowed", n, max_n))
    }
    values <- if (is.double(x)) x else as.double(x)
    missing_data <- FALSE
    metric_code <- 0L
    jp <- 1L
  } else {
    if (is.data.frame(x)) pam_coded_columns(x)
    x <- data.matrix(x)
    if (!is.numeric(x)) {
      if (!(is.logical(x) && pam_takes_logical())) {
        stop(if (pam_takes_logical()) "x is not a numeric dataframe or matrix."
             else "'x' is not a numeric dataframe or matrix.")
      }
    }
    values <- x
    dimnames(values) <- NULL
    n <- nrow(values)
    if (n > max_n) {
      stop(gettextf("have %d observations, but not more than %d are allowed", n, max_n))
    }
    if (stand) values <- scale(values, scale = apply(values, 2, pam_meanabsdev))
    metric <- match.arg(metric)
    metric_code <- c(euclidean = 1L, manhattan = 2L)[[metric]]
    jp <- ncol(values)
    if ((missing_data <- anyNA(values))) {
      absent <- is.na(values)
      jtmd <- integer(jp)
      jtmd[apply(absent, 2L, any)] <- -1L
      valmisdat <- 1.1 * max(abs(range(values, na.rm = TRUE)))
      values[absent] <- valmisdat
    }
    storage.mode(values) <- "double"
  }
  if ((k <- as.integer(k)) < 1 || k >= n) {
    stop("Number of clusters 'k' must be in {1,2, .., n-1}; hence n >= 2")
  }
  variant_missing <- missing(variant)
  variant <- match.arg(variant)
  if (!variant_missing) {
    if (!missing(pamonce)) stop("Set either 'variant' or 'pamonce', but not both")
    pamonce <- match(variant, c("original", "o_1", "o_2", "f_3", "f_4", "f_5", "faster")) - 1L
    if (missing(medoids) && variant == "faster") medoids <- "random"
  }
  random <- identical("random", medoids)
  if (random) {
    medoids <- sample.int(n, k)
  } else if (!is.null(medoids)) {
    if (!is.integer(medoids)) medoids <- as.integer(medoids)
    if (length(medoids) != k || any(medoids < 1L) || any(medoids > n) ||
        any(duplicated(medoids))) {
      stop(gettextf(paste("'medoids' must be NULL or vector of %d distinct indices",
                          "in {1,2, .., n}, n=%d"), k, n))
    }
  }
  # pam tests these two flags here, with these very conditions, and k's
  # length: a k of more than one number is an error unless only the
  # clustering is asked for, which is then made with the first, as pam's
  # native code reads k.
  integer(if (cluster.only) 1 else k)
  if (do.swap) TRUE
  k <- k[1L]
  once <- as.integer(pamonce)
  if (length(once) != 1L || is.na(once) || once < 0L || once > 6L) {
    stop("`pamonce` must be one of FALSE, TRUE or 0, 1, ..., 6.")
  }
  threads <- default_threads()
  run <- function(start) {
    cpp_pam(values, as.integer(n), k, !diss, !cluster.only, start, as.logical(do.swap), once,
            isTRUE(as.logical(keep.diss)) && !diss,
            if (missing_data) rep(valmisdat, jp) else double(1),
            if (missing_data) jtmd else integer(jp), metric_code, threads)
  }
  res <- run(medoids)
  if (!diss && is.integer(res)) {
    stop("No clustering performed, NAs in the computed dissimilarity matrix.")
  }
  if (random && nstart >= 2) {
    for (it in 2:nstart) {
      r <- run(sample.int(n, k))
      if (r$obj[2] < res$obj[2]) {
        if (trace.lev) {
          cat(sprintf("Found better objective, %g < %g (it=%d)\n", r$obj[2], res$obj[2], it))
        }
        res <- r
      }
    }
  }

  labels <- if (diss) attr(x, "Labels") else dimnames(x)[[1]]
  clustering <- res$clu
  if (length(labels) > 0) names(clustering) <- labels
  if (cluster.only) return(clustering)

  id_med <- res$med
  sil_objects <- res$silinf[, 4]
  if (diss) {
    if (length(labels) > 0) {
      sil_objects <- labels[sil_objects]
      med <- labels[id_med]
    } else {
      med <- id_med
    }
  } else {
    if (keep.diss) {
      kept <- res$dys
      class(kept) <- c("dissimilarity", "dist")
      attr(kept, "Size") <- nrow(x)
      attr(kept, "Metric") <- metric
      attr(kept, "Labels") <- dimnames(x)[[1]]
    }
    med <- x[id_med, , drop = FALSE]
    if (length(labels) > 0) sil_objects <- labels[sil_objects]
  }
  isolation <- factor(res$isol, levels = 0:2, labels = c("no", "L", "L*"))
  names(isolation) <- 1:k
  clusinfo <- res$clusinf
  dimnames(clusinfo) <- list(NULL, c("size", "max_diss", "av_diss", "diameter", "separation"))
  silinfo <- if (k != 1) {
    widths <- res$silinf[, -4, drop = FALSE]
    dimnames(widths) <- list(sil_objects, c("cluster", "neighbor", "sil_width"))
    list(widths = widths, clus.avg.widths = res$avsil[1:k], avg.width = res$ttsil)
  }
  r <- list(medoids = med, id.med = id_med, clustering = clustering,
            objective = structure(res$obj, names = c("build", "swap")),
            isolation = isolation, clusinfo = clusinfo, silinfo = silinfo,
            diss = if (keep.diss) { if (diss) pam_dissimilarity(x, convert, vector_size) else kept },
            call = match.call())
  if (keep.data) {
    if (missing_data) values[values == valmisdat] <- NA
    r$data <- structure(values, dimnames = dimnames(x))
  }
  class(r) <- c("pam", "partition")
  r
}

# n for a vector of n(n-1)/2 dissimilarities, else NA (as a double, the
# type pam gives the "Size" it derives).
pam_size <- function(d) {
  discriminant <- 1 + 8 * length(d)
  root <- round(sqrt(discriminant))
  if (root^2 == discriminant) (1 + root) / 2 else NA
}

# x as pam keeps it: of class c("dissimilarity", "dist") with a "Metric"
# (and a vector with its "Size").
pam_dissimilarity <- function(x, convert, vector_size) {
  if (!convert) return(x)
  if (!is.null(vector_size)) attr(x, "Size") <- vector_size
  class(x) <- c("dissimilarity", "dist")
  if (is.null(attr(x, "Metric"))) attr(x, "Metric") <- "unspecified"
  x
}

# anyNA(x), read natively for plain vectors and dist objects (for which
# anyNA() would build all of is.na(x)); other objects keep their methods.
pam_any_na <- function(x) {
  if (is.object(x) && !inherits(x, "dist")) return(anyNA(x))
  found <- cpp_any_na(x)
  if (is.na(found)) anyNA(x) else found
}

pam_meanabsdev <- function(y) mean(abs(y - mean(y, na.rm = TRUE)), na.rm = TRUE)

# Whether the installed cluster::pam() clusters logical data (from 2.1.5 on).
pam_takes_logical <- function() utils::packageVersion("cluster") >= "2.1.5"

# Factor and character columns of a data frame become their codes in
# data.matrix(), as numbers, as in cluster::pam(): said in a message naming
# them, with a warning for a column that looks like an identifier.
pam_coded_columns <- function(x) {
  coded <- vapply(x, function(v) is.factor(v) || is.character(v), NA)
  if (!any(coded)) {
    return(invisible())
  }
  message(sprintf(paste("`x` has %s (%s), taken as %s codes, as numbers (data.matrix()), as",
                        "cluster::pam() takes %s; for Gower's dissimilarity use fastpam(x, k) or",
                        "pam(cluster::daisy(x), k)."),
                  ngettext(sum(coded), "a factor or character column", "factor or character columns"),
                  column_list(names(x), coded), ngettext(sum(coded), "its", "their"),
                  ngettext(sum(coded), "it", "them")))
  gower_identifier_warning(x, "pam() takes such a column's codes as a measurement")
}
