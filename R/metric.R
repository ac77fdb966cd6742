# A dissimilarity measure of data, described once and kept in a fit: every
# pass over the data (the matrix, the statistics of a clustering, the nearest
# medoid, the total of a sample, predict) takes the description, so that the
# rows of new data are measured exactly as those the fit was made of.
#
# A "tavlin_metric" is a list with `metric`:
#   * one of stats::dist()'s methods, with `p` (the Minkowski power, or NULL)
#     and `scaling` (stand's list(center, scale), or NULL);
#   * "gower", with per column (named as the data's columns) its `class` as
#     given, its `code` as daisy reports the type (A, S, N, O, I, T), its
#     `levels` (factors and characters), `minimum`, `range` and `weights`,
#     `ordratio` levels, `logratio` flags, daisy's stand-in for missing
#     values and the columns that had one.

numeric_metric <- function(metric, p = NULL, scaling = NULL) {
  structure(list(metric = metric, p = p, scaling = scaling), class = "tavlin_metric")
}

is_gower <- function(m) inherits(m, "tavlin_metric") && identical(m$metric, "gower")

# Whether daisy() of the installed cluster leaves a pair undefined below a
# total weight of 0.5 (its Fortran code, before 2.1.7) or at 0 only.
gower_legacy_threshold <- function() {
  v <- tryCatch(utils::packageVersion("cluster"), error = function(e) NULL)
  !is.null(v) && v < "2.1.7"
}

gower_type_codes <- c(asymm = 1L, symm = 2L, N = 3L, O = 4L, I = 5L, T = 6L)
gower_letters <- c("A", "S", "N", "O", "I", "T")

# Columns Gower's dissimilarity can read, by their class as data.class()
# names it.
gower_classes <- c("numeric", "factor", "ordered", "logical", "character", "Date", "POSIXct")

