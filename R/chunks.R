# Data in row chunks stored as files that every worker reads itself (a
# shared file system), and fastclara()'s passes over row chunks: of such
# files, or of data in memory cut into pieces.
#
# A chunk set ("tavlin_chunks") is a list with
#   * `dir`, `format` and `files` (one per chunk, relative to `dir`),
#   * `rows` (the rows of each chunk),
#   * `columns`: `names`, `class` per column (numeric, integer, logical,
#     factor, ordered, character, Date, POSIXct), `levels` (factors and
#     characters) and `tz` (POSIXct),
#   * `numeric`: whether every column is numeric (the set reads as a matrix).
# Every format stores the values as doubles (codes for factors and
# characters); the reading goes through chunk_formats[[format]], whose
# `write`, `dims`, `names`, `read` and `column` are all a new format needs.

chunk_formats <- list(
  bigmemory = list(
    package = "bigmemory",
    # A file-backed big.matrix of doubles: its backing file and its
    # descriptor file (the name returned), which workers attach by path.
    write = function(values, dir, name) {
      desc <- paste0(name, ".desc")
      m <- bigmemory::filebacked.big.matrix(nrow(values), ncol(values), type = "double",
                                            backingfile = paste0(name, ".bin"),
                                            backingpath = dir, descriptorfile = desc)
      m[, ] <- values
      bigmemory::flush(m)
      rm(m)
      desc
    },
    dims = function(path) {
      d <- big_descriptor(path)
      c(d$nrow, d$ncol)
    },
    names = function(path) big_descriptor(path)$colNames,
    # The rows `rows` (1-based, NULL for all) as a double matrix; only
    # those rows of the file are read.
    read = function(path, rows = NULL) big_read(path, rows),
    # Column `j` alone (a big.matrix is stored by columns).
    column = function(path, j) big_read(path, NULL, j)[, 1L]
  )
)

# The description a big.matrix descriptor file holds (its backing file,
# size, type and layout).
big_descriptor <- function(path) {
  expr <- parse(file = path, keep.source = FALSE)[[1L]]
  desc <- eval(expr, asNamespace("bigmemory"))
  methods::slot(desc, "description")
}

# Rows `rows` (NULL: all) of the columns `cols` (NULL: all) of a
# file-backed big.matrix. A whole matrix of doubles in one backing file (as
# write_chunks() writes them) is its columns one after the other: read with
# readBin(), which maps no page of the file into this process (a mapped
# file counts in its resident memory until the matrix is collected); any
# other through bigmemory itself.
big_read <- function(path, rows = NULL, cols = NULL) {
  d <- big_descriptor(path)
  plain <- identical(d$sharedType, "FileBacked") && identical(d$type, "double") &&
    !isTRUE(d$separated) && d$nrow == d$totalRows && d$ncol == d$totalCols
  nr <- d$nrow
  cols <- cols %||% seq_len(d$ncol)
  if (!plain) {
    m <- bigmemory::attach.big.matrix(path)
    out <- if (is.null(rows)) m[, cols, drop = FALSE] else m[rows, cols, drop = FALSE]
    dimnames(out) <- NULL
    storage.mode(out) <- "double"
    return(out)
  }
  con <- file(file.path(dirname(path), d$filename), "rb")
  on.exit(close(con))
  if (is.null(rows)) {
    if (identical(cols, seq_len(d$ncol))) {
      return(matrix(readBin(con, "double", nr * d$ncol), nr))
    }
    out <- matrix(0, nr, length(cols))
    for (t in seq_along(cols)) {
      seek(con, (cols[t] - 1) * nr * 8)
      out[, t] <- readBin(con, "double", nr)
    }
    return(out)
  }
  out <- matrix(0, length(rows), length(cols))
  dense <- length(rows) * 256 > nr
  for (t in seq_along(cols)) {
    start <- (cols[t] - 1) * nr * 8
    if (dense) {
      seek(con, start)
      out[, t] <- readBin(con, "double", nr)[rows]
    } else {
      for (i in seq_along(rows)) {
        seek(con, start + (rows[i] - 1) * 8)
        out[i, t] <- readBin(con, "double", 1L)
      }
    }
  }
  out
}

chunk_classes <- c("numeric", "integer", "logical", "factor", "ordered", "character", "Date",
                   "POSIXct")

