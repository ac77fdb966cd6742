# fastclara(): samples, the future plans, clara's result, errors.

blobs <- function(n, seed = 1) {
  set.seed(seed)
  centres <- rbind(c(0, 0), c(6, 0), c(0, 6))
  g <- sample.int(3L, n, replace = TRUE)
  centres[g, ] + matrix(rnorm(2 * n), ncol = 2)
}

test_that("one sample of every object is fastpam() on the data, with clara's numbering", {
  x <- blobs(300)
  for (init in c("BUILD", "LAB")) {
    f <- fastclara(x, 3, samples = 1, sampsize = 300, init = init, seed = 5)
    p <- fastpam(x, 3, init = if (init == "BUILD") "BUILD" else "LAB", seed = 1)
    # The same partition, numbered by first appearance as cluster::clara() numbers.
    expect_identical(unname(f$clustering), match(p$clustering, unique(p$clustering)))
    expect_equal(f$cost, p$cost, tolerance = 1e-12)
    expect_identical(f$clustering[f$i.med], 1:3)
    expect_identical(sort(f$sample), 1:300)
  }
})

test_that("the result has cluster::clara()'s shape and values", {
  skip_if_not_installed("cluster")
  x <- blobs(600, 2)
  f <- fastclara(x, 3, samples = 3, sampsize = 100, seed = 3, keep.diss = TRUE)
  expect_s3_class(f, c("fastclara", "clara", "partition"), exact = TRUE)
  cl <- cluster::clara(x, 3, samples = 3, sampsize = 100)
  expect_true(all(names(cl) %in% names(f)))
  expect_identical(colnames(f$clusinfo), colnames(cl$clusinfo))
  # Its statistics are those of its medoids, computed as clara computes them:
  # clara's own medoids, given to a one-sample fit of every object with no
  # swap, give clara's clusinfo and objective.
  d_all <- as.matrix(dist(x))
  own <- cbind(size = tabulate(f$clustering, 3),
               max_diss = tapply(d_all[cbind(seq_len(600), f$i.med[f$clustering])], f$clustering, max))
  expect_equal(unname(f$clusinfo[, c("size", "max_diss")]), unname(own))
  expect_equal(f$objective, mean(d_all[cbind(seq_len(600), f$i.med[f$clustering])]))
  nearest <- apply(d_all[, f$i.med], 1, which.min)
  expect_identical(unname(f$clustering), match(nearest, unique(nearest)))
  # silinfo of the best sample, as cluster::silhouette() gives it.
  sil <- cluster::silhouette(unname(f$clustering[f$sample]), f$diss)
  expect_equal(unname(f$silinfo$widths[order(as.integer(rownames(f$silinfo$widths))), "sil_width"]),
               unname(sil[, "sil_width"]), tolerance = 1e-12)
  expect_equal(f$objective, f$cost / 600)
  expect_identical(dim(f$medoids), c(3L, 2L))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_silent(cluster::clusplot(f, main = "fastclara"))
  expect_silent(plot(f))
})

test_that("print() says when every sample is all the data", {
  set.seed(2)
  x <- matrix(rnorm(400), ncol = 2)
  expect_output(print(fastclara(x, 2, seed = 1, samples = 3)),
                "(every sample all 200 objects, best of 3, FastPAM from LAB)", fixed = TRUE)
  expect_output(print(fastclara(x, 2, seed = 1, samples = 3, sampsize = 50)),
                "(best of 3 samples of 50, FastPAM from LAB)", fixed = TRUE)
})

test_that("the result is the same under every future plan", {
  skip_on_cran()
  skip_if_not_installed("future")
  x <- blobs(2000, 4)
  # The workers are new R processes: they find tavlin where this one does.
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  future::plan(future::sequential)
  ref <- fastclara(x, 3, samples = 4, sampsize = 200, seed = 11, threads = 2)
  future::plan(future::multisession, workers = 2)
  multi <- fastclara(x, 3, samples = 4, sampsize = 200, seed = 11)
  workers <- parallel::makePSOCKcluster(rep("localhost", 2))
  on.exit(parallel::stopCluster(workers), add = TRUE)
  future::plan(future::cluster, workers = workers)
  clust <- fastclara(x, 3, samples = 4, sampsize = 200, seed = 11)
  for (f in list(multi, clust)) {
    expect_identical(f$clustering, ref$clustering)
    expect_identical(f$i.med, ref$i.med)
    expect_identical(f$sample_costs, ref$sample_costs)
    expect_identical(f$sample, ref$sample)
  }
})

