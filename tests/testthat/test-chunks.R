# Chunk sets on disk: writing and reading them, fastclara() on them (the
# in-memory result to the bit) and the errors of bad sets.

chunk_fixtures <- function() {
  set.seed(21)
  n <- 1300
  g <- sample.int(3L, n, replace = TRUE)
  x <- cbind(c(0, 5, 0)[g], c(0, 0, 5)[g], 1) + matrix(rnorm(3 * n), ncol = 3)
  x[sample(length(x), 40)] <- NA
  df <- data.frame(
    size = x[, 1], kind = factor(c("a", "b", "c")[g]),
    grade = factor(sample(c("lo", "mid", "hi"), n, TRUE), levels = c("lo", "mid", "hi"),
                   ordered = TRUE),
    flag = sample(c(TRUE, FALSE, NA), n, TRUE), colour = sample(c("red", "blue"), n, TRUE),
    day = as.Date("2020-01-01") + sample.int(300, n, TRUE), count = sample(0:9, n, TRUE),
    stringsAsFactors = FALSE)
  df$colour[5] <- NA
  list(x = x, df = df)
}

test_that("a chunk set reads back its rows, columns and classes", {
  skip_if_not_installed("bigmemory")
  fx <- chunk_fixtures()
  dir <- withr::local_tempfile()
  set <- write_chunks(fx$df[1:100, ], dir, rows_per_chunk = 30)
  expect_identical(dim(set), c(100, 7))
  expect_identical(set$rows, c(30L, 30L, 30L, 10L))
  back <- do.call(rbind, lapply(seq_along(set$files), function(i) tavlin:::read_chunk(set, i)))
  expect_identical(back, fx$df[1:100, ])
  expect_identical(tavlin:::read_set_rows(set, c(95L, 2L, 31L)), {
    y <- fx$df[c(95, 2, 31), ]
    rownames(y) <- NULL
    y
  })
  # Appended, and opened again.
  write_chunks(fx$df[101:150, ], dir, rows_per_chunk = 30, append = TRUE)
  again <- read_chunks(dir)
  expect_identical(again$rows, c(30L, 30L, 30L, 10L, 30L, 20L))
  expect_identical(tavlin:::read_rows(again, 6L, 20L), {
    y <- fx$df[150, ]
    rownames(y) <- NULL
    y
  })
  expect_output(print(again), "150 rows x 7 columns in 6 chunks")
})

test_that("big.matrix files written by bigmemory itself make a chunk set", {
  skip_if_not_installed("bigmemory")
  fx <- chunk_fixtures()
  x <- fx$x
  colnames(x) <- c("a", "b", "c")
  dir <- withr::local_tempfile()
  dir.create(dir)
  files <- vapply(1:3, function(i) {
    rows <- list(1:500, 501:501, 502:1300)[[i]]
    m <- bigmemory::as.big.matrix(x[rows, , drop = FALSE], type = "double", backingpath = dir,
                                  backingfile = sprintf("part%d.bin", i),
                                  descriptorfile = sprintf("part%d.desc", i))
    file.path(dir, sprintf("part%d.desc", i))
  }, "")
  # And one that bigmemory reads itself: integers, in separate column files.
  m <- bigmemory::filebacked.big.matrix(2, 3, type = "integer", separated = TRUE,
                                        backingpath = dir, backingfile = "int.bin",
                                        descriptorfile = "int.desc")
  m[, ] <- matrix(1:6, 2)
  expect_identical(tavlin:::read_rows(chunks_from_files(file.path(dir, "int.desc")), 1L, 2L),
                   matrix(c(2, 4, 6), 1))
  set <- chunks_from_files(files)
  expect_identical(set$columns$names, c("a", "b", "c"))
  expect_identical(set$rows, c(500L, 1L, 799L))
  args <- list(k = 3, samples = 2, sampsize = 200, seed = 4, threads = 2)
  expect_same_chunked_fit(do.call(fastclara, c(list(set), args)), do.call(fastclara, c(list(x), args)),
                  "bigmemory's own files")
})

