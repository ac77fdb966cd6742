# The forms data and dissimilarities arrive in: dist objects, full matrices,
# data matrices, data frames and vectors; the objects' labels; the
# standardisation of the variables.

dissimilarities_from <- function(x, call) {
  if (inherits(x, "dist")) {
    return(dist_input(x, call))
  }
  if (is.data.frame(x)) {
    if (!all(vapply(x, is.numeric, logical(1)))) {
      stop_arg("`x` must hold numeric dissimilarities when `diss = TRUE`; some columns are not numeric.",
               call)
    }
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !is.numeric(x)) {
    stop_arg(paste0("`x` must be a dist object or a square numeric matrix when `diss = TRUE`, not ",
                    describe_class(x), "."), call)
  }
  n <- nrow(x)
  if (n != ncol(x)) {
    stop_arg(sprintf("`x` must be a square matrix of dissimilarities when `diss = TRUE`, not %d x %d.",
                     n, ncol(x)), call)
  }
  check_object_count(n, call)
  labels <- rownames(x) %||% colnames(x)
  given <- labels
  if (!is.double(x)) {
    storage.mode(x) <- "double"
  }
  # One pass and one vector of the size of the lower triangle; the engine
  # checks the values.
  d <- cpp_condense(x, "`x`", call)
  labels <- object_labels(labels, n)
  attributes(d) <- list(Size = n, Labels = labels, Diag = FALSE, Upper = FALSE, class = "dist")
  list(diss = d, n = n, labels = labels, given_labels = given,
       medoid_labels = medoid_labels(given))
}

dist_input <- function(x, call) {
  n <- attr(x, "Size")
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 || n != round(n)) {
    stop_arg("`x` is a dist object without a valid \"Size\" attribute.", call)
  }
  check_object_count(n, call)
  if (!is.numeric(x) || length(x) != n * (n - 1) / 2) {
    stop_arg(sprintf("`x` must hold n(n-1)/2 = %s numeric dissimilarities for its %d objects, not %s.",
                     format(n * (n - 1) / 2), n, describe_length(x)), call)
  }
  given <- attr(x, "Labels")
  if (length(given) != n) {
    given <- NULL
  }
  list(diss = x, n = as.integer(n), labels = object_labels(given, n), given_labels = given,
       medoid_labels = medoid_labels(given))
}

# The medoids of a fit on dissimilarities as cluster::pam() gives them: their
# labels where the objects have labels, else their numbers.
medoid_labels <- function(labels) {
  force(labels)
  function(i) if (length(labels)) labels[i] else i
}

# Checks data input; fastpam() computes the distances once `k` is checked.
# Missing values are allowed (the distances leave them out, as
# stats::dist() does); infinite ones are not.
data_from <- function(x, call) {
  if (inherits(x, "dist")) {
    stop_arg("`x` is a dist object, so `diss` must be TRUE.", call)
  }
  if (is.data.frame(x)) {
    if (ncol(x) == 0L) {
      stop_arg("`x` must have at least one column.", call)
    }
    check_object_count(nrow(x), call)
  }
  x <- as_data_matrix(x, call)
  if (!is.matrix(x) || !is.numeric(x)) {
    hint <- if (is.matrix(x) || is.atomic(x)) paste0(" ", gower_hint) else ""
    stop_arg(paste0("`x` must be a dist object, a numeric matrix, a data frame or a numeric vector, not ",
                    describe_data_class(x), ".", matrix_hint(x) %||% hint), call)
  }
  n <- nrow(x)
  check_object_count(n, call)
  if (ncol(x) == 0L) {
    stop_arg("`x` must have at least one column.", call)
  }
  if (any(is.infinite(x))) {
    stop_arg("`x` must hold finite values; some are infinite.", call)
  }
  list(n = n, labels = object_labels(rownames(x), n), given_labels = rownames(x), data = x)
}

# A data frame of numeric columns, a numeric vector (one variable) or a
# matrix of the Matrix package (dense or sparse), as a matrix; anything else
# as it is, for the caller's own check.
as_data_matrix <- function(x, call) {
  if (inherits(x, "Matrix")) {
    return(as.matrix(x))
  }
  if (is.data.frame(x)) {
    numeric_cols <- vapply(x, is.numeric, logical(1))
    if (!all(numeric_cols)) {
      bad <- names(x)[!numeric_cols]
      stop_arg(sprintf("`x` must have numeric columns only; not numeric: %s. %s",
                       paste(utils::head(bad, 5), collapse = ", "), gower_hint), call)
    }
    return(as.matrix(x))
  }
  if (is.numeric(x) && is.null(dim(x))) {
    return(matrix(x, ncol = 1L, dimnames = list(names(x), NULL)))
  }
  x
}