test_that("set.seed() makes a call without a seed reproducible; trace and progress report samples", {
  x <- blobs(400, 5)
  set.seed(9)
  a <- fastclara(x, 3, samples = 3, sampsize = 60)
  set.seed(9)
  b <- fastclara(x, 3, samples = 3, sampsize = 60)
  expect_identical(a$clustering, b$clustering)
  expect_identical(a$seed, b$seed)
  expect_output(fastclara(x, 3, samples = 2, sampsize = 60, seed = 1, trace = TRUE),
                "sample 1: cost .*\nsample 2: cost")
  skip_if_not_installed("progressr")
  expect_no_error(progressr::with_progress(
    fastclara(x, 3, samples = 2, sampsize = 60, seed = 1), handlers = progressr::handler_void()))
})

test_that("bad arguments are clear errors naming the argument", {
  x <- blobs(100, 6)
  cases <- list(
    list(args = list(x, 3, sampsize = 3), msg = "`sampsize` must be a whole number between 4 and 100"),
    list(args = list(x, 3, sampsize = 101), msg = "`sampsize`"),
    list(args = list(x, 3, samples = 0), msg = "`samples` must be a whole number between 1"),
    list(args = list(x, 0), msg = "`k` must be a whole number"),
    list(args = list(x, 3, metric = "cosine"), msg = "`metric` must be one of"),
    list(args = list(dist(x), 3), msg = "`x` must hold observations"),
    list(args = list(data.frame(a = 1:10, b = letters[1:10]), 2, metric = "manhattan"),
         msg = "metric = \"gower\""),
    list(args = list(x, 3, seed = 1.5), msg = "`seed`"),
    list(args = list(x, 3, threads = 0), msg = "`threads`")
  )
  for (case in cases) {
    expect_error(do.call(fastclara, case$args), case$msg, fixed = TRUE, class = "tavlin_error")
  }
})

test_that("a worker's error reaches the caller as its own", {
  x <- blobs(50, 7)
  x[3, ] <- NA  # no variable in common with any other row
  expect_error(fastclara(x, 2, samples = 2, sampsize = 50, seed = 1),
               "Rows 1 and 3 of `x` have no variable observed in both", fixed = TRUE,
               class = "tavlin_error")
})

test_that("predict() and fitted() assign rows to the nearest medoid", {
  x <- blobs(300, 8)
  f <- fastclara(x, 3, samples = 2, sampsize = 100, seed = 2)
  expect_identical(unname(predict(f, x)), unname(f$clustering))
  expect_identical(fitted(f, "medoids"), f$i.med[f$clustering])
  expect_identical(unname(predict(f, f$medoids)), 1:3)
})

test_that("k medoids in k non-empty clusters, with duplicated, constant and binary data", {
  skip_if_not_installed("cluster")
  set.seed(1)
  grid <- matrix(sample(1:3, 4000, TRUE), ncol = 2)  # 9 distinct rows, k = 10
  cases <- list(
    list(x = grid, k = 10, args = list(sampsize = 500)),
    list(x = matrix(1, 100, 2), k = 3, args = list()),
    # No value is 0, so every binary distance is (clara has no such metric).
    list(x = matrix(rnorm(400), ncol = 2), k = 3, args = list(metric = "binary"))
  )
  for (case in cases) {
    f <- expect_silent(do.call(fastclara, c(list(case$x, case$k, seed = 1), case$args)))
    label <- sprintf("k = %d, n = %d", case$k, nrow(case$x))
    expect_identical(length(unique(f$i.med)), as.integer(case$k), label = label)
    expect_identical(unname(f$clustering[f$i.med]), seq_len(case$k), label = label)
    expect_true(all(f$clusinfo[, "size"] >= 1), label = label)
    expect_identical(as.integer(sum(f$clusinfo[, "size"])), nrow(case$x), label = label)
    # Every cluster's objects hold its medoid's values (distance 0), as in
    # cluster::clara(), which gives the same objective of 0.
    expect_identical(f$objective, 0, label = label)
    if (is.null(case$args$metric)) {
      expect_identical(f$objective, cluster::clara(case$x, case$k)$objective, label = label)
    }
    expect_false(anyNA(f$silinfo$widths), label = label)
  }
  # Constant data: cluster::clara()'s clusinfo, its isolation of -1 included.
  x <- matrix(1, 100, 2)
  expect_identical(fastclara(x, 3, seed = 1)$clusinfo, cluster::clara(x, 3)$clusinfo)
  # With 9 distinct rows and 10 medoids, two medoids share their values and
  # one of them has only itself.
  f <- fastclara(grid, 10, seed = 1, sampsize = 500)
  expect_identical(anyDuplicated(grid[f$i.med, ]) > 0, TRUE)
  expect_identical(min(f$clusinfo[, "size"]), 1)
})