test_that("fastclara() of a chunk set is that of the data in memory, to the bit", {
  skip_if_not_installed("bigmemory")
  fx <- chunk_fixtures()
  dir <- withr::local_tempfile()
  # Data, arguments and the cuttings into chunks: uneven, at and beside the
  # native block of 1024 rows, one chunk.
  cases <- list(
    list(data = fx$x, args = list(k = 3), rows = c(777, 1024, 1300)),
    list(data = fx$x, args = list(k = 4, metric = "manhattan", stand = TRUE), rows = c(500, 1023)),
    list(data = fx$x, args = list(k = 3, metric = "minkowski", p = 3), rows = 650),
    list(data = fx$df, args = list(k = 3), rows = c(400, 1025)),
    list(data = fx$df, args = list(k = 2, type = list(symm = "flag"), var.weights = c(2, 1:6)),
         rows = 999),
    list(data = fx$x[stats::complete.cases(fx$x[, 1:2]), 1:2], args = list(k = 3, metric = "gower"),
         rows = 610)
  )
  for (case in cases) {
    args <- c(case$args, list(samples = 3, sampsize = 150, seed = 5, threads = 2))
    ref <- suppressWarnings(do.call(fastclara, c(list(case$data), args)))
    for (rows in case$rows) {
      set <- write_chunks(case$data, dir, rows_per_chunk = rows)
      got <- suppressWarnings(do.call(fastclara, c(list(set), args)))
      expect_same_chunked_fit(got, ref, paste(names(case$args), collapse = ","))
    }
  }
  # One row a chunk, Gower's warnings as daisy gives them for all the data.
  small <- fx$df[1:40, ]
  rownames(small) <- NULL  # row names are not kept in chunks
  set <- write_chunks(small, dir, rows_per_chunk = 1)
  expect_identical(length(set$files), 40L)
  args <- list(k = 3, samples = 2, sampsize = 20, seed = 2, threads = 1)
  warned <- function(expr) {
    w <- character()
    value <- withCallingHandlers(expr, warning = function(e) {
      w <<- c(w, conditionMessage(e))
      invokeRestart("muffleWarning")
    })
    list(value = value, warnings = w)
  }
  a <- warned(do.call(fastclara, c(list(small), args)))
  b <- warned(do.call(fastclara, c(list(set), args)))
  expect_identical(b$warnings, a$warnings)
  expect_same_chunked_fit(b$value, a$value, "one-row chunks")
})

test_that("samples passed over and their messages are those of the data in memory", {
  skip_if_not_installed("bigmemory")
  set.seed(4)
  g <- rep(1:3, each = 100)
  x <- cbind(c(0, 6, 0)[g], c(0, 0, 6)[g], c(0, 3, 3)[g], 0) + matrix(rnorm(1200), ncol = 4)
  x[g == 1, 3:4] <- NA
  x <- rbind(x, c(NA, NA, 3, 0))
  set <- write_chunks(x, withr::local_tempfile(), rows_per_chunk = 70)
  expect_same_chunked_fit(fastclara(set, 3, samples = 5, sampsize = 60, seed = 1),
                  fastclara(x, 3, samples = 5, sampsize = 60, seed = 1), "passed over")
  message <- function(y) {
    tryCatch(fastclara(y, 3, samples = 2, sampsize = 301, seed = 1),
             tavlin_error = conditionMessage)
  }
  expect_identical(message(set), message(x))
})

test_that("case weights apply to a chunk set; its repeated rows are fitted as they are", {
  skip_if_not_installed("bigmemory")
  fx <- chunk_fixtures()
  set.seed(9)
  w <- runif(nrow(fx$x))
  w[sample.int(nrow(fx$x), 200)] <- 0
  cases <- list(
    list(data = fx$x, args = list(k = 3, weights = w), rows = c(400, 1024)),
    list(data = fx$x, args = list(k = 3, weights = round(3 * w), stand = TRUE, init = "BUILD"),
         rows = 777),
    list(data = fx$df, args = list(k = 2, weights = w), rows = 500)
  )
  for (case in cases) {
    args <- c(case$args, list(samples = 3, sampsize = 150, seed = 5, threads = 2))
    ref <- suppressWarnings(do.call(fastclara, c(list(case$data), args)))
    for (rows in case$rows) {
      set <- write_chunks(case$data, withr::local_tempfile(), rows_per_chunk = rows)
      got <- suppressWarnings(do.call(fastclara, c(list(set), args)))
      expect_same_chunked_fit(got, ref, paste(names(case$args), collapse = ","))
    }
  }
  # Many repeated rows: "auto" collapses them in memory, never in a chunk set.
  dup <- fx$x[rep(1:250, length.out = 2500), 1:2]
  dup[is.na(dup)] <- 0
  set <- write_chunks(dup, withr::local_tempfile(), rows_per_chunk = 900)
  args <- list(k = 3, samples = 2, sampsize = 200, seed = 3, threads = 2)
  expect_false(is.null(do.call(fastclara, c(list(dup), args))$collapsed))
  expect_same_chunked_fit(do.call(fastclara, c(list(set), args)),
                          do.call(fastclara, c(list(dup, collapse = FALSE), args)), "repeated rows")
  expect_error(fastclara(set, 3, collapse = TRUE),
               "`collapse = TRUE` is not available for a chunk set", class = "tavlin_error")
  expect_error(fastclara(set, 3, weights = w), "`weights`", class = "tavlin_error")
})