#' Data in row chunks on disk, for fastclara() on data larger than memory
#'
#' `write_chunks()` stores a matrix or data frame as row chunks in the folder
#' `dir`, one file-backed `bigmemory` matrix per chunk (a backing file of
#' doubles and its descriptor file) with a small index (`tavlin-chunks.rds`)
#' naming the chunks, their rows and the columns' classes and levels. With
#' `append = TRUE` it adds chunks to a set already there, so that data that
#' do not fit in memory can be written piece by piece (for instance as
#' `read.csv(nrows = , skip = )` or a database query returns them).
#' `read_chunks()` opens a set written so; `chunks_from_files()` makes a set
#' of existing `big.matrix` descriptor files (numeric columns only).
#'
#' [fastclara()] takes a chunk set as `x`: its workers read, each from the
#' files, only the rows they need (the rows of a sample, or one chunk at a
#' time for the passes over all the rows), so the folder must be reachable
#' by the same path from every worker (a shared file system) and the calling
#' session never holds all the data. The result is the one `fastclara()`
#' gives on the same data in memory with the same seed, to the bit, under
#' every plan and any cutting into chunks (with case weights, `weights =` a
#' vector in memory, as well; repeated rows are fitted as they are, as by
#' `collapse = FALSE` on data in memory).
#'
#' Columns may be numeric, integer, logical, factors, ordered factors,
#' characters (stored as factors with the levels of the data first written),
#' dates and date-times; row names are not kept. Factors appended later must
#' have the levels of the first chunk.
#'
#' @param x A numeric matrix or a data frame.
#' @param dir The folder of the chunks (created if missing).
#' @param rows_per_chunk The most rows in a chunk.
#' @param append Whether to add `x` to the set already in `dir` (its columns
#'   must be those of the set), rather than write a new one.
#' @param format The file format; `"bigmemory"` (the package bigmemory must
#'   be installed).
#' @return A `"tavlin_chunks"` object: the folder, the chunks' files and
#'   rows, and the columns; `nrow()`, `ncol()` and `dim()` give its size.
#' @seealso [fastclara()]; `vignette("on-a-cluster", package = "tavlin")`.
#' @examples
#' if (requireNamespace("bigmemory", quietly = TRUE)) {
#'   dir <- file.path(tempdir(), "blobs")
#'   set.seed(1)
#'   x <- rbind(matrix(rnorm(4000), ncol = 2), matrix(rnorm(4000, 5), ncol = 2))
#'   chunks <- write_chunks(x, dir, rows_per_chunk = 1500)
#'   chunks
#'   fit <- fastclara(chunks, 2, seed = 1, threads = 2)
#'   identical(fit$clustering, fastclara(x, 2, seed = 1, threads = 2)$clustering)
#'   # The clustering written beside the chunks, by the workers:
#'   written <- fastclara(chunks, 2, seed = 1, threads = 2, write_clustering = TRUE)
#'   written$clustering_chunks
#'   identical(written$clusinfo, fit$clusinfo)
#'   unlink(dir, recursive = TRUE)
#' }
#' @export
write_chunks <- function(x, dir, rows_per_chunk = 1e6, append = FALSE, format = "bigmemory") {
  call <- match.call()
  format <- check_choice(format, names(chunk_formats), "format", call)
  check_flag(append, "append", call)
  rows_per_chunk <- check_whole(rows_per_chunk, "rows_per_chunk", 1, .Machine$integer.max, call)
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    stop_arg("`dir` must be the path of a folder, one string.", call)
  }
  need_format_package(format, call)
  if (is.numeric(x) && is.null(dim(x))) {
    x <- matrix(x, ncol = 1L)
  }
  if (!(is.matrix(x) && is.numeric(x)) && !is.data.frame(x)) {
    stop_arg(paste0("`x` must be a numeric matrix or a data frame, not ", describe_class(x), "."),
             call)
  }
  if (ncol(x) == 0L || nrow(x) == 0L) {
    stop_arg("`x` must have at least one row and one column.", call)
  }
  columns <- chunk_columns_of(x, call)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  dir <- normalizePath(dir, mustWork = TRUE)
  index <- file.path(dir, "tavlin-chunks.rds")
  if (append) {
    if (!file.exists(index)) {
      stop_arg(sprintf("`dir` holds no chunk set to append to (no %s).", index), call)
    }
    set <- read_chunks(dir)
    if (!identical(set$format, format)) {
      stop_arg(sprintf("`format` must be that of the set in `dir`, \"%s\".", set$format), call)
    }
    chunk_columns_match(set$columns, columns, call)
  } else {
    if (file.exists(index)) {
      # A new set replaces the old one, files and all.
      old <- readRDS(index)
      unlink(file.path(dir, chunk_all_files(old)))
    }
    set <- new_chunks(dir, format, character(), integer(), columns)
  }
  values <- chunk_values(x, set$columns)
  rm(x)
  n <- nrow(values)
  starts <- seq.int(1, n, by = rows_per_chunk)
  for (s in starts) {
    e <- min(n, s + rows_per_chunk - 1)
    name <- sprintf("chunk-%06d", length(set$files) + 1L)
    set$files <- c(set$files, chunk_formats[[format]]$write(values[s:e, , drop = FALSE], dir,
                                                             name))
    set$rows <- c(set$rows, as.integer(e - s + 1))
  }
  saveRDS(unclass(set)[c("format", "files", "rows", "columns")], index)
  set
}

#' @rdname write_chunks
#' @export
read_chunks <- function(dir) {
  call <- match.call()
  if (!is.character(dir) || length(dir) != 1L || is.na(dir)) {
    stop_arg("`dir` must be the path of a folder, one string.", call)
  }
  index <- file.path(dir, "tavlin-chunks.rds")
  if (!file.exists(index)) {
    stop_arg(sprintf("`dir` holds no chunk set (no %s).", index), call)
  }
  info <- readRDS(index)
  new_chunks(normalizePath(dir), info$format, info$files, info$rows, info$columns)
}