gower_hint <- paste("For data that are not all numeric, use Gower's dissimilarity:",
                    "metric = \"gower\" (the default for such data frames).")

# The class of data input for an error, with the type of a matrix's values
# ("a character matrix").
describe_data_class <- function(x) {
  if (is.matrix(x) && !is.object(x)) sprintf("a %s matrix", typeof(x)) else describe_class(x)
}

# What to do with a matrix of other values than numbers (a character matrix
# of numbers read as text, or of categories), or NULL for other input.
matrix_hint <- function(x) {
  if (!is.matrix(x) || is.numeric(x) || is.object(x)) {
    return(NULL)
  }
  paste0(" Convert it: to numbers (`storage.mode(x) <- \"double\"`) if it holds numbers, or to a",
         " data frame (`as.data.frame(x, stringsAsFactors = TRUE)`) to measure categories with",
         " Gower's dissimilarity (metric = \"gower\").")
}

# The objects' labels, or their row numbers where there are none (or a
# malformed dist has labels of another length).
object_labels <- function(labels, n) {
  if (length(labels) != n) as.character(seq_len(n)) else as.character(labels)
}

# The data of fastclara(): a numeric matrix, without the copies that labels
# or whole-matrix tests would make of data of many millions of values. The
# labels are the row names, or NULL.
clara_data <- function(x, call) {
  if (inherits(x, "dist")) {
    stop_arg("`x` must hold observations; for dissimilarities use fastpam().", call)
  }
  x <- as_data_matrix(x, call)
  if (!is.matrix(x) || !is.numeric(x)) {
    stop_arg(paste0("`x` must be a numeric matrix, a data frame or a numeric vector, not ",
                    describe_data_class(x), ".", matrix_hint(x) %||% ""), call)
  }
  n <- nrow(x)
  check_object_count(n, call)
  if (ncol(x) == 0L) {
    stop_arg("`x` must have at least one column.", call)
  }
  for (j in seq_len(ncol(x))) {
    if (any(is.infinite(x[, j]))) {
      stop_arg("`x` must hold finite values; some are infinite.", call)
    }
  }
  list(n = n, labels = rownames(x), data = x)
}

# The fit's variables of `newdata` as a numeric matrix: taken by name where
# the names identify them (before any other check, so that other columns do
# not matter), else by position (fit_columns()).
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
  index <- fit_columns(vars, colnames(newdata), ncol(newdata), p, "newdata", call)
  if (anyNA(index)) {
    stop_arg(sprintf("`newdata` lacks the variables %s.",
                     paste(utils::head(vars[is.na(index)], 5), collapse = ", ")), call)
  }
  if (!identical(index, seq_len(ncol(newdata)))) {
    newdata <- newdata[, index, drop = FALSE]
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

# cluster::pam()'s standardisation: each column centred at its mean and
# divided by its mean absolute deviation, both over its observed values. A
# column without spread (or without values) becomes missing throughout, so
# that the distances leave it out and scale the rest up, as pam's do.
# Returns the scaled matrix with the centres and scales.
standardize <- function(x) {
  x <- as_double_matrix(x)
  p <- ncol(x)
  center <- numeric(p)
  scale <- numeric(p)
  for (j in seq_len(p)) {
    s <- column_scaling(x[, j])
    center[j] <- s[1L]
    scale[j] <- s[2L]
  }
  names(center) <- names(scale) <- colnames(x)
  list(data = apply_scaling(x, list(center = center, scale = scale)),
       center = center, scale = scale)
}

# The centre and scale of one column, c(center, scale).
column_scaling <- function(v) {
  v <- v[!is.na(v)]
  center <- if (length(v)) mean(v) else NA_real_
  c(center, if (length(v)) mean(abs(v - center)) else NA_real_)
}

# The standardisation of a fit applied to other rows: (x - center) / scale
# per column, and missing values in the columns without spread.
apply_scaling <- function(x, scaling) {
  x <- as_double_matrix(x)
  if (is.null(scaling)) {
    return(x)
  }
  for (j in seq_len(ncol(x))) {
    s <- scaling$scale[j]
    x[, j] <- if (is.na(s) || s == 0) NA_real_ else (x[, j] - scaling$center[j]) / s
  }
  x
}

as_double_matrix <- function(x) {
  if (!is.double(x)) {
    storage.mode(x) <- "double"
  }
  x
}