test_that("every plan gives the same fit of a chunk set and of data in memory", {
  skip_on_cran()
  skip_if_not_installed("bigmemory")
  fx <- chunk_fixtures()
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  sx <- write_chunks(fx$x, withr::local_tempfile(), rows_per_chunk = 333)
  sd <- write_chunks(fx$df, withr::local_tempfile(), rows_per_chunk = 1100)
  fits <- function() {
    list(x = fastclara(fx$x, 3, samples = 3, sampsize = 200, seed = 8, stand = TRUE),
         sx = fastclara(sx, 3, samples = 3, sampsize = 200, seed = 8, stand = TRUE),
         df = suppressWarnings(fastclara(fx$df, 3, samples = 3, sampsize = 200, seed = 8)),
         sd = suppressWarnings(fastclara(sd, 3, samples = 3, sampsize = 200, seed = 8)),
         # Weighted and collapsed, their passes over row pieces priced here.
         xw = fastclara(fx$x, 3, samples = 3, sampsize = 200, seed = 8, weights = w),
         sw = fastclara(sx, 3, samples = 3, sampsize = 200, seed = 8, weights = w),
         dup = fastclara(dup, 3, samples = 3, sampsize = 200, seed = 8,
                         weights = rep_len(w, 2400), collapse = TRUE))
  }
  w <- rep_len(c(0, 0.5, 1, 3), nrow(fx$x))
  dup <- rbind(fx$x, fx$x)[seq_len(2400), ]
  future::plan(future::sequential)
  ref <- fits()
  expect_same_chunked_fit(ref$sx, ref$x, "chunks, sequential")
  expect_same_chunked_fit(ref$sd, ref$df, "data frame chunks, sequential")
  expect_same_chunked_fit(ref$sw, ref$xw, "weighted chunks, sequential")
  future::plan(future::multisession, workers = 2)
  multi <- fits()
  for (f in names(ref)) {
    multi[[f]]$threads <- ref[[f]]$threads  # 1 a worker, by default
    expect_same_chunked_fit(multi[[f]], ref[[f]], paste(f, "multisession"))
  }
})

test_that("data in memory travel to the workers once, by the pass that prices the samples", {
  skip_on_cran()
  fx <- chunk_fixtures()
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  # Every pass whose futures carry runs of all the rows, and those rows.
  seen <- new.env()
  trace("clara_pass", where = asNamespace("tavlin"), print = FALSE, tracer = bquote({
    if (length(units) && !is.null(units[[1L]]$offset) && !is.null(units[[1L]]$box)) {
      assign("count", .(seen)$count + c(1, sum(vapply(units, function(u) u$rows, 0))),
             envir = .(seen))
    }
  }))
  on.exit(untrace("clara_pass", where = asNamespace("tavlin")), add = TRUE)
  x <- fx$x
  x[is.na(x)] <- 0  # the refinement needs every pair's distance
  w <- rep_len(c(0.5, 1, 2), nrow(x))
  for (args in list(list(), list(weights = w), list(refine = TRUE))) {
    seen$count <- c(0, 0)
    do.call(fastclara, c(list(x, 3, samples = 3, sampsize = 150, seed = 5), args))
    expect_identical(seen$count, c(1, nrow(x)), label = deparse(names(args)))
  }
})

test_that("write_clustering writes a chunk set's clustering beside its chunks, with the same statistics", {
  skip_on_cran()
  skip_if_not_installed("bigmemory")
  fx <- chunk_fixtures()
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  read_all <- function(set) {
    unlist(lapply(seq_along(set$files), function(i) tavlin:::read_chunk(set, i)[, 1L]),
           use.names = FALSE)
  }
  args <- list(k = 3, samples = 3, sampsize = 150, seed = 5)
  refs <- list(x = do.call(fastclara, c(list(fx$x, stand = TRUE), args)),
               df = suppressWarnings(do.call(fastclara, c(list(fx$df), args))))
  # The cost is summed as the samples' totals are: the best one's, to the bit.
  expect_identical(refs$x$cost, min(refs$x$sample_costs))
  # One chunk, and chunks that cut the blocks of 1024 rows; Gower's too.
  cases <- list(list("x", 1300, "sequential"), list("x", 400, "sequential"),
                list("df", 500, "sequential"), list("x", 400, "multisession"),
                list("df", 1300, "multisession"))
  for (case in cases) {
    label <- paste(case, collapse = " ")
    if (case[[3]] == "sequential") future::plan(future::sequential)
    else future::plan(future::multisession, workers = 2)
    ref <- refs[[case[[1]]]]
    set <- write_chunks(fx[[case[[1]]]], withr::local_tempfile(), rows_per_chunk = case[[2]])
    got <- suppressWarnings(do.call(fastclara, c(list(set, write_clustering = TRUE,
                                                      stand = case[[1]] == "x"), args)))
    expect_null(got$clustering)
    written <- read_chunks(file.path(set$dir, "clustering"))
    expect_identical(got$clustering_chunks, written, label = label)
    expect_identical(written$rows, set$rows, label = label)
    expect_identical(as.integer(read_all(written)), ref$clustering, label = label)
    expect_output(print(got), "Clustering: +written beside the chunks")
    got$clustering <- ref$clustering
    got$clustering_chunks <- NULL
    got$threads <- ref$threads
    expect_same_chunked_fit(got, ref, label)
  }
  # Written again into a folder of its own, the set there before replaced.
  dir <- withr::local_tempfile()
  set <- write_chunks(fx$x, withr::local_tempfile(), rows_per_chunk = 700)
  again <- fastclara(set, 2, samples = 2, sampsize = 100, seed = 1, write_clustering = dir)
  expect_identical(again$clustering_chunks$dir, normalizePath(dir))
  expect_identical(sort(unique(read_all(read_chunks(dir)))), c(1, 2))
  expect_error(fitted(again), "written beside the chunks", class = "tavlin_error")
})

