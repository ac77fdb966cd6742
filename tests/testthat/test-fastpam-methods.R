# print(), summary() and silhouette() of the "fastpam" result.

test_that("print shows the initialisation, medoids, sizes and cost, briefly", {
  fit <- fastpam(flowers, 3, seed = 4)
  out <- capture.output(res <- print(fit))
  expect_identical(res, fit)
  expect_length(out, 4)
  expect_match(out[1], "20 objects into 3 clusters (FastPAM from LAB, seed 4)", fixed = TRUE)
  medoid_text <- paste(sprintf("%s (%d)", rownames(fit$medoids), fit$id.med), collapse = ", ")
  expect_identical(out[2], paste0("Medoids:       ", medoid_text))
  expect_identical(out[3], paste0("Cluster sizes: ",
                                  paste(tabulate(fit$clustering, 3), collapse = ", ")))
  expect_match(out[4], paste0("Cost:          ", format(fit$cost, digits = 4)), fixed = TRUE)

  # Unlabelled objects show row numbers only; long medoid lists are cut.
  many <- fastpam(unname(flowers), 15, init = "BUILD")
  out <- capture.output(print(many))
  expect_match(out[1], "(FastPAM from BUILD)", fixed = TRUE)
  expect_match(out[2], "^Medoids:       [0-9]+(, [0-9]+){9}, \\.\\.\\. \\(5 more\\)$")
  given <- fastpam(flowers, 2, medoids = c(3, 12))
  expect_match(capture.output(print(given))[1], "(FastPAM from given medoids)", fixed = TRUE)
})

test_that("summary gives cluster::pam's cluster statistics and silhouette", {
  skip_if_not_installed("cluster")
  d <- dist(iris[, 1:4])
  fit <- fastpam(d, 3, init = "BUILD")
  s <- summary(fit)
  ref <- cluster::pam(d, 3)
  # Our cluster j is cluster::pam's cluster ours_to_ref[j].
  ours_to_ref <- ref$clustering[fit$id.med]
  info <- ref$clusinfo[ours_to_ref, ]
  for (col in c("size", "max_diss", "av_diss", "diameter", "separation")) {
    expect_equal(s$clusinfo[[col]], unname(info[, col]), tolerance = 1e-12, label = col)
  }
  expect_equal(s$clusinfo$avg_width, unname(ref$silinfo$clus.avg.widths[ours_to_ref]),
               tolerance = 1e-12)
  expect_equal(s$avg_width, ref$silinfo$avg.width, tolerance = 1e-12)
  sil <- cluster::silhouette(ref$clustering, d)
  expect_equal(unname(s$widths), unname(sil[, "sil_width"]), tolerance = 1e-12)

  out <- capture.output(print(s))
  expect_identical(out[1], capture.output(print(fit))[1])
  expect_match(out, "Average silhouette width: 0.5528", fixed = TRUE, all = FALSE)
  # The header names the search the fit ran.
  for (args in list(list(swap = "pam"), list(do.swap = FALSE))) {
    other <- do.call(fastpam, c(list(d, 3, init = "BUILD"), args))
    expect_identical(capture.output(print(summary(other)))[1], capture.output(print(other))[1])
  }
  expect_match(out, "separation", fixed = TRUE, all = FALSE)
})

test_that("summary works with what the fit kept, or with diss given", {
  bare <- fastpam(flowers_d, 3, seed = 1, keep.diss = FALSE)
  s <- summary(bare)
  expect_identical(s$clusinfo$size, tabulate(bare$clustering, 3))
  expect_true(all(is.na(s$clusinfo$diameter)))
  expect_match(capture.output(print(s)), "pass `diss`", fixed = TRUE, all = FALSE)
  full <- summary(fastpam(flowers_d, 3, seed = 1))
  expect_identical(summary(bare, diss = flowers_d)$clusinfo, full$clusinfo)
  expect_identical(summary(bare, diss = as.matrix(flowers_d))$avg_width, full$avg_width)
  expect_error(summary(bare, diss = dist(1:5)), "`diss` must be the dissimilarities of the fit's 20 objects.",
               fixed = TRUE)
  # One cluster has no silhouette, and says so.
  one <- summary(fastpam(flowers_d, 1, seed = 1))
  expect_true(is.na(one$avg_width))
  expect_null(one$widths)
  expect_true(is.na(one$clusinfo$separation))
  expect_match(capture.output(print(one)), "No silhouette", fixed = TRUE, all = FALSE)
})

