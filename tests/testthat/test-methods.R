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
  medoid_text <- paste(sprintf("%s (%d)", names(fit$medoids), fit$id.med), collapse = ", ")
  expect_identical(out[2], paste0("Medoids:       ", medoid_text))
  expect_identical(out[3], paste0("Cluster sizes: ",
                                  paste(tabulate(fit$clustering, 3), collapse = ", ")))
  expect_match(out[4], paste0("Cost:          ", format(fit$cost, digits = 4)), fixed = TRUE)

  # Unlabelled objects show row numbers only; long medoid lists are cut.
  many <- fastpam(unname(flowers), 15, init = "BUILD")
  out <- capture.output(print(many))
  expect_match(out[1], "(FastPAM from BUILD)", fixed = TRUE)
  expect_match(out[2], "^Medoids:       [0-9]+(, [0-9]+){9}, \\.\\.\\. \\(5 more\\)$")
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
  expect_match(out, "Average silhouette width: 0.5528", fixed = TRUE, all = FALSE)
  expect_match(out, "separation", fixed = TRUE, all = FALSE)
})

test_that("summary works with what the fit kept, or with diss given", {
  bare <- fastpam(flowers_d, 3, seed = 1, keep.diss = FALSE)
  s <- summary(bare)
  expect_identical(s$clusinfo$size, tabulate(bare$clustering, 3))
  expect_true(all(is.na(s$clusinfo$diameter)))
  expect_match(capture.output(print(s)), "pass `diss`", fixed = TRUE, all = FALSE)
  full <- summary(fastpam(flowers_d, 3, seed = 1))
  expect_equal(summary(bare, diss = flowers_d)$clusinfo, full$clusinfo)
  expect_equal(summary(bare, diss = as.matrix(flowers_d))$avg_width, full$avg_width)
  # Kept data stand in for the dissimilarities.
  from_data <- summary(fastpam(flowers, 3, seed = 1, keep.diss = FALSE))
  expect_equal(from_data$clusinfo, full$clusinfo)
  expect_error(summary(bare, diss = dist(1:5)), "`diss` must be the dissimilarities of the fit's 20 objects.",
               fixed = TRUE)
  # One cluster has no silhouette, and says so.
  one <- summary(fastpam(flowers_d, 1, seed = 1))
  expect_true(is.na(one$avg_width))
  expect_match(capture.output(print(one)), "No silhouette", fixed = TRUE, all = FALSE)
})

test_that("plot draws both views for data and the silhouette for dissimilarities", {
  pdf(NULL)
  on.exit(dev.off())
  fit <- fastpam(flowers, 3, seed = 1)
  expect_identical(plot(fit), fit)
  expect_silent(plot(fit, which = 1))
  expect_silent(plot(fastpam(flowers[, 1:2], 2, seed = 1)))
  expect_silent(plot(fastpam(flowers[, 1], 2, seed = 1)))
  expect_silent(plot(fastpam(flowers_d, 3, seed = 1), which = 1:2))
  expect_silent(plot(fastpam(flowers_d, 1, seed = 1)))
  bare <- fastpam(flowers_d, 3, seed = 1, keep.diss = FALSE)
  expect_error(plot(bare), "`diss` is needed", fixed = TRUE)
  expect_silent(plot(bare, diss = flowers_d))
  expect_error(plot(fit, which = 3), "`which` must hold 1", fixed = TRUE)
})

test_that("predict gives the clustering on the training data and the nearest medoid otherwise", {
  x <- iris[, 1:4]
  for (seed in 1:3) {
    fit <- fastpam(x, 3, seed = seed)
    expect_identical(predict(fit, x), fit$clustering)
  }
  expect_identical(predict(fit), fit$clustering)

  fit <- fastpam(flowers, 3, seed = 2, metric = "manhattan")
  new <- rbind(a = c(5, 3.4, 1.5, 0.2), b = c(6.5, 3, 5.5, 2), c = c(6, 2.8, 4.3, 1.3))
  colnames(new) <- colnames(flowers)
  to_medoids <- as.matrix(dist(rbind(fit$medoid_data, new), "manhattan"))[4:6, 1:3]
  expect_identical(predict(fit, new), apply(to_medoids, 1, which.min))
  # Columns are matched by name, and a vector is one observation.
  expect_identical(predict(fit, as.data.frame(new[, 4:1])), predict(fit, new))
  expect_identical(unname(predict(fit, new[2, ])), unname(predict(fit, new)[2]))

  expect_error(predict(fastpam(flowers_d, 3, seed = 1), new), "fitted on dissimilarities",
               fixed = TRUE)
  expect_error(predict(fit, new[, 1:3]), "`newdata` lacks the variables Petal.Width.",
               fixed = TRUE)
  expect_error(predict(fit, unname(new[, 1:3])), "`newdata` must have the fit's 4 columns, not 3.",
               fixed = TRUE)
  expect_error(predict(fit, iris[1:3, ]), "`newdata` must have numeric columns only.",
               fixed = TRUE)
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

test_that("cluster::silhouette works on the fit", {
  skip_if_not_installed("cluster")
  fit <- fastpam(flowers_d, 3, seed = 1)
  without_call <- function(s) structure(s, call = NULL)
  ref <- without_call(cluster::silhouette(fit$clustering, flowers_d))
  expect_identical(without_call(cluster::silhouette(fit, flowers_d)), ref)
  expect_identical(without_call(cluster::silhouette(fit)), ref)
  expect_equal(summary(cluster::silhouette(fit))$avg.width, summary(fit)$avg_width)
  bare <- fastpam(flowers_d, 3, seed = 1, keep.diss = FALSE)
  expect_error(cluster::silhouette(bare), "`dist` is needed", fixed = TRUE)
})