# The description of Gower's dissimilarity for the data frame `x`, with
# daisy()'s `type` and `weights` and its checks, warnings and coding.
gower_metric <- function(x, type = list(), weights = 1, call = sys.call(-1L)) {
  if (inherits(x, "Matrix")) {
    x <- as.matrix(x)
  }
  if (is.matrix(x) && is.numeric(x)) {
    x <- as.data.frame(x)
  }
  if (!is.data.frame(x)) {
    stop_arg(paste0("`x` must be a data frame or a numeric matrix for Gower's dissimilarity, not ",
                    describe_data_class(x), ".", matrix_hint(x) %||% ""), call)
  }
  p <- ncol(x)
  if (p == 0L) {
    stop_arg("`x` must have at least one column.", call)
  }
  nms <- names(x)
  cls <- vapply(x, data.class, "")
  bad <- !cls %in% gower_classes
  if (any(bad)) {
    stop_arg(sprintf("`x` has columns Gower's dissimilarity cannot use: %s (of class %s).",
                     paste(nms[bad], collapse = ", "), paste(unique(cls[bad]), collapse = ", ")),
             call)
  }
  cols <- gower_columns_given(x, cls)
  levels <- lapply(seq_len(p), function(j) {
    if (cls[j] %in% c("factor", "ordered")) levels(x[[j]])
    else if (cls[j] == "character") levels(cols[[j]])
  })
  type_cols <- gower_check_type(type, x, nms, p, call)
  kind <- ifelse(cls %in% c("numeric", "Date", "POSIXct"), "I",
                 ifelse(cls == "ordered", "O", ifelse(cls == "logical", "L", "N")))
  ordratio <- NULL
  if (length(type_cols$ordratio)) {
    # daisy ranks the values of all "ordratio" columns together.
    j <- type_cols$ordratio
    pooled <- factor(unlist(lapply(cols[j], as_plain_numeric), use.names = FALSE))
    ordratio <- levels(pooled)
    codes <- split(as.integer(pooled), rep(seq_along(j), each = nrow(x)))
    cols[j] <- unname(codes)
  }
  logratio <- logical(p)
  if (length(type_cols$logratio)) {
    j <- type_cols$logratio
    logratio[j] <- TRUE
    cols[j] <- lapply(cols[j], function(v) log10(as_plain_numeric(v)))
  }
  kind[type_cols$asymm] <- "A"
  kind[type_cols$symm] <- "S"
  kind[type_cols$ordratio] <- "T"
  interval <- kind == "I"
  if (nrow(x) > 9 && any(interval)) {
    two <- vapply(cols[interval], function(v) two_values(as_plain_numeric(v)), NA)
    if (any(two)) {
      warning(sprintf("binary variable(s) %s treated as interval scaled",
                      paste(which(interval)[two], collapse = ", ")), call. = FALSE)
    }
  }
  if (any(logi <- kind == "L")) {
    warning(sprintf(ngettext(sum(logi), "setting 'logical' variable %s to type 'asymm'",
                             "setting 'logical' variables %s to type 'asymm'"),
                    paste(which(logi), collapse = ", ")), call. = FALSE, domain = NA)
    kind[logi] <- "A"
  }
  ranges <- vapply(cols, function(v) range(as_plain_numeric(v), na.rm = TRUE), numeric(2))
  minimum <- ranges[1L, ]
  range <- ranges[2L, ] - minimum
  range[range == 0] <- 1
  if (!is.numeric(weights) || !(length(weights) %in% c(1L, p)) || anyNA(weights)) {
    stop_arg(sprintf("`weights` must be one number per column of `x` (%d) or a single number.",
                     p), call)
  }
  weights <- rep_len(as.double(weights), p)
  code <- match(kind, c("A", "S", "N", "O", "I", "T"))
  names(cls) <- names(code) <- names(minimum) <- names(range) <- names(weights) <- nms
  m <- structure(list(metric = "gower", names = nms, class = cls, kinds = code,
                      levels = levels, minimum = unname(minimum), range = unname(range),
                      weights = unname(weights), ordratio = ordratio,
                      ordratio_columns = type_cols$ordratio, logratio = logratio,
                      legacy = gower_legacy_threshold(), stand_in = NA_real_,
                      missing = logical(p)),
                 class = "tavlin_metric")
  info <- gower_missing_native(unname(cols), gower_native(m))
  m$stand_in <- info[1L]
  m$missing <- info[-1L] != 0
  attr(m, "columns") <- cols
  m
}

# The columns as daisy's data.matrix() codes them: factors by their codes,
# characters as factors, logicals, numbers, dates as numbers; no copies of
# numeric columns.
gower_columns_given <- function(x, cls) {
  lapply(seq_along(x), function(j) {
    v <- x[[j]]
    if (cls[j] == "character") factor(v) else v
  })
}

# Whether table(v) would have exactly two cells (its values told apart as
# as.character() prints them), without printing a long vector.
two_values <- function(v) {
  u <- unique(v[!is.na(v)])
  if (length(u) < 2L) {
    return(FALSE)
  }
  if (length(unique(as.character(u[seq_len(min(3L, length(u)))]))) > 2L) {
    return(FALSE)
  }
  length(unique(as.character(u))) == 2L
}

as_plain_numeric <- function(v) {
  if (is.factor(v)) as.integer(v) else if (is.object(v)) as.numeric(v) else v
}