#' @rdname write_chunks
#' @param files The descriptor files of file-backed `big.matrix` objects of
#'   one number of columns (as `bigmemory::filebacked.big.matrix()` writes
#'   them), in the order of their rows; each backing file beside its
#'   descriptor.
#' @param names The columns' names (by default those of the first matrix, if any).
#' @export
chunks_from_files <- function(files, format = "bigmemory", names = NULL) {
  call <- match.call()
  format <- check_choice(format, names(chunk_formats), "format", call)
  need_format_package(format, call)
  if (!is.character(files) || !length(files) || anyNA(files)) {
    stop_arg("`files` must be the paths of the chunks' descriptor files.", call)
  }
  absent <- !file.exists(files)
  if (any(absent)) {
    stop_arg(sprintf("`files` names files that do not exist: %s.",
                     paste(utils::head(files[absent], 3), collapse = ", ")), call)
  }
  dims <- vapply(files, function(f) {
    tryCatch(as.double(chunk_formats[[format]]$dims(f)),
             error = function(e) stop_arg(sprintf("`files`: %s is no %s file: %s", f, format,
                                                  conditionMessage(e)), call))
  }, numeric(2))
  p <- dims[2L, 1L]
  if (any(dims[2L, ] != p)) {
    bad <- which(dims[2L, ] != p)[1L]
    stop_arg(sprintf("`files` must hold one number of columns: %s has %d, %s has %d.",
                     files[1L], p, files[bad], dims[2L, bad]), call)
  }
  names <- names %||% chunk_formats[[format]]$names(files[1L])
  if (!is.null(names) && length(names) != p) {
    stop_arg(sprintf("`names` must name the %d columns.", p), call)
  }
  columns <- list(names = if (!is.null(names)) as.character(names), class = rep("numeric", p),
                  levels = vector("list", p), tz = rep(NA_character_, p))
  paths <- normalizePath(files)
  dirs <- unique(dirname(paths))
  dir <- if (length(dirs) == 1L) dirs else "/"
  rel <- if (length(dirs) == 1L) basename(paths) else sub("^/", "", paths)
  new_chunks(dir, format, rel, as.integer(dims[1L, ]), columns)
}

new_chunks <- function(dir, format, files, rows, columns) {
  structure(list(dir = dir, format = format, files = as.character(files),
                 rows = as.integer(rows), columns = columns,
                 numeric = all(columns$class %in% c("numeric", "integer"))),
            class = "tavlin_chunks")
}

#' @export
dim.tavlin_chunks <- function(x) c(sum(as.double(x$rows)), length(x$columns$class))

#' @export
print.tavlin_chunks <- function(x, ...) {
  d <- dim(x)
  cat(sprintf("%s rows x %d columns in %d chunk%s of %s files in %s\n", format(d[1L], big.mark = ","),
              d[2L], length(x$files), if (length(x$files) == 1L) "" else "s", x$format, x$dir))
  cls <- table(factor(x$columns$class, levels = chunk_classes))
  cls <- cls[cls > 0]
  cat("columns:", paste(cls, names(cls), collapse = ", "), "\n")
  invisible(x)
}

need_format_package <- function(format, call) {
  pkg <- chunk_formats[[format]]$package
  if (!requireNamespace(pkg, quietly = TRUE)) {
    stop_arg(sprintf("`format = \"%s\"` needs the package %s; install it first.", format, pkg),
             call)
  }
}

chunk_all_files <- function(info) {
  f <- info$files
  c(f, sub("\\.desc$", ".bin", f))
}

# The columns of `x` as a set records them.
chunk_columns_of <- function(x, call) {
  if (is.matrix(x)) {
    p <- ncol(x)
    return(list(names = colnames(x),
                class = rep(if (is.integer(x)) "integer" else "numeric", p),
                levels = vector("list", p), tz = rep(NA_character_, p)))
  }
  cls <- vapply(x, function(v) {
    if (is.ordered(v)) "ordered" else if (is.factor(v)) "factor"
    else if (inherits(v, "Date")) "Date" else if (inherits(v, "POSIXct")) "POSIXct"
    else if (is.object(v)) "other" else if (is.integer(v)) "integer"
    else if (is.double(v)) "numeric" else if (is.logical(v)) "logical"
    else if (is.character(v)) "character" else "other"
  }, "")
  if (any(cls == "other")) {
    bad <- names(x)[cls == "other"]
    stop_arg(sprintf("`x` has columns that cannot be stored in chunks: %s (store %s).",
                     paste(bad, collapse = ", "), paste(chunk_classes, collapse = ", ")), call)
  }
  levels <- lapply(seq_along(x), function(j) {
    v <- x[[j]]
    if (is.factor(v)) levels(v) else if (is.character(v)) levels(factor(v)) else NULL
  })
  tz <- vapply(x, function(v) if (inherits(v, "POSIXct")) attr(v, "tzone") %||% "" else NA_character_,
               "")
  list(names = names(x), class = unname(cls), levels = levels, tz = unname(tz))
}

chunk_columns_match <- function(have, given, call) {
  if (length(have$class) != length(given$class)) {
    stop_arg(sprintf("`x` must have the columns of the set in `dir` (%d), not %d.",
                     length(have$class), length(given$class)), call)
  }
  if (!identical(have$names, given$names)) {
    stop_arg(sprintf("`x` must have the columns of the set in `dir` (%s), not %s.",
                     paste(have$names, collapse = ", "), paste(given$names, collapse = ", ")),
             call)
  }
  for (j in seq_along(have$class)) {
    same_kind <- have$class[j] == given$class[j] ||
      all(c(have$class[j], given$class[j]) %in% c("numeric", "integer"))
    if (!same_kind) {
      stop_arg(sprintf("Column `%s` of `x` must be %s, as in the set in `dir`, not %s.",
                       have$names[j], have$class[j], given$class[j]), call)
    }
    if (have$class[j] %in% c("factor", "ordered") && !identical(have$levels[[j]], given$levels[[j]])) {
      stop_arg(sprintf("Column `%s` of `x` must have the levels of the set in `dir`.",
                       have$names[j]), call)
    }
  }
}

