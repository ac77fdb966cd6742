# predict() and fitted() of every fit, around one helper: the nearest
# medoid of every row.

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
#' For a fit with Gower's dissimilarity (a data frame of mixed columns),
#' the rows of `newdata` are measured with the fit's own columns' kinds,
#' ranges, levels and weights, as [gower_dist()] measures the fit's rows:
#' `newdata` needs the fit's columns by name, each of the same kind (a
#' character column may stand for a factor and the other way round).
#' A level of a nominal column that the fit has not seen differs from every
#' medoid's level (dissimilarity 1 in that column); a level of an ordered
#' factor or binary column that the fit has not seen is an error. A number
#' outside the fit's range is divided by the fit's range all the same, so
#' its column can add more than 1 and a row's dissimilarity can exceed 1. A
#' missing value leaves its column out of that row's dissimilarities, as in
#' the fit.
#'
#' @param object A `"fastpam"` object fitted on data (a numeric matrix or a
#'   data frame, with any metric including Gower's), not on dissimilarities.
#' @param newdata A matrix or data frame with the fit's variables, or a
#'   numeric vector of one observation. When the fit's column names tell its
#'   variables apart (none twice, empty or `NA`) and `newdata` has column
#'   names, the fit's variables are taken by name (other columns, numeric or
#'   not, are ignored; a name twice in `newdata` is an error); otherwise
#'   (such names are valid data to `cluster::daisy()` and `cluster::pam()`)
#'   it must have the fit's columns,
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

# The nearest medoid of every row of `newdata` for predict(): its cluster, its
# row number (from `id.med`) or the distance. `rows` says what `newdata` is:
# "new" rows, or (`newdata` unused) the fit's own data, "scaled" as the
# distances saw them or "raw".
medoid_rows <- function(object, newdata, type, id.med, rows, threads, call) {
  medoids <- object$medoid_data
  if (is.null(medoids)) {
    stop_arg("`object` was fitted on dissimilarities; predict() needs a fit on data.", call)
  }
  if ((!is.matrix(medoids) && !is.data.frame(medoids)) || NROW(medoids) == 0L) {
    stop_arg("`object$medoid_data` must hold the medoids' rows; it has none.", call)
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
  # The medoids are rows of the fit's own data, so they are read as the fit
  # read its data (by position where its column names cannot tell them
  # apart); a message about them names the fit.
  medoids <- metric_rows(m, medoids, "object$medoid_data", call)
  nearest <- metric_nearest(m, medoids, points, method_threads(object, threads, call), "newdata",
                            call)
  medoid_answer(nearest, type, id.med, labels, NROW(newdata))
}

# predict()'s answer for every row from its nearest medoid: its cluster, its
# row number (from `id.med`) or the dissimilarity, named by the rows' labels.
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

#' @rdname fastclara-methods
#' @export
fitted.fastclara <- function(object, method = c("classes", "medoids"), ...) {
  method <- check_choice(method, c("classes", "medoids"), "method", sys.call())
  if (is.null(object$clustering) && !is.null(object$clustering_chunks)) {
    stop_arg(sprintf(paste("`object` holds no clustering: it was written beside the chunks,",
                           "as the chunk set read_chunks(\"%s\") (column `cluster`)."),
                     object$clustering_chunks$dir), sys.call())
  }
  if (method == "classes") {
    return(object$clustering)
  }
  stats::setNames(object$i.med[object$clustering], names(object$clustering))
}