# daisy's checks of `type`; the column numbers of each of its groups.
gower_check_type <- function(type, x, nms, p, call) {
  out <- list(asymm = integer(), symm = integer(), ordratio = integer(), logratio = integer())
  if (!length(type)) {
    return(out)
  }
  if (!is.list(type) || is.null(names(type)) || any(names(type) == "")) {
    stop_arg("`type` must be a named list, such as list(asymm = c(\"a\", \"b\")).", call)
  }
  for (nt in names(type)) {
    v <- type[[nt]]
    if (is.character(v)) {
      if (!all(v %in% nms)) {
        stop_arg(sprintf("`type$%s` has names that are not columns of `x`: %s.", nt,
                         paste(setdiff(v, nms), collapse = ", ")), call)
      }
    } else if (is.numeric(v)) {
      if (!all(1 <= v & v <= p)) {
        stop_arg(sprintf("`type$%s` must hold column numbers in 1:%d.", nt, p), call)
      }
    } else {
      stop_arg(sprintf("`type$%s` must hold column names or numbers.", nt), call)
    }
  }
  as_numbers <- function(v) if (is.character(v)) match(v, nms) else as.integer(v)
  for (g in names(out)) {
    if (!is.null(type[[g]])) out[[g]] <- as_numbers(type[[g]])
  }
  binary <- c(out$asymm, out$symm)
  if (length(binary)) {
    nlev <- vapply(binary, function(j) length(levels(as.factor(x[[j]]))), 1L)
    if (any(nlev > 2L)) {
      stop_arg(sprintf("`type`: binary column %s has more than 2 levels.",
                       paste(nms[binary[nlev > 2L]], collapse = ", ")), call)
    }
    if (any(nlev < 2L)) {
      warning("at least one binary variable has not 2 different levels.", call. = FALSE)
    }
    ok <- vapply(binary, function(j) all(binary_values(x[[j]]) %in% 0:1), NA)
    if (!all(ok)) {
      stop_arg(sprintf("`type`: binary column %s has values other than 0, 1 and NA.",
                       paste(nms[binary[!ok]], collapse = ", ")), call)
    }
  }
  out
}

# What the native routines read of a description.
gower_native <- function(m) {
  list(kinds = as.integer(unname(m$kinds)), minimum = as.double(m$minimum),
       range = as.double(m$range), weights = as.double(m$weights), legacy = isTRUE(m$legacy),
       stand_in = as.double(m$stand_in), missing = as.logical(m$missing))
}

# The columns of new data coded for a fit's description: each column of the
# fit, by name or by position (fit_columns()), of the same kind; factor
# levels matched by name, a level unseen in the fit differing from every one
# seen (for nominal columns; an error for the others); binary columns held
# to 0, 1 and NA as in the fit.
gower_columns_new <- function(m, x, name, call) {
  given <- colnames(x)
  if (is.matrix(x) && is.numeric(x)) {
    x <- as.data.frame(x)
  }
  p <- length(m$kinds)
  if (!is.data.frame(x)) {
    stop_arg(sprintf("`%s` must be a data frame with the fit's %d columns (%s), not %s.",
                     name, p, paste(m$names, collapse = ", "), describe_class(x)), call)
  }
  by_name <- names_identify(m$names, p) && !is.null(given)
  index <- fit_columns(m$names, given, ncol(x), p, name, call)
  if (anyNA(index)) {
    missing_cols <- m$names[is.na(index)]
    stop_arg(sprintf("`%s` lacks the column%s %s of the fit.", name,
                     if (length(missing_cols) > 1L) "s" else "",
                     paste(missing_cols, collapse = ", ")), call)
  }
  binary <- gower_type_codes[c("asymm", "symm")]
  cols <- vector("list", p)
  for (j in seq_len(p)) {
    label <- if (by_name) sprintf("`%s`", m$names[j]) else as.character(j)
    v <- x[[index[j]]]
    given_class <- data.class(v)
    want <- m$class[[j]]
    factor_like <- c("factor", "character")
    compatible <- given_class == want || (want %in% factor_like && given_class %in% factor_like) ||
      (want == "numeric" && is.numeric(v) && !is.object(v))
    if (!compatible) {
      stop_arg(sprintf("Column %s of `%s` must be %s, as in the fit, not %s.", label, name,
                       describe_column_class(want), describe_column_class(given_class)), call)
    }
    if (m$kinds[[j]] %in% binary && !all(binary_values(v) %in% 0:1)) {
      bad <- setdiff(binary_values(v), 0:1)
      stop_arg(sprintf("Column %s of `%s` is binary (type \"%s\") in the fit, so it must hold 0, 1 or NA, not %s.",
                       label, name, names(binary)[binary == m$kinds[[j]]],
                       paste(utils::head(bad, 5), collapse = ", ")), call)
    }
    if (want %in% c("factor", "ordered", "character")) {
      lev <- m$levels[[j]]
      codes <- match(as.character(v), lev)
      unseen <- is.na(codes) & !is.na(v)
      if (any(unseen)) {
        if (m$kinds[[j]] != gower_type_codes[["N"]]) {
          stop_arg(sprintf("Column %s of `%s` has levels not seen in the fit: %s.", label, name,
                           paste(utils::head(unique(as.character(v[unseen])), 5), collapse = ", ")),
                   call)
        }
        # Below every code of the fit: unlike each of them.
        codes[unseen] <- 0L
      }
      v <- codes
    }
    if (j %in% m$ordratio_columns) {
      codes <- match(as.character(as_plain_numeric(v)), m$ordratio)
      if (any(is.na(codes) & !is.na(v))) {
        stop_arg(sprintf("Column %s of `%s` has values not seen in the fit.", label, name), call)
      }
      v <- codes
    } else if (m$logratio[j]) {
      v <- log10(as_plain_numeric(v))
    } else if (is.object(v)) {
      v <- as.numeric(v)
    }
    cols[[j]] <- v
  }
  cols
}