# The values of `x` as the double matrix the files hold: factor and
# character codes by the set's levels (an unknown character value is an
# error), dates as numbers.
chunk_values <- function(x, columns) {
  if (is.matrix(x)) {
    storage.mode(x) <- "double"
    dimnames(x) <- NULL
    return(x)
  }
  out <- matrix(0, nrow(x), ncol(x))
  for (j in seq_along(x)) {
    v <- x[[j]]
    out[, j] <- if (columns$class[j] == "character") {
      codes <- match(v, columns$levels[[j]])
      if (any(is.na(codes) & !is.na(v))) {
        stop_arg(sprintf("Column `%s` of `x` has values not among the set's levels.",
                         columns$names[j]), sys.call(-1L))
      }
      codes
    } else {
      as.double(unclass(v))
    }
  }
  out
}

# ---- reading -----------------------------------------------------------------

chunk_path <- function(set, i) file.path(set$dir, set$files[i])

# The first row (1-based) of every chunk.
chunk_starts <- function(set) cumsum(c(1, as.double(set$rows)))[seq_along(set$rows)]

# The rows `rows` (1-based within the chunk, NULL for all) of chunk `i`, as
# the set's columns: a double matrix for a numeric set, else a data frame.
read_rows <- function(set, i, rows = NULL) {
  values <- chunk_formats[[set$format]]$read(chunk_path(set, i), rows)
  chunk_typed(values, set$columns, set$numeric)
}

read_chunk <- function(set, i) read_rows(set, i, NULL)

# The rows `rows` (1-based over the whole set, in any order) of the set,
# each chunk read once for the rows it holds.
read_set_rows <- function(set, rows) {
  starts <- chunk_starts(set)
  chunk <- findInterval(rows, starts)
  values <- matrix(0, length(rows), length(set$columns$class))
  for (i in unique(chunk)) {
    at <- which(chunk == i)
    values[at, ] <- chunk_formats[[set$format]]$read(chunk_path(set, i), rows[at] - starts[i] + 1)
  }
  chunk_typed(values, set$columns, set$numeric)
}

chunk_typed <- function(values, columns, numeric) {
  if (numeric) {
    dimnames(values) <- if (!is.null(columns$names)) list(NULL, columns$names)
    return(values)
  }
  cols <- lapply(seq_along(columns$class), function(j) {
    v <- values[, j]
    switch(columns$class[j],
           integer = as.integer(v),
           logical = as.logical(v),
           factor = structure(as.integer(v), levels = columns$levels[[j]], class = "factor"),
           ordered = structure(as.integer(v), levels = columns$levels[[j]],
                               class = c("ordered", "factor")),
           character = columns$levels[[j]][v],
           Date = structure(v, class = "Date"),
           POSIXct = structure(v, class = c("POSIXct", "POSIXt"), tzone = columns$tz[j]),
           v)
  })
  names(cols) <- columns$names %||% paste0("V", seq_along(cols))
  structure(cols, class = "data.frame", row.names = .set_row_names(nrow(values)))
}

# Every file of the set is there and holds the rows and columns the set
# says; an error naming `x` otherwise.
check_chunks <- function(set, call) {
  need_format_package(set$format, call)
  if (!length(set$files) || length(set$files) != length(set$rows)) {
    stop_arg("`x` is a chunk set without chunks.", call)
  }
  p <- length(set$columns$class)
  for (i in seq_along(set$files)) {
    path <- chunk_path(set, i)
    if (!file.exists(path)) {
      stop_arg(sprintf("`x`: chunk %d of the set, %s, does not exist.", i, path), call)
    }
    d <- tryCatch(chunk_formats[[set$format]]$dims(path), error = function(e) {
      stop_arg(sprintf("`x`: chunk %d of the set, %s, cannot be read: %s", i, path,
                       conditionMessage(e)), call)
    })
    if (d[2L] != p) {
      stop_arg(sprintf("`x`: chunk %d of the set has %d columns where the set has %d.", i,
                       d[2L], p), call)
    }
    if (d[1L] != set$rows[i]) {
      stop_arg(sprintf("`x`: chunk %d of the set has %d rows where the set says %d.", i, d[1L],
                       set$rows[i]), call)
    }
  }
  check_object_count(sum(as.double(set$rows)), call)
  invisible(set)
}

# ---- fastclara()'s passes over row chunks ------------------------------------
#
# A source of rows is list(n, units): each unit is one run of rows, with its
# `offset` (the rows before it) and either `box` (an environment holding the
# run's rows from metric_rows(), for data in memory; an environment so that
# future's search for globals does not walk the values) or `set` and `chunk`
# (a chunk of a set, which the worker reads and measures with `measure`).
# Every pass is one future_lapply() over the units, one future per worker.
# Rows in memory (the source's `rows` too, all of them) travel once per
# call: the pass that prices the samples also returns every row's nearest
# medoids, so the assignment of all rows is made here. A chunk set, which
# the workers read themselves, has a second pass for the assignment.

# The source of the rows `rows` (in memory) for a plan with `workers`
# workers: one unit for a plan that runs here, else runs of a multiple of
# the native block of rows, about one per worker and at most 2^20 rows.
clara_memory_source <- function(rows, workers) {
  n <- rows_count(rows)
  if (workers == 1L) {
    box <- new.env(parent = emptyenv())
    box$rows <- rows
    return(list(n = n, units = list(list(offset = 0, rows = n, box = box)), rows = rows))
  }
  grain <- cpp_block_sums(numeric(), 0)$grain
  size <- min(2^20, max(1, ceiling(n / min(workers, n) / grain)) * grain)
  starts <- seq.int(0, n - 1, by = size)
  units <- lapply(starts, function(s) {
    box <- new.env(parent = emptyenv())
    box$rows <- rows_subset(rows, seq.int(s + 1, min(n, s + size)))
    list(offset = s, rows = min(n, s + size) - s, box = box)
  })
  list(n = n, units = units, rows = rows)
}