test_that("statistics from the data on the fly are those of the kept distances, on any threads", {
  x <- flowers
  x[c(2, 9, 15), 3] <- NA
  cases <- list(list(metric = "euclidean"), list(metric = "canberra"),
                list(metric = "minkowski", p = 3), list(metric = "manhattan", stand = TRUE))
  for (case in cases) {
    fit <- do.call(fastpam, c(list(x, 4, seed = 2, keep.diss = TRUE), case))
    kept <- summary(fit, threads = 1)
    fit$diss <- NULL
    for (threads in 1:2) {
      expect_identical(summary(fit, threads = threads), kept, label = paste(unlist(case)))
    }
  }
  expect_error(summary(fit, threads = 0), "`threads` must be a whole number", fixed = TRUE)
})

test_that("silhouette() is the fit's silinfo, sorted and labelled as for a pam fit", {
  skip_if_not_installed("cluster")
  x <- flowers
  x[c(4, 11), 2] <- NA
  fits <- list(data = fastpam(x, 3, seed = 1), singletons = fastpam(flowers, 12, init = "BUILD"),
               dist = fastpam(flowers_d, 3, seed = 1, keep.diss = TRUE))
  for (name in names(fits)) {
    fit <- fits[[name]]
    d <- if (name == "data") dist(x) else flowers_d
    ref <- cluster::sortSilhouette(cluster::silhouette(fit$clustering, d))
    for (ours in list(cluster::silhouette(fit), cluster::silhouette(fit, d))) {
      expect_s3_class(ours, "silhouette")
      expect_identical(attr(ours, "Ordered"), TRUE)
      expect_identical(attr(ours, "call"), fit$call)
      expect_identical(unclass(ours)[, 1:2], unclass(ref)[, 1:2], ignore_attr = TRUE,
                       label = name)
      expect_identical(rownames(ours), names(fit$clustering)[attr(ref, "iOrd")], label = name)
      expect_equal(ours[, "sil_width"], ref[, "sil_width"], tolerance = 1e-12,
                   ignore_attr = TRUE, label = name)
      expect_equal(summary(ours)$avg.width, summary(ref)$avg.width, tolerance = 1e-12)
    }
    expect_identical(unclass(cluster::silhouette(fit))[, ], fit$silinfo$widths)
  }
  # pam's own fit and a fastpam fit with pam's search give the same silhouette.
  p <- cluster::pam(flowers, 3)
  f <- fastpam(flowers, 3, init = "BUILD", swap = "pam")
  expect_equal(cluster::silhouette(f), cluster::silhouette(p), tolerance = 1e-12,
               ignore_attr = "call")
  bare <- fastpam(flowers_d, 3, seed = 1, keep.diss = FALSE)
  expect_identical(cluster::silhouette(bare), cluster::silhouette(fits$dist), ignore_attr = "call")
  bare$silinfo <- NULL
  expect_error(cluster::silhouette(bare), "`dist` is needed", fixed = TRUE)
  expect_identical(cluster::silhouette(fastpam(flowers_d, 1, seed = 1)), NA)
})

test_that("packages written for pam fits take a fastpam fit", {
  fit <- fastpam(flowers, 3, seed = 1)
  expect_s3_class(fit, "pam")
  skip_if_not_installed("broom")
  tidied <- broom::tidy(fit)
  expect_equal(tidied$size, tabulate(fit$clustering, 3))
  expect_identical(broom::glance(fit)$avg.silhouette.width, fit$silinfo$avg.width)
  expect_identical(as.integer(broom::augment(fit, flowers)$.cluster), unname(fit$clustering))
  skip_if_not_installed("factoextra")
  expect_s3_class(factoextra::fviz_cluster(fit), "ggplot")
  expect_s3_class(factoextra::fviz_silhouette(fit, print.summary = FALSE), "ggplot")
})

