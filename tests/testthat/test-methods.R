# Methods of the "fastpam" result.

flowers <- as.matrix(iris[c(1:7, 51:57, 101:106), 1:4])
rownames(flowers) <- paste0("f", seq_len(nrow(flowers)))
flowers_d <- dist(flowers)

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

test_that("silhouette() matches cluster::silhouette(), singletons and missing values included", {
  skip_if_not_installed("cluster")
  x <- flowers
  x[c(4, 11), 2] <- NA
  fits <- list(data = fastpam(x, 3, seed = 1), singletons = fastpam(flowers, 12, init = "BUILD"),
               dist = fastpam(flowers_d, 3, seed = 1, keep.diss = TRUE))
  for (name in names(fits)) {
    fit <- fits[[name]]
    d <- if (name == "data") dist(x) else flowers_d
    ref <- cluster::silhouette(fit$clustering, d)
    ours <- cluster::silhouette(fit)
    expect_s3_class(ours, "silhouette")
    expect_identical(unclass(ours)[, 1:2], unclass(ref)[, 1:2], label = name)
    expect_equal(ours[, "sil_width"], ref[, "sil_width"], tolerance = 1e-12, label = name)
    expect_equal(summary(fit)$widths, setNames(ref[, "sil_width"], names(fit$clustering)),
                 tolerance = 1e-12, label = name)
    expect_identical(attr(ours, "Ordered"), FALSE)
    expect_equal(summary(ours)$avg.width, summary(ref)$avg.width, tolerance = 1e-12)
  }
  bare <- fastpam(flowers_d, 3, seed = 1, keep.diss = FALSE)
  expect_error(cluster::silhouette(bare), "`dist` is needed", fixed = TRUE)
  expect_equal(cluster::silhouette(bare, flowers_d)[, 3], cluster::silhouette(fits$dist)[, 3])
  expect_identical(cluster::silhouette(fastpam(flowers_d, 1, seed = 1)), NA)
})

test_that("plot draws both views for data and the silhouette for dissimilarities", {
  pdf(NULL)
  on.exit(dev.off())
  fit <- fastpam(flowers, 3, seed = 1)
  expect_identical(plot(fit), fit)
  expect_silent(plot(fit, which = 1))
  expect_silent(plot(fastpam(flowers[, 1:2], 2, seed = 1)))
  expect_silent(plot(fastpam(flowers[, 1], 2, seed = 1)))
  with_na <- flowers
  with_na[3, 1] <- NA
  expect_silent(plot(fastpam(with_na, 3, seed = 1, stand = TRUE)))
  expect_silent(plot(fastpam(flowers_d, 3, seed = 1), which = 1:2))
  expect_silent(plot(fastpam(flowers_d, 1, seed = 1)))
  expect_silent(plot(fit, max_points = 5))
  bare <- fastpam(flowers_d, 3, seed = 1, keep.diss = FALSE)
  expect_error(plot(bare), "`diss` is needed", fixed = TRUE)
  expect_silent(plot(bare, diss = flowers_d))
  expect_error(plot(fit, which = 3), "`which` must hold 1", fixed = TRUE)
  expect_error(plot(fit, max_points = 1), "`max_points` must be a whole number", fixed = TRUE)
})

test_that("a large view draws a sample of every cluster, with the medoids, always the same", {
  clustering <- rep(c(1L, 2L, 3L), c(700L, 250L, 50L))
  medoids <- c(5L, 800L, 990L)
  shown <- tavlin:::view_sample(clustering, medoids, 100)
  expect_lte(length(shown), 100)
  expect_true(all(medoids %in% shown))
  expect_identical(tabulate(clustering[shown], 3) > 0, c(TRUE, TRUE, TRUE))
  expect_equal(tabulate(clustering[shown], 3) / length(shown), c(0.7, 0.25, 0.05), tolerance = 0.1)
  expect_identical(tavlin:::view_sample(clustering, medoids, 100), shown)
  expect_identical(tavlin:::view_sample(clustering, medoids, 1000), 1:1000)
})