clara_chunk_source <- function(set, measure) {
  starts <- chunk_starts(set) - 1
  units <- lapply(seq_along(set$files), function(i) {
    list(offset = starts[i], rows = set$rows[i], set = set, chunk = i, measure = measure)
  })
  list(n = sum(as.double(set$rows)), units = units, set = set)
}

# The rows of a unit, measured, where the unit runs.
unit_rows <- function(unit) {
  if (!is.null(unit$box)) {
    return(unit$box$rows)
  }
  metric_rows(unit$measure, read_chunk(unit$set, unit$chunk), "x", NULL)
}

# One future_lapply() over the units (one future per worker), each unit's
# value `fun(unit, ...)`, run as run_futures() runs them (interrupts, failed
# workers as errors of `pass_call`). The passes draw no random numbers (a
# worker may, as it loads packages: not checked); the caller's generator is
# left as it was.
clara_pass <- function(units, fun, ..., pass_call = NULL) {
  env <- globalenv()
  old <- env$.Random.seed
  on.exit(restore_seed(old))
  run_futures(future.apply::future_lapply(units, fun, ..., future.seed = NULL,
                                          future.scheduling = 1, future.packages = "tavlin"),
              pass_call)
}

# Puts back the caller's generator state `old` (NULL: none).
restore_seed <- function(old) {
  env <- globalenv()
  if (!is.null(old)) {
    env$.Random.seed <- old
  } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
    rm(list = ".Random.seed", envir = env)
  }
}

# The random streams of `count` samples from `seed`, those
# future.apply::future_lapply(future.seed = seed) gives its elements: the
# L'Ecuyer-CMRG generator seeded with `seed`, element i the first substream
# of stream i.
clara_streams <- function(count, seed) {
  env <- globalenv()
  old <- env$.Random.seed
  on.exit(restore_seed(old))
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  s <- env$.Random.seed
  streams <- vector("list", count)
  for (i in seq_len(count)) {
    streams[[i]] <- parallel::nextRNGSubStream(s)
    s <- parallel::nextRNGStream(s)
  }
  streams
}

# Every sample's objects and LAB seed, drawn from its stream here as its
# future would draw them: sorted row numbers and one whole number.
clara_draws <- function(samples, seed, n, sampsize) {
  streams <- clara_streams(samples, seed)
  env <- globalenv()
  old <- env$.Random.seed
  on.exit(restore_seed(old))
  lapply(streams, function(s) {
    env$.Random.seed <- s
    objects <- sort(sample.int(n, sampsize))
    list(objects = objects, lab_seed = sample.int(.Machine$integer.max, 1L))
  })
}

# The sample units: the rows each sample fits (`fit`: its objects, or with
# the collapse plan `plan` their distinct rows, sample_fit_rows()) and their
# weights (from the case weights `weights`, or the copies in the sample);
# for data in memory with those rows (only they travel), for a chunk set
# the row numbers that its worker reads. A sample whose objects all weigh 0
# gets its `failure`.
clara_sample_units <- function(source, draws, rows = NULL, plan = NULL, k = 1L,
                               weights = NULL) {
  lapply(draws, function(d) {
    sample_weights <- weights[d$objects]
    if (!is.null(sample_weights) && !any(sample_weights > 0)) {
      d$failure <- "Every object of the sample has weight 0."
      return(d)
    }
    fit <- sample_fit_rows(d$objects, plan, k, sample_weights)
    d$fit <- fit$objects
    d$weights <- fit$weights
    if (is.null(source$set)) {
      box <- new.env(parent = emptyenv())
      box$rows <- rows_subset(rows, fit$objects)
      d$box <- box
    } else {
      d$set <- source$set
      d$measure <- source$units[[1L]]$measure
    }
    d
  })
}

# The rows a sample unit fits, where it runs.
unit_sample_rows <- function(unit) {
  if (!is.null(unit$box)) unit$box$rows
  else metric_rows(unit$measure, read_set_rows(unit$set, unit$fit), "x", NULL)
}

# The parts of nearestTotal()'s sum that the rows of a unit hold, from their
# nearest distances: the rows before the unit's first block boundary
# (`head`), the sums of the whole blocks, and the rows after its last
# (`tail`). clara_blocks_total() adds the parts of all units in row order.
clara_block_parts <- function(distance, offset) {
  b <- cpp_block_sums(as.double(distance), as.double(offset))
  g <- b$grain
  m <- length(distance)
  head <- min(m, ceiling(offset / g) * g - offset)
  from <- head + length(b$sums) * g
  list(head = distance[seq_len(head)], sums = b$sums,
       tail = distance[seq.int(from + 1, length.out = m - from)], grain = g)
}

# The total of `values` (one per row, all rows) added as nearestTotal()
# adds distances: by blocks of rows, then the blocks in order. Every total of
# fastclara() is summed so (weighted, of the products), so that weights of
# 1 give the unweighted total and pieces of rows give the total of all.
clara_row_total <- function(values) clara_blocks_total(list(clara_block_parts(values, 0)))