test_that("the samples' streams are those future.apply gives its elements", {
  got <- tavlin:::clara_streams(4, 77L)
  want <- future.apply::future_lapply(1:4, function(i) get(".Random.seed", globalenv()),
                                      future.seed = 77L)
  expect_identical(got, want)
})

test_that("bad chunk sets and arguments are clear errors naming the argument", {
  skip_if_not_installed("bigmemory")
  fx <- chunk_fixtures()
  dir <- withr::local_tempfile()
  set <- write_chunks(fx$x[1:100, ], dir, rows_per_chunk = 40)
  other <- write_chunks(fx$x[1:50, 1:2], withr::local_tempfile(), rows_per_chunk = 50)
  gone <- set
  gone$files[2] <- "chunk-000009.desc"
  swapped <- set
  swapped$files[2] <- file.path(other$dir, other$files[1])
  swapped$dir <- "/"
  swapped$files <- c(sub("^/", "", file.path(set$dir, set$files[1])), sub("^/", "", swapped$files[2]),
                     sub("^/", "", file.path(set$dir, set$files[3])))
  cases <- list(
    list(quote(fastclara(gone, 2)), "`x`: chunk 2 of the set, .*does not exist"),
    list(quote(fastclara(swapped, 2)), "`x`: chunk 2 of the set has 2 columns where the set has 3"),
    list(quote(chunks_from_files(file.path(c(set$dir, other$dir), c(set$files[1], other$files[1])))),
         "`files` must hold one number of columns"),
    list(quote(chunks_from_files(file.path(dir, "none.desc"))), "`files` names files that do not exist"),
    list(quote(write_chunks(fx$x[1:10, 1:2], dir, append = TRUE)), "`x` must have the columns of the set"),
    list(quote(write_chunks(fx$df[1:10, ], withr::local_tempfile(), rows_per_chunk = 0)),
         "`rows_per_chunk` must be a whole number"),
    list(quote(write_chunks(list(1), dir)), "`x` must be a numeric matrix or a data frame"),
    list(quote(read_chunks(withr::local_tempfile())), "`dir` holds no chunk set"),
    list(quote(fastclara(write_chunks(fx$df[1:50, ], withr::local_tempfile()), 2, metric = "manhattan")),
         "`x` must have numeric columns only; not numeric: kind"),
    list(quote(fastclara(write_chunks(fx$df[1:50, ], withr::local_tempfile()), 2,
                         type = list(ordratio = "count"))),
         "`type`: \"ordratio\" and \"logratio\" columns are not available for a chunk set"),
    list(quote(fastclara(fx$x[1:100, ], 2, write_clustering = TRUE)),
         "`write_clustering` applies to a chunk set only"),
    list(quote(fastclara(set, 2, weights = rep(1, 100), write_clustering = TRUE)),
         "`write_clustering` is not available with `weights`"),
    list(quote(fastclara(set, 2, write_clustering = NA)),
         "`write_clustering` must be TRUE, FALSE or the path of a folder"),
    list(quote(fastclara(set, 2, write_clustering = dir)),
         "`write_clustering` must name a folder other than that of the chunk set")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "tavlin_error", label = deparse(case[[1]]))
  }
  # Data frames with factors of other levels are not appended.
  dfdir <- withr::local_tempfile()
  write_chunks(fx$df[1:10, ], dfdir)
  bad <- fx$df[11:20, ]
  bad$kind <- factor(as.character(bad$kind), levels = c("c", "b", "a"))
  expect_error(write_chunks(bad, dfdir, append = TRUE), "Column `kind` of `x` must have the levels",
               class = "tavlin_error")
})
