# Figures of the benchmarks, read from their result files.
#
# Every number a benchmark measured lives in the file the benchmark wrote
# under bench/ of the source repository; `make vignette-data` copies those
# files into vignettes/how-fast/, where the vignettes, README.Rmd and the
# roxygen comments (through inline `r ...` code) read them with these
# helpers, so no figure is typed by hand. A new figure is one call, e.g.
#
#   `r bench_value("pam.md", "same clustering", data = "all")`
#
# These functions are internal and used only while documents are built.

# The folder of the result files: the option `tavlin.bench_dir` when set,
# else how-fast/ below the working folder (a vignette being built) or
# vignettes/how-fast/ (the package root: roxygen, README.Rmd).
bench_dir <- function() {
  dir <- getOption("tavlin.bench_dir")
  if (!is.null(dir)) {
    return(dir)
  }
  for (dir in c("how-fast", file.path("vignettes", "how-fast"))) {
    if (dir.exists(dir)) {
      return(dir)
    }
  }
  stop("no benchmark results: neither how-fast/ nor vignettes/how-fast/ is below ", getwd(),
       call. = FALSE)
}

bench_lines <- function(file) {
  path <- file.path(bench_dir(), file)
  if (!file.exists(path)) {
    stop("no benchmark result file ", path, call. = FALSE)
  }
  readLines(path, encoding = "UTF-8", warn = FALSE)
}

# The lines of the first Markdown table of `file` after the first line that
# starts with `table` (a heading, or any line above the table; the file's
# first table when `table` is NULL).
bench_table_lines <- function(file, table = NULL) {
  lines <- bench_lines(file)
  from <- if (is.null(table)) 0L else which(startsWith(lines, table))[1L]
  if (is.na(from)) {
    stop("no line starting with \"", table, "\" in ", file, call. = FALSE)
  }
  rows <- which(startsWith(lines, "|") & seq_along(lines) > from)
  if (length(rows) < 2L) {
    stop("no table after \"", table, "\" in ", file, call. = FALSE)
  }
  rows <- rows[cumsum(c(1L, diff(rows) != 1L)) == 1L]
  lines[rows]
}

split_row <- function(line) {
  cells <- strsplit(sub("^\\|", "", sub("\\|\\s*$", "", line)), "|", fixed = TRUE)[[1L]]
  trimws(cells)
}

# A table of `file` (see bench_table_lines()) as a data frame of strings, the
# cells as written; `names` are the header's cells, made unique with
# make.unique() (a second "same clustering" is "same clustering.1").
bench_table <- function(file, table = NULL) {
  lines <- bench_table_lines(file, table)
  header <- split_row(lines[1L])
  cells <- lapply(lines[-(1:2)], split_row)
  out <- as.data.frame(do.call(rbind, lapply(cells, function(r) r[seq_along(header)])),
                       stringsAsFactors = FALSE)
  names(out) <- make.unique(header)
  out
}

# One cell of a table of `file`: the column `col` (a header's text, or its
# number) of the one row whose cells match `...` (column = value, compared
# as text, names as in bench_table()), as written in the file.
bench_value <- function(file, col, ..., table = NULL) {
  tab <- bench_table(file, table)
  rows <- bench_rows(tab, list(...), file)
  if (length(rows) != 1L) {
    stop(length(rows), " rows of ", file, " match ", deparse(list(...)), ", not one", call. = FALSE)
  }
  if (is.character(col) && !col %in% names(tab)) {
    stop("no column \"", col, "\" in ", file, call. = FALSE)
  }
  tab[[col]][rows]
}

# The same cell as a number: "16.7x", "1.797 %", "5 of 13" give 16.7,
# 1.797 and 5.
bench_number <- function(file, col, ..., table = NULL) {
  as.numeric(sub("^(-?[0-9.]+).*$", "\\1", bench_value(file, col, ..., table = table)))
}

bench_rows <- function(tab, match, file) {
  keep <- rep(TRUE, nrow(tab))
  for (name in names(match)) {
    if (!name %in% names(tab)) {
      stop("no column \"", name, "\" in ", file, call. = FALSE)
    }
    value <- match[[name]]
    if (is.numeric(value)) {
      value <- format(value, scientific = FALSE, trim = TRUE)
    }
    keep <- keep & tab[[name]] == value
  }
  which(keep)
}

# The file's own account of how it was made: the paragraph under its title
# (the machine, the date, the command).
bench_made_by <- function(file) {
  lines <- bench_lines(file)[-1L]
  lines <- lines[cumsum(lines == "") <= 1L & lines != ""]
  paste(lines, collapse = " ")
}

# The number of cores of the machine the file was measured on, as its
# account states it ("15 cores").
bench_cores <- function(file) {
  text <- paste(bench_lines(file), collapse = " ")
  cores <- regmatches(text, regexpr("[0-9]+ cores", text))
  if (length(cores) == 0L) {
    stop("no core count in ", file, call. = FALSE)
  }
  as.integer(sub(" cores", "", cores))
}

# A table of `file` as Markdown for a knitr chunk with results = "asis",
# optionally with only the rows whose first cell is in `first` and only the
# columns `cols` (numbers).
bench_markdown <- function(file, table = NULL, first = NULL, cols = NULL) {
  lines <- bench_table_lines(file, table)
  if (!is.null(first)) {
    firsts <- vapply(lines[-(1:2)], function(l) split_row(l)[1L], "")
    lines <- c(lines[1:2], lines[-(1:2)][firsts %in% first])
  }
  if (!is.null(cols)) {
    lines <- vapply(lines, function(l) paste0("| ", paste(split_row(l)[cols], collapse = " | "), " |"),
                    "", USE.NAMES = FALSE)
  }
  paste(c("", lines, ""), collapse = "\n")
}

# The value of the bullet "- `label`: value" of `file` ("latency" in
# bench/engine.md gives "median 0.015 s, largest 0.023 s").
bench_item <- function(file, label) {
  lines <- bench_lines(file)
  hit <- lines[startsWith(lines, paste0("- ", label, ": "))]
  if (length(hit) != 1L) {
    stop(length(hit), " items \"", label, "\" in ", file, ", not one", call. = FALSE)
  }
  sub(paste0("^- ", label, ": "), "", hit)
}

# A Markdown link from a vignette to a help page of tavlin: to the site's
# reference page when pkgdown builds the article (it sets IN_PKGDOWN), else
# to the page of R's help system, which serves a package's vignettes from
# doc/ beside its help pages in html/.
doc_link <- function(topic, text = paste0(topic, "()")) {
  folder <- if (identical(Sys.getenv("IN_PKGDOWN"), "true")) "reference" else "html"
  sprintf("[`%s`](../%s/%s.html)", text, folder, topic)
}

# How much lower, in %, the total cost of 20 samples was than that of 5 in
# bench/clara.md's choice of the defaults, at `k` and `sampsize`.
clara_samples_gain <- function(k, sampsize) {
  cost <- function(samples) {
    as.numeric(bench_value("clara.md", "total cost", k = k, samples = samples, sampsize = sampsize,
                           table = "## Choosing"))
  }
  format(round(100 * (1 - cost(20) / cost(5)), 2), nsmall = 2)
}