# The total of nearestTotal() over all rows from the parts of the units in
# row order: within a block the rows in order, then the blocks in order,
# each addition in double precision as there.
clara_blocks_total <- function(parts) {
  total <- 0
  acc <- 0
  pos <- 0
  g <- parts[[1L]]$grain
  # Single rows (a unit's head or tail) into the open block.
  add_rows <- function(values) {
    for (d in values) {
      acc <<- acc + d
      pos <<- pos + 1
      if (pos %% g == 0) {
        total <<- total + acc
        acc <<- 0
      }
    }
  }
  for (p in parts) {
    add_rows(p$head)
    for (s in p$sums) {
      total <- total + s
      pos <- pos + g
    }
    add_rows(p$tail)
  }
  if (pos %% g != 0) {
    total <- total + acc
  }
  total
}

# A unit of the pass that prices every sample's medoids: for each sample
# (its medoids' rows, or NULL for a sample passed over) the parts of its
# total over the unit's rows (with `per_row`, the distance of every row),
# or `bad`, the first row (of the source's rows) without a defined
# dissimilarity to any of its medoids. With `assign` (rows in memory, whose
# assignment needs no second trip) also every row's nearest medoid
# (compact_which()); with the samples' medoids' row numbers `medoids` (a
# chunk set) the first row of the unit assigned to each medoid (a medoid's
# own row to itself), from which the clusters are numbered before the last
# pass.
clara_unit_costs <- function(unit, centres, threads, per_row = FALSE, assign = FALSE,
                             medoids = NULL) {
  rows <- unit_rows(unit)
  lapply(seq_along(centres), function(s) {
    c <- centres[[s]]
    if (is.null(c)) {
      return(NULL)
    }
    near <- tryCatch(metric_nearest(c$measure, c, rows, threads, "x", NULL),
                     tavlin_error = function(e) e)
    if (inherits(near, "error")) {
      message <- conditionMessage(near)
      row <- regmatches(message, regexec("^Row ([0-9]+) of `x` has a defined", message))[[1]]
      if (length(row) != 2L) {
        stop(near)
      }
      global <- unit$offset + as.double(row[2L])
      return(list(bad = global, message = message))
    }
    out <- if (per_row) list(distance = near$distance) else clara_block_parts(near$distance, unit$offset)
    if (assign) {
      out$which <- compact_which(near$which, rows_count(c))
    }
    if (!is.null(medoids)) {
      which <- unit_own_medoids(near$which, medoids[[s]], unit)
      out$first <- unit$offset + match(seq_along(medoids[[s]]), which)
    }
    out
  })
}

# Nearest medoids (1..k) as one byte each where k allows, else integers.
compact_which <- function(which, k) if (k <= 255L) as.raw(which) else which

# The nearest medoids `which` of a unit's rows with each of the medoids
# (row numbers of the source) that lie in the unit assigned to itself, as
# clara_assign() assigns them (several medoids may hold the same values).
unit_own_medoids <- function(which, medoids, unit) {
  local <- medoids - unit$offset
  inside <- local >= 1 & local <= unit$rows
  which[local[inside]] <- which(inside)
  which
}

# The totals of every sample from the units' parts: NA and the failure of
# the first row without a dissimilarity to a medoid where there is one
# (named as a row of `x`: with a collapse plan the source's rows are the
# distinct rows, `source$first` their first rows). With `source$weights`
# (the case weights, or the distinct rows' weights) the total is that of
# weights * distance over every row of the source, summed here as
# clara_row_total() sums; else nearestTotal()'s block sums of the distances. For rows in memory also
# each sample's nearest medoids of every row (`which`, compact_which()) and
# with weights their distances, so that the assignment of all rows to the
# best sample's medoids needs no second pass over the rows; for a chunk set
# with `medoids` the first row assigned to each medoid (`first`).
clara_costs <- function(source, centres, threads, call, medoids = NULL) {
  weights <- source$weights
  memory <- is.null(source$set)
  parts <- clara_pass(source$units, clara_unit_costs, centres = centres, threads = threads,
                      per_row = !is.null(weights), assign = memory,
                      medoids = if (!memory) medoids, pass_call = call)
  lapply(seq_along(centres), function(s) {
    if (is.null(centres[[s]])) {
      return(NULL)
    }
    mine <- lapply(parts, `[[`, s)
    bad <- vapply(mine, function(p) p$bad %||% Inf, 0)
    if (any(is.finite(bad))) {
      first <- which.min(bad)
      row <- bad[[first]]
      if (!is.null(source$first)) {
        row <- source$first[row]
      }
      return(list(total = NA_real_, failure = sub("^Row [0-9]+ of", sprintf("Row %.0f of", row),
                                                  mine[[first]]$message)))
    }
    out <- if (is.null(weights)) {
      list(total = clara_blocks_total(mine))
    } else {
      distance <- unlist(lapply(mine, `[[`, "distance"), use.names = FALSE)
      list(total = clara_row_total(weights * distance), distance = if (memory) distance)
    }
    if (memory) {
      out$which <- unlist(lapply(mine, `[[`, "which"), use.names = FALSE)
    }
    if (!memory && !is.null(medoids)) {
      firsts <- vapply(mine, function(p) as.double(p$first), numeric(length(medoids[[s]])))
      out$first <- if (is.matrix(firsts)) apply(firsts, 1L, min, na.rm = TRUE) else min(firsts, na.rm = TRUE)
    }
    out
  })
}