# Whether the names of a fit's `p` variables tell them apart: none empty or
# NA, none twice.
names_identify <- function(vars, p) {
  length(vars) == p && !anyNA(vars) && all(nzchar(vars)) && !anyDuplicated(vars)
}

# The columns of new data (with the column names `given`, `count` columns)
# that hold a fit's `p` variables named `vars`: by name where the names
# identify them (names_identify(), and the new data have names), NA for a
# variable it lacks; else (no names, or duplicated, empty or NA ones, which
# daisy() and pam() accept) by position, when it has exactly p columns.
fit_columns <- function(vars, given, count, p, name, call) {
  if (!names_identify(vars, p) || is.null(given)) {
    if (count != p) {
      stop_arg(sprintf("`%s` must have the fit's %d columns, not %d.", name, p, count), call)
    }
    return(seq_len(p))
  }
  twice <- intersect(vars, given[duplicated(given)])
  if (length(twice)) {
    stop_arg(sprintf("`%s` has more than one column named %s; the fit's variables are taken by name.",
                     name, paste(utils::head(twice, 5), collapse = ", ")), call)
  }
  match(vars, given)
}

# The values other than NA of a column set to a binary type, as daisy()
# reads them (factor and character values as the numbers they spell).
binary_values <- function(v) {
  if (is.logical(v)) {
    return(0:1)
  }
  if (is.factor(v) || is.character(v)) {
    v <- suppressWarnings(as.integer(as.character(v)))
  }
  v <- as.numeric(v)
  unique(v[!is.na(v)])
}

describe_column_class <- function(cl) {
  switch(cl, numeric = "numeric", factor = "a factor", ordered = "an ordered factor",
         logical = "logical", character = "character", Date = "a Date", POSIXct = "a POSIXct",
         paste("of class", cl))
}

# The measure of a fit on data: the one it keeps, or (a fit made before fits
# kept one) the one its metric, power and scaling describe.
fit_measure <- function(object) {
  object$measure %||% numeric_metric(object$metric, object$p, object$scaling)
}

# The measure of the data a fit keeps: a fastpam() fit keeps them as the
# distances saw them (standardised with `stand`), so without the scaling.
kept_measure <- function(object) {
  m <- fit_measure(object)
  if (!is_gower(m) && inherits(object, "fastpam")) {
    m$scaling <- NULL
  }
  m
}