test_that("medoid labels are placed without overlaps, or left out", {
  set.seed(3)
  xy <- rbind(cbind(runif(30), runif(30)), c(0.5, 0.5), c(0.5, 0.5))
  w <- rep(0.03, nrow(xy))
  h <- 0.04
  marker <- c(0.01, 0.01)
  at <- tavlin:::place_labels(xy, w, h, marker)
  ok <- which(!is.na(at[, 1]))
  expect_gt(length(ok), 20)
  # No two labels overlap, and no label covers a medoid.
  label_overlap <- abs(outer(at[ok, 1], at[ok, 1], "-")) < 0.03 &
    abs(outer(at[ok, 2], at[ok, 2], "-")) < h
  expect_identical(which(label_overlap & upper.tri(label_overlap)), integer(0))
  covers <- abs(outer(at[ok, 1], xy[, 1], "-")) < 0.015 + marker[1] &
    abs(outer(at[ok, 2], xy[, 2], "-")) < h / 2 + marker[2]
  expect_false(any(covers))
  # 30 medoids at one place: the 24 spots around it (8 directions, 3
  # distances) take the first 24 labels, and the rest are left out.
  crowd <- matrix(0, 30, 2)
  placed <- !is.na(tavlin:::place_labels(crowd, rep(1, 30), 1, c(5, 5))[, 1])
  expect_identical(placed, rep(c(TRUE, FALSE), c(24, 6)))
})

test_that("the view of dissimilarities is classical scaling, from landmarks when large", {
  d <- dist(flowers)
  exact <- cmdscale(d, 2)
  ours <- tavlin:::mds_view(unclass(d), 20L, 1:20)
  # The same coordinates up to the sign of each axis.
  expect_equal(abs(ours), abs(unname(exact)), tolerance = 1e-8)
  expect_equal(abs(cor(ours[, 1], exact[, 1])), 1, tolerance = 1e-8)
  # Landmarks from 12 of them place the others near where scaling puts
  # them (points in the plane are exact: 2 dimensions hold them).
  set.seed(1)
  plane <- matrix(rnorm(60), 30)
  dp <- dist(plane)
  full <- tavlin:::mds_view(unclass(dp), 30L, 1:30)
  from_landmarks <- tavlin:::mds_view(unclass(dp), 30L, 1:30, landmarks = 12L)
  expect_equal(as.matrix(dist(from_landmarks)), as.matrix(dist(full)), tolerance = 1e-8)
})

test_that("predict gives the nearest medoid's cluster, row or distance, with the fit's metric", {
  x <- iris[, 1:4]
  for (seed in 1:3) {
    fit <- fastpam(x, 3, seed = seed)
    expect_identical(unname(predict(fit, x)), unname(fit$clustering))
  }
  expect_identical(predict(fit), fit$clustering)
  expect_identical(predict(fit, type = "medoid"), fitted(fit, "medoids"))

  fit <- fastpam(flowers, 3, seed = 2, metric = "manhattan")
  new <- rbind(a = c(5, 3.4, 1.5, 0.2), b = c(6.5, 3, 5.5, 2), c = c(6, 2.8, NA, 1.3))
  colnames(new) <- colnames(flowers)
  to_medoids <- as.matrix(dist(rbind(fit$medoid_data, new), "manhattan"))[4:6, 1:3]
  nearest <- apply(to_medoids, 1, which.min)
  expect_identical(predict(fit, new), nearest)
  expect_identical(predict(fit, new, type = "medoid"), setNames(fit$id.med[nearest], rownames(new)))
  expect_identical(predict(fit, new, type = "distance"), apply(to_medoids, 1, min))
  expect_identical(predict(fit, type = "distance"),
                   predict(fit, flowers, type = "distance"))
  # The fitted variables are taken by name before anything else is looked at,
  # and a vector is one observation.
  framed <- data.frame(note = c("x", "y", "z"), new[, 4:1], row.names = rownames(new))
  expect_identical(predict(fit, framed), predict(fit, new))
  expect_identical(unname(predict(fit, new[2, ])), unname(predict(fit, new)[2]))
  expect_identical(predict(fit, unname(new)), setNames(unname(nearest), c("1", "2", "3")))

  # A fit with stand and minkowski: the new rows are scaled by the fit's
  # centres and scales.
  fit <- fastpam(flowers, 3, seed = 1, stand = TRUE, metric = "minkowski", p = 3)
  scaled <- tavlin:::apply_scaling(rbind(fit$medoid_data, new), fit$scaling)
  to_medoids <- as.matrix(dist(scaled, "minkowski", p = 3))[4:6, 1:3]
  expect_identical(predict(fit, new, type = "distance"), apply(to_medoids, 1, min))
  expect_identical(predict(fit, flowers), fit$clustering)
})