# The nearest medoids of all rows of `source` (in memory) to the best
# sample's medoids `centres` from the pricing pass's `priced` (its `which`,
# and with weights its `distance`): where the pass returned no distances,
# each row's is computed here, one per row, by the same arithmetic as the
# pass. list(which, distance).
clara_priced_nearest <- function(source, centres, priced, threads) {
  which <- as.integer(priced$which)
  distance <- priced$distance %||%
    metric_assigned(centres$measure, centres, source$rows, which, threads, "x", NULL)
  list(which = which, distance = distance)
}

# A unit of the last pass: the nearest of the best medoids to each row.
clara_unit_nearest <- function(unit, centres, threads) {
  near <- metric_nearest(centres$measure, centres, unit_rows(unit), threads, "x", NULL)
  list(which = near$which, distance = near$distance)
}

clara_nearest_all <- function(source, centres, threads, call) {
  parts <- clara_pass(source$units, clara_unit_nearest, centres = centres, threads = threads,
                      pass_call = call)
  list(which = unlist(lapply(parts, `[[`, "which"), use.names = FALSE),
       distance = unlist(lapply(parts, `[[`, "distance"), use.names = FALSE))
}

# ---- per-cluster sums in a fixed order ---------------------------------------

# The parts of every cluster's sum of `distance` (clusters `cluster` in
# 1..k) that the rows of a unit hold, as clara_block_parts() has them for
# the total: the rows before the unit's first block boundary, each whole
# block's sum per cluster (a k-row matrix), the rows after its last.
clara_cluster_parts <- function(distance, cluster, k, offset) {
  b <- cpp_cluster_block_sums(distance, cluster, k, offset)
  g <- b$grain
  m <- length(distance)
  head <- min(m, ceiling(offset / g) * g - offset)
  from <- head + ncol(b$sums) * g
  tail <- seq.int(from + 1, length.out = m - from)
  list(head = distance[seq_len(head)], head_cluster = cluster[seq_len(head)], sums = b$sums,
       tail = distance[tail], tail_cluster = cluster[tail], grain = g)
}

# Every cluster's sum from the parts of the units in row order: within a
# block the cluster's rows in order, then the blocks in order, as
# clara_blocks_total() adds the total. The same whatever the cutting.
clara_cluster_totals <- function(parts, k) {
  total <- numeric(k)
  acc <- numeric(k)
  pos <- 0
  g <- parts[[1L]]$grain
  rows_in <- function(d, cl) {
    for (t in seq_along(d)) {
      acc[cl[t]] <<- acc[cl[t]] + d[t]
      pos <<- pos + 1
      if (pos %% g == 0) {
        total <<- total + acc
        acc[] <<- 0
      }
    }
  }
  for (p in parts) {
    rows_in(p$head, p$head_cluster)
    for (b in seq_len(ncol(p$sums))) {
      total <- total + p$sums[, b]
      pos <- pos + g
    }
    rows_in(p$tail, p$tail_cluster)
  }
  if (pos %% g != 0) {
    total <- total + acc
  }
  total
}

# ---- the clustering of a chunk set written beside its chunks -----------------

# A unit of the last pass over a chunk set that writes its clustering: each
# row to the nearest of the best medoids `centres` (row numbers `medoids`,
# each medoid's row to itself), numbered by `renumber`, written to `dir` as
# chunk `unit$chunk` of a one-column set; back come the unit's share of the
# statistics (size, max_diss, the parts of the total and of each cluster's
# sum) and the clusters of the rows of the best sample `sample` it holds.
clara_unit_write <- function(unit, centres, medoids, renumber, sample, dir, threads) {
  near <- metric_nearest(centres$measure, centres, unit_rows(unit), threads, "x", NULL)
  which <- unit_own_medoids(near$which, medoids, unit)
  distance <- near$distance
  local <- medoids - unit$offset
  distance[local[local >= 1 & local <= unit$rows]] <- 0
  rm(near)
  k <- length(medoids)
  cluster <- renumber[which]
  rm(which)
  chunk_formats[[unit$set$format]]$write(matrix(as.double(cluster), ncol = 1L), dir,
                                         sprintf("chunk-%06d", unit$chunk))
  at <- sample - unit$offset
  at <- at[at >= 1 & at <= unit$rows]
  # -Inf for a cluster without a row here (the maxima merge by pmax()).
  max_diss <- vapply(split(distance, factor(cluster, seq_len(k))),
                     function(d) if (length(d)) max(d) else -Inf, 0, USE.NAMES = FALSE)
  list(size = tabulate(cluster, k), max_diss = max_diss,
       parts = clara_block_parts(distance, unit$offset),
       cluster_parts = clara_cluster_parts(distance, cluster, k, unit$offset),
       sample_clusters = cluster[at])
}

