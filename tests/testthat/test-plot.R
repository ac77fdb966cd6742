# plot() of the fits and its drawing helpers.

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

test_that("plot draws both views by default wherever the fit can give both", {
  # One page per view: the files a png device writes count them.
  pages <- function(fit, ...) {
    dir <- withr::local_tempdir()
    png(file.path(dir, "page%02d.png"))
    plot(fit, ...)
    dev.off()
    length(list.files(dir))
  }
  expect_identical(pages(fastpam(flowers, 3, seed = 1)), 2L)
  expect_identical(pages(fastpam(flowers_d, 3, seed = 1, keep.diss = TRUE)), 2L)
  bare <- fastpam(flowers_d, 3, seed = 1, keep.diss = FALSE)
  expect_identical(pages(bare, diss = flowers_d), 2L)
  expect_identical(pages(fastpam(flowers, 3, seed = 1, keep.diss = FALSE, keep.data = FALSE),
                         diss = flowers_d), 2L)
})

test_that("clusplot() of a Gower fit scales its dissimilarities, as clusplot() of daisy's does", {
  pdf(NULL)
  on.exit(dev.off())
  mixed <- data.frame(petal = iris$Petal.Length, width = iris$Sepal.Width, species = iris$Species)
  daisy_view <- function(clustering, ...) {
    cluster::clusplot(cluster::daisy(mixed, metric = "gower"), clustering, diss = TRUE, ...)
  }
  fit <- fastpam(mixed, 3, seed = 1, metric = "gower")
  expect_identical(cluster::clusplot(fit), daisy_view(fit$clustering))
  expect_identical(cluster::clusplot(fit, color = TRUE, shade = TRUE),
                   daisy_view(fit$clustering, color = TRUE, shade = TRUE))
  # Computed again from the kept data, or given.
  recomputed <- fastpam(mixed, 3, seed = 1, metric = "gower", keep.diss = FALSE)
  expect_identical(cluster::clusplot(recomputed), daisy_view(fit$clustering))
  bare <- fastpam(mixed, 3, seed = 1, metric = "gower", keep.diss = FALSE, keep.data = FALSE)
  expect_error(cluster::clusplot(bare), "`dist` is needed", fixed = TRUE, class = "tavlin_error")
  expect_identical(cluster::clusplot(bare, dist = cluster::daisy(mixed, metric = "gower")),
                   daisy_view(fit$clustering))
  clara_fit <- fastclara(mixed, 3, seed = 1, metric = "gower")
  expect_identical(cluster::clusplot(clara_fit), daisy_view(clara_fit$clustering))
  # A fit on numbers: cluster's own view of its data, as for a pam fit.
  numeric_fit <- fastpam(flowers, 3, seed = 1)
  expect_identical(cluster::clusplot(numeric_fit),
                   cluster::clusplot(flowers, numeric_fit$clustering))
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


test_that("the view's axes label every tick, at even steps, on a small panel", {
  pdf(NULL, width = 4, height = 4)
  on.exit(dev.off())
  for (range in list(c(-3.3, 4), c(-1.37, 1.27), c(0, 25000))) {
    plot(range, range, axes = FALSE)
    for (side in 1:2) {
      at <- tavlin:::labelled_axis(side)
      expect_gt(length(at), 1L)
      expect_equal(diff(range(diff(at))), 0, tolerance = 1e-12)
      # Labels written along the axis do not overlap (so R keeps them all).
      width <- strwidth(format(at, trim = TRUE), units = "inches")
      step <- diff(at)[1] / diff(par("usr")[if (side == 1) 1:2 else 3:4]) * par("pin")[side]
      expect_true(all(step >= (head(width, -1) + width[-1]) / 2 + strwidth("m", units = "inches")))
    }
  }
})