# A description without the data it was made from, to keep in a fit.
strip_metric <- function(m) {
  attr(m, "columns") <- NULL
  m
}

# The row names daisy() keeps: a data frame's unless automatic, a matrix's.
data_row_names <- function(x) {
  if (is.data.frame(x)) {
    if (.row_names_info(x) > 0L) row.names(x) else NULL
  } else {
    rownames(x)
  }
}

# Whether a fitter measures data `x` with Gower's dissimilarity: when asked,
# or by default for a data frame with columns that are not numbers. Says so
# when it is the default (naming those columns), and warns of columns that
# look like identifiers (gower_identifier_warning()).
use_gower <- function(x, metric, default) {
  if (identical(metric, "gower")) {
    gower_identifier_warning(x)
    return(TRUE)
  }
  if (!default || !is.data.frame(x) || ncol(x) == 0L) {
    return(FALSE)
  }
  other <- !vapply(x, function(v) is.numeric(v) && !is.object(v), NA)
  if (!any(other)) {
    return(FALSE)
  }
  message(sprintf(paste("`x` has %s that %s not numeric (%s), so Gower's dissimilarity",
                        "measures its rows (metric = \"gower\"); give `metric`, or leave %s out, to",
                        "choose otherwise."),
                  ngettext(sum(other), "a column", "columns"), ngettext(sum(other), "is", "are"),
                  column_list(names(x), other), ngettext(sum(other), "that column", "those columns")))
  gower_identifier_warning(x)
  TRUE
}

# Up to 5 of the column names `nms[which]`, and how many more.
column_list <- function(nms, which) {
  picked <- nms[which]
  if (length(picked) <= 5L) {
    return(paste(picked, collapse = ", "))
  }
  sprintf("%s and %d more", paste(picked[1:5], collapse = ", "), length(picked) - 5L)
}

# A factor or character column with a distinct value in almost every row
# (more than 90 % of more than 10 rows) is most likely an identifier: as a
# nominal variable it tells every object apart from every other and adds the
# same dissimilarity to nearly every pair.
gower_identifier_warning <- function(x, consequence = paste("Gower's dissimilarity takes such a",
                                                                "column as a nominal variable")) {
  if (!is.data.frame(x) || nrow(x) <= 10L) {
    return(invisible())
  }
  n <- nrow(x)
  ids <- vapply(x, function(v) {
    (is.character(v) || (is.factor(v) && !is.ordered(v))) &&
      length(unique(v[!is.na(v)])) > 0.9 * n
  }, NA)
  if (any(ids)) {
    one <- sum(ids) == 1L
    warning(sprintf(paste("%s %s of `x` %s a distinct value in more than 90 %% of the rows, as an",
                          "identifier does; %s. Leave %s out, or make %s the row names, if %s",
                          "no measurement."),
                    if (one) "Column" else "Columns", column_list(names(x), ids),
                    if (one) "has" else "have", consequence, if (one) "it" else "them",
                    if (one) "it" else "them", if (one) "it is" else "they are"),
            call. = FALSE)
  }
  invisible()
}

# Gower's arguments `type` and `var.weights` (daisy()'s `type` and
# `weights`; the fitters' own `weights` are case weights) among a fitter's
# `...`, and the others.
gower_dots <- function(dots) {
  nms <- names(dots) %||% rep("", length(dots))
  dots[nms %in% c("type", "var.weights")]
}

without_gower_dots <- function(dots) {
  nms <- names(dots) %||% rep("", length(dots))
  dots[!nms %in% c("type", "var.weights")]
}