test_that("predict() uses the medoids a row has a distance to", {
  # The first medoid's rows have no petal widths, and the new row has only
  # those: it goes to the nearer of the others, as stats::dist() measures.
  x <- flowers
  fit <- fastpam(x, 3, seed = 2)
  x[fit$clustering == 1, "Petal.Width"] <- NA
  fit <- fastpam(x, 3, medoids = fit$id.med, do.swap = FALSE)
  row <- matrix(c(NA, NA, NA, 1), 1, dimnames = list(NULL, colnames(x)))
  to_medoids <- as.matrix(dist(rbind(row, fit$medoid_data)))[1, -1]
  expect_identical(is.na(to_medoids), c(TRUE, FALSE, FALSE), ignore_attr = TRUE)
  expect_identical(unname(predict(fit, row)), unname(which.min(to_medoids)))
  expect_identical(unname(predict(fit, row, type = "distance")), unname(min(to_medoids, na.rm = TRUE)))
})

test_that("predict refuses what it cannot use, saying why", {
  fit <- fastpam(flowers, 3, seed = 2)
  new <- flowers[1:3, ]
  cases <- list(
    list(fastpam(flowers_d, 3, seed = 1), new, "fitted on dissimilarities"),
    list(fit, new[, 1:3], "`newdata` lacks the variables Petal.Width."),
    list(fit, unname(new[, 1:3]), "`newdata` must have the fit's 4 columns, not 3."),
    list(fit, data.frame(new[, 1:3], Petal.Width = "a"),
         "`newdata` must have numeric columns only; not numeric: Petal.Width."),
    list(fit, new[0, ], "`newdata` must hold at least one observation."),
    list(fit, replace(new, 2, Inf), "`newdata` must hold finite values (or NA); some are infinite."),
    list(fit, rbind(NA_real_, new[1, ]),
         "Row 1 of `newdata` has a defined distance to no medoid: with each, no variable is observed in both"),
    list(replace(fit, "medoid_data", list(fit$medoid_data[0, , drop = FALSE])), new,
         "`object$medoid_data` must hold the medoids' rows; it has none."),
    list(fit, list(1, 2), "`newdata` must be a numeric matrix, a data frame or a numeric vector, not a list.")
  )
  for (case in cases) {
    expect_error(predict(case[[1]], case[[2]]), case[[3]], fixed = TRUE, class = "tavlin_error")
  }
  expect_error(predict(fit, new, type = "probability"), "`type` must be one of", fixed = TRUE)
  bare <- fastpam(flowers_d, 3, seed = 1, keep.diss = FALSE)
  expect_error(predict(bare, type = "distance"), "`newdata` is needed", fixed = TRUE)
  kept <- fastpam(flowers_d, 3, seed = 1, keep.diss = TRUE)
  expect_identical(predict(kept, type = "distance"), predict(fit, flowers, type = "distance"))
})

test_that("a tie in predict goes to the earlier medoid", {
  fit <- fastpam(c(0, 1, 9, 10), 2, init = "BUILD")
  midway <- mean(fit$medoid_data)
  expect_identical(unname(predict(fit, midway)), 1L)
})

test_that("fitted gives the classes or each object's medoid", {
  fit <- fastpam(flowers, 3, seed = 1)
  expect_identical(fitted(fit), fit$clustering)
  expect_identical(fitted(fit, "medoids"),
                   setNames(fit$id.med[fit$clustering], rownames(flowers)))
  expect_error(fitted(fit, "centers"), "`method` must be one of", fixed = TRUE)
})