# Three groups of 100 in four variables; the first misses its last two
# variables, and row 301 has only those two: it has no distance to any row of
# the first group, whose medoid also misses them.
na_blobs <- function() {
  set.seed(4)
  g <- rep(1:3, each = 100)
  x <- cbind(c(0, 6, 0)[g], c(0, 0, 6)[g], c(0, 3, 3)[g], 0) + matrix(rnorm(1200), ncol = 4)
  x[g == 1, 3:4] <- NA
  rbind(x, c(NA, NA, 3, 0))
}

test_that("missing values: samples without distances are passed over, as cluster::clara() does", {
  skip_if_not_installed("cluster")
  x <- na_blobs()
  expect_output(f <- fastclara(x, 3, samples = 5, sampsize = 60, seed = 1, trace = TRUE),
                "sample 1: no cost: Rows 1 and 301 of `x` have no variable observed in both")
  expect_identical(is.na(f$sample_costs), c(TRUE, FALSE, FALSE, TRUE, FALSE))
  expect_equal(f$cost, min(f$sample_costs, na.rm = TRUE), tolerance = 1e-14)
  # Row 301 goes to the nearest medoid it has a distance to.
  to_medoids <- as.matrix(dist(rbind(x[301, ], x[f$i.med, ])))[1, -1]
  expect_true(anyNA(to_medoids))
  expect_identical(unname(f$clustering[301]), unname(which.min(to_medoids)))
  expect_identical(as.integer(f$clusinfo[, "size"]), tabulate(f$clustering, 3))
  expect_no_error(suppressWarnings(cluster::clara(x, 3, samples = 5, sampsize = 60)))
  # An error only when no sample can avoid it; clara stops there too.
  expect_error(fastclara(x, 3, samples = 2, sampsize = 301, seed = 1),
               "Rows 1 and 301 of `x` have no variable observed in both, so their euclidean distance is undefined. No sample of the 2 avoids such rows.",
               fixed = TRUE, class = "tavlin_error")
  expect_error(suppressWarnings(cluster::clara(x, 3, samples = 2, sampsize = 301)),
               "no distance can be computed")
})

test_that("fasttol and p are checked as fastpam() checks them", {
  x <- blobs(60, 9)
  for (args in list(list(fasttol = 7), list(fasttol = -5), list(p = 3))) {
    expect_identical(
      tryCatch(do.call(fastclara, c(list(x, 3), args)), tavlin_error = conditionMessage),
      tryCatch(do.call(fastpam, c(list(x, 3), args)), tavlin_error = conditionMessage))
  }
})

test_that("an interrupt during the samples reaches the caller as an interrupt", {
  # The child signals itself a second into samples that take seconds each.
  out <- run_child_script(c(
    "library(tavlin)",
    "set.seed(1)",
    "x <- matrix(runif(4e5), ncol = 2)",
    "system(sprintf('(sleep 1; kill -INT %d) >/dev/null 2>&1', Sys.getpid()), wait = FALSE)",
    "outcome <- tryCatch({",
    "  for (i in 1:20) fastclara(x, 200, samples = 5, sampsize = 8000, threads = 2, seed = i)",
    "  'finished'",
    "}, interrupt = function(e) 'interrupted', error = function(e) paste('error', class(e)[1]))",
    "cat('outcome:', outcome, '\\n')",
    "cat('after:', fastclara(x[1:200, ], 2, seed = 1, threads = 2)$k, '\\n')"
  ))
  expect_identical(grep("^(outcome|after):", out, value = TRUE),
                   c("outcome: interrupted ", "after: 2 "), label = paste(out, collapse = "\n"))
})