# A data frame (or numeric matrix) as a fitter's input for Gower's
# dissimilarity: its size and labels (for fastclara() the row names or NULL,
# never a string per row).
gower_input <- function(x, call, clara = FALSE) {
  if (inherits(x, "Matrix")) {
    x <- as.matrix(x)
  }
  if (!is.data.frame(x) && !(is.matrix(x) && is.numeric(x))) {
    stop_arg(paste0("`x` must be a data frame or a numeric matrix for `metric = \"gower\"`, not ",
                    describe_data_class(x), ".", matrix_hint(x) %||% ""), call)
  }
  n <- nrow(x)
  check_object_count(n, call)
  given <- data_row_names(x)
  list(n = n, labels = if (clara) given else object_labels(given, n), given_labels = given,
       data = x)
}

# A line for print(): the kinds of the columns Gower's dissimilarity read.
gower_summary <- function(m) {
  kinds <- c("asymmetric binary", "symmetric binary", "nominal", "ordinal", "interval",
             "ratio (ranked)")[m$kinds]
  counts <- table(factor(kinds, levels = unique(kinds)))
  paste0("Gower's dissimilarity of ", length(m$kinds), " columns (",
         paste(counts, names(counts), collapse = ", "), ")")
}

# ---- rows measured by a description -------------------------------------------

# The rows of data ready for the native passes under the description `m`:
# for the numeric metrics the double matrix (standardised with the fit's
# scaling), for Gower the columns coded as the fit codes them (factor codes
# matched by level, without copies of the columns that need no coding).
# `x` NULL means the data `m` was made from (kept with it while the fitter
# runs). Rows can be taken (rows_subset()) without coding them again.
metric_rows <- function(m, x, name = "x", call = sys.call(-1L)) {
  if (inherits(x, "tavlin_rows")) {
    return(x)
  }
  data <- if (is_gower(m)) {
    cols <- attr(m, "columns")
    if (is.null(x) && !is.null(cols)) cols else gower_columns_new(m, x, name, call)
  } else {
    as_double_matrix(apply_scaling(x, m$scaling))
  }
  structure(list(measure = strip_metric(m), data = data), class = "tavlin_rows")
}

rows_count <- function(r) if (is.list(r$data)) length(r$data[[1L]]) else nrow(r$data)

rows_subset <- function(r, i) {
  r$data <- if (is.list(r$data)) lapply(r$data, `[`, i) else r$data[i, , drop = FALSE]
  r
}

# ---- passes ------------------------------------------------------------------

# The dissimilarities of the rows `r` (from metric_rows(), or data measured
# with `m`) as a dist object; a pair without a value is an error naming its
# rows.
metric_dist <- function(m, x, threads, labels = NULL, call = sys.call(-1L)) {
  r <- metric_rows(m, x, "x", call)
  m <- r$measure
  if (!is_gower(m)) {
    return(native_dist(r$data, m$metric, m$p, threads, labels, call))
  }
  attrs <- list(Size = rows_count(r), Diag = FALSE, Upper = FALSE, Metric = "mixed",
                Types = gower_letters[m$kinds], class = c("dissimilarity", "dist"))
  if (!is.null(labels)) attrs$Labels <- as.character(labels)
  gower_dist_native(unname(r$data), gower_native(m), threads, attrs, TRUE, call)
}

# The statistics of a clustering of the rows under `m`, computed on the fly
# (see native_statistics()).
metric_statistics <- function(m, x, clustering, medoids, threads, call = sys.call(-1L),
                              weights = NULL) {
  r <- metric_rows(m, x, "x", call)
  m <- r$measure
  if (!is_gower(m)) {
    return(native_statistics(list(data = r$data, metric = m$metric, p = m$p, weights = weights),
                             clustering, medoids, threads, call))
  }
  gower_stats_native(unname(r$data), gower_native(m), clustering, medoids, threads, call,
                     weights)
}

# The nearest of the rows `centres` to each row of `points` under `m`:
# list(which, distance). Either is data as given or rows from metric_rows().
metric_nearest <- function(m, centres, points, threads, name = "newdata", call = sys.call(-1L)) {
  from <- metric_rows(m, centres, "centres", call)
  to <- metric_rows(m, points, name, call)
  if (!is_gower(m)) {
    return(native_nearest(from$data, to$data, m$metric, m$p, threads, call))
  }
  gower_nearest_native(unname(from$data), unname(to$data), gower_native(m), threads, name,
                       call)
}

