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