# The clustering of all rows of the chunk set of `source` to the best
# medoids (`medoids`, their rows `centres`, and `first`, the first row
# assigned to each, from the pricing pass), written by the workers as a
# chunk set of one column `cluster` in the folder `dir` (what was there
# before goes), and the statistics from the units' shares: list(i.med,
# centres (in cluster order), size, max_diss, av_diss (each cluster's sum
# in the fixed order of clara_cluster_totals() over its size), total,
# sample_clustering (of the best sample's rows), set (the written set)).
clara_write_assign <- function(source, medoids, centres, first, sample, dir, threads, call) {
  set <- source$set
  k <- length(medoids)
  order <- order(first)
  renumber <- match(seq_len(k), order)
  if (file.exists(file.path(dir, "tavlin-chunks.rds"))) {
    unlink(file.path(dir, chunk_all_files(readRDS(file.path(dir, "tavlin-chunks.rds")))))
    unlink(file.path(dir, "tavlin-chunks.rds"))
  }
  parts <- clara_pass(source$units, clara_unit_write, centres = centres, medoids = medoids,
                      renumber = renumber, sample = sample, dir = dir, threads = threads,
                      pass_call = call)
  size <- Reduce(`+`, lapply(parts, `[[`, "size"))
  max_diss <- Reduce(pmax, lapply(parts, `[[`, "max_diss"))
  sums <- clara_cluster_totals(lapply(parts, `[[`, "cluster_parts"), k)
  written <- new_chunks(dir, set$format, sprintf("chunk-%06d.desc", seq_along(set$files)),
                        set$rows, list(names = "cluster", class = "integer", levels = list(NULL),
                                       tz = NA_character_))
  saveRDS(unclass(written)[c("format", "files", "rows", "columns")],
          file.path(dir, "tavlin-chunks.rds"))
  list(i.med = medoids[order], centres = rows_subset(centres, order), size = size,
       max_diss = max_diss, av_diss = sums / size,
       total = clara_blocks_total(lapply(parts, `[[`, "parts")),
       sample_clustering = unlist(lapply(parts, `[[`, "sample_clusters"), use.names = FALSE),
       set = written)
}

# ---- the first pass over a chunk set: what the measure needs of all rows --

# For each column of a chunk: whether it has an infinite value, and (with
# `values`) a few rows' values that stand for it (its least and largest, its
# first three distinct values, a missing value where it has one), as stored.
chunk_witnesses <- function(unit, values) {
  x <- chunk_formats[[unit$set$format]]$read(chunk_path(unit$set, unit$chunk), NULL)
  lapply(seq_len(ncol(x)), function(j) {
    v <- x[, j]
    if (!values) {
      return(list(infinite = any(is.infinite(v))))
    }
    seen <- v[!is.na(v)]
    w <- if (length(seen)) c(min(seen), max(seen), utils::head(unique(seen), 3L)) else numeric()
    list(values = unique(c(w, if (anyNA(v)) NA_real_)), infinite = any(is.infinite(seen)))
  })
}

# Gower's description of a chunk set (its ranges, levels, missing values and
# stand-in those of all rows, with daisy's warnings) from the witnesses of
# every chunk: that of a small table holding, per column, the least and
# largest value, up to three distinct ones and a missing one where the data
# have one.
chunks_gower_metric <- function(set, witnesses, type, weights, call) {
  if (length(type) && any(c("ordratio", "logratio") %in% names(type))) {
    stop_arg("`type`: \"ordratio\" and \"logratio\" columns are not available for a chunk set; transform them before writing the chunks.",
             call)
  }
  p <- length(set$columns$class)
  cols <- lapply(seq_len(p), function(j) {
    v <- unique(unlist(lapply(witnesses, function(w) w[[j]]$values), use.names = FALSE))
    seen <- v[!is.na(v)]
    out <- if (length(seen)) c(min(seen), max(seen), utils::head(seen, 3L)) else numeric()
    unique(c(out, if (anyNA(v)) NA_real_))
  })
  n <- sum(as.double(set$rows))
  len <- max(lengths(cols), 1L)
  if (n > 9) len <- max(len, 10L)
  values <- vapply(cols, function(v) if (length(v)) rep_len(v, len) else rep(NA_real_, len),
                   numeric(len))
  if (!is.matrix(values)) values <- matrix(values, nrow = len)
  # Characters as factors with the set's levels (those of all the data),
  # which a few values of them would not have.
  columns <- set$columns
  chr <- columns$class == "character"
  columns$class[chr] <- "factor"
  proto <- chunk_typed(values, columns, FALSE)
  m <- strip_metric(gower_metric(proto, type, weights, call))
  m$class[chr] <- "character"
  m
}

# cluster::pam()'s standardisation of a numeric chunk set: each column's
# centre and scale as standardize() computes them, from the column read
# whole, one column at a time, here.
chunks_scaling <- function(set) {
  p <- length(set$columns$class)
  center <- scale <- numeric(p)
  for (j in seq_len(p)) {
    v <- unlist(lapply(seq_along(set$files), function(i) {
      chunk_formats[[set$format]]$column(chunk_path(set, i), j)
    }), use.names = FALSE)
    s <- column_scaling(v)
    center[j] <- s[1L]
    scale[j] <- s[2L]
  }
  names(center) <- names(scale) <- set$columns$names
  list(center = center, scale = scale)
}

# fastclara()'s input from a chunk set `x`, checked: its size; no labels.
chunks_input <- function(x, gower, call) {
  check_chunks(x, call)
  if (!gower && !x$numeric) {
    bad <- x$columns$names[!x$columns$class %in% c("numeric", "integer")]
    stop_arg(sprintf("`x` must have numeric columns only; not numeric: %s. %s",
                     paste(utils::head(bad, 5), collapse = ", "), gower_hint), call)
  }
  list(n = as.integer(sum(as.double(x$rows))), labels = NULL, set = x)
}

# The medoids' rows of a chunk set, as `x[i.med, , drop = FALSE]` gives
# those of the data in memory.
chunk_medoid_data <- function(set, i.med) {
  out <- read_set_rows(set, i.med)
  if (is.data.frame(out)) {
    attr(out, "row.names") <- as.integer(i.med)
  }
  out
}