# The dissimilarity of each row of `points` to its row `which` of `centres`
# under `m`: the distances metric_nearest() gives rows assigned so, to the
# bit, one dissimilarity per row.
metric_assigned <- function(m, centres, points, which, threads, name = "x",
                            call = sys.call(-1L)) {
  from <- metric_rows(m, centres, "centres", call)
  to <- metric_rows(m, points, name, call)
  if (!is_gower(m)) {
    return(native_assigned(from$data, to$data, which, m$metric, m$p, threads, call))
  }
  gower_assigned_native(unname(from$data), unname(to$data), which, gower_native(m), threads,
                        name, call)
}

# The total dissimilarity of the rows `points` to their nearest rows of
# `centres` under `m`.
metric_nearest_total <- function(m, centres, points, threads, name = "x",
                                 call = sys.call(-1L)) {
  from <- metric_rows(m, centres, "centres", call)
  to <- metric_rows(m, points, name, call)
  if (!is_gower(m)) {
    return(native_nearest_total(from$data, to$data, m$metric, m$p, threads, call))
  }
  gower_nearest_total_native(unname(from$data), unname(to$data), gower_native(m), threads,
                             name, call)
}

# ---- the user's function -----------------------------------------------------

#' Gower's dissimilarity of mixed data, as cluster::daisy() computes it
#'
#' The dissimilarities of the rows of a data frame of mixed variables
#' (numbers, factors, ordered factors, logicals, characters, dates) with
#' Gower's coefficient, computed natively on `threads` threads, with the
#' values of `cluster::daisy(x, metric = "gower", type = type, weights =
#' weights)` to the bit, its attributes, warnings and missing-value rules.
#'
#' Numeric columns are interval scaled (their differences divided by their
#' range), factors nominal, ordered factors ordinal (by their codes, divided
#' by their range), logicals asymmetric binary; `type` sets columns to
#' `asymm` or `symm` binary, `ordratio` (ranked) or `logratio` (log10 taken)
#' as in daisy. Unlike daisy, character columns count as factors and Date
#' and POSIXct columns as numbers. A variable missing in either row is left
#' out of their dissimilarity; a pair with no variable left gets `NA`, as in
#' daisy (and is an error in [fastpam()]).
#'
#' @param x A data frame (or numeric matrix).
#' @param type A named list of column names or numbers, as for
#'   `cluster::daisy()`: `asymm`, `symm`, `ordratio`, `logratio`.
#' @param weights One weight per column, or one for all.
#' @param threads The number of threads; by default the option
#'   `tavlin.threads` or every core the process may use.
#' @return A `c("dissimilarity", "dist")` object, as daisy returns it
#'   (`cluster::daisy()`).
#' @seealso [fastpam()], which uses it for data frames with non-numeric
#'   columns.
#' @examples
#' x <- data.frame(size = c(1.5, 2, 7), colour = factor(c("red", "red", "blue")),
#'                 fresh = c(TRUE, FALSE, TRUE))
#' gower_dist(x, type = list(symm = "fresh"))
#' @export
gower_dist <- function(x, type = list(), weights = 1, threads = NULL) {
  call <- match.call()
  threads <- check_threads(threads, call)
  m <- gower_metric(x, type, weights, call)
  cols <- attr(m, "columns")
  n <- length(cols[[1L]])
  attrs <- list(class = c("dissimilarity", "dist"), Size = n, Metric = "mixed",
                Types = gower_letters[m$kinds])
  rn <- data_row_names(x)
  if (!is.null(rn)) attrs$Labels <- rn
  # The routine adds daisy's "NA.message" where a pair has no value.
  gower_dist_native(unname(cols), gower_native(m), threads, attrs, FALSE, call)
}
