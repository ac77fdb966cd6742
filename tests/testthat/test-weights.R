# Case weights: the checks, the unweighted path, equality with the data whose
# rows are repeated as often as their weights say, and WeightedCluster.

# Data whose dissimilarities and weighted sums are exact in binary (whole
# numbers, quarters), so that a weighted sum equals the sum over the
# repeated rows to the bit and the ties of both fits are the same ties.
weight_kinds <- function() {
  set.seed(28)
  likert <- matrix(sample(1:5, 70 * 6, TRUE), 70)
  patterns <- matrix(sample(1:5, 12 * 4, TRUE), 12)
  repeated <- patterns[sample(12, 60, TRUE), ]
  factors <- as.data.frame(lapply(1:4, function(j) factor(sample(letters[1:3], 60, TRUE))))
  list(
    "Likert integers" = list(x = likert, metric = "manhattan", w = sample(1:4, 70, TRUE)),
    "factors with Gower" = list(x = factors, metric = "gower", w = sample(1:3, 60, TRUE)),
    "duplicates with ties" = list(x = repeated, metric = "manhattan", w = sample(1:3, 60, TRUE))
  )
}

# The fit of `x` with weights `w` and the fit of its rows repeated w times,
# their medoids as rows of `x`.
fit_pair <- function(kind, k, ...) {
  idx <- rep(seq_along(kind$w), kind$w)
  expanded <- if (is.data.frame(kind$x)) kind$x[idx, , drop = FALSE] else kind$x[idx, ]
  a <- fastpam(kind$x, k, metric = kind$metric, weights = kind$w, ...)
  b <- fastpam(expanded, k, metric = kind$metric, ...)
  list(a = a, b = b, idx = idx)
}

expect_same_as_repeated <- function(p, label) {
  a <- p$a
  b <- p$b
  idx <- p$idx
  expect_identical(a$id.med, idx[b$id.med], label = label)
  expect_identical(unname(a$clustering[idx]), unname(b$clustering), label = label)
  expect_equal(a$cost, b$cost, tolerance = 1e-12, label = label)
  expect_equal(a$objective, b$objective, tolerance = 1e-12, label = label)
  expect_equal(a$clusinfo[, "weight"], b$clusinfo[, "size"], label = label)
  expect_equal(a$clusinfo[, c("av_diss", "max_diss", "diameter", "separation")],
               b$clusinfo[, c("av_diss", "max_diss", "diameter", "separation")],
               tolerance = 1e-12, label = label)
  # Every copy of an object has the object's silhouette width.
  wa <- a$silinfo$widths[as.character(seq_len(a$n)), "sil_width"]
  wb <- b$silinfo$widths[order(as.integer(rownames(b$silinfo$widths))), "sil_width"]
  expect_equal(unname(wa[idx]), unname(wb), tolerance = 1e-12, label = label)
  expect_equal(a$silinfo$avg.width, b$silinfo$avg.width, tolerance = 1e-12, label = label)
  expect_equal(a$silinfo$clus.avg.widths, b$silinfo$clus.avg.widths, tolerance = 1e-12,
               label = label)
}

test_that("bad weights are refused with errors naming `weights`", {
  x <- iris[1:10, 1:4]
  bad <- list(
    "wrong length" = list(1:3, "one weight per object, 10, not 3"),
    "NA" = list(c(1, NA, rep(1, 8)), "weight 2 is NA"),
    "negative" = list(c(1, 1, -1, rep(1, 7)), "weight 3 is -1"),
    "Inf" = list(c(Inf, rep(1, 9)), "weight 1 is Inf"),
    "NaN" = list(c(NaN, rep(1, 9)), "weight 1 is NaN"),
    "all zero" = list(rep(0, 10), "must not all be zero"),
    "not numeric" = list(letters[1:10], "numeric vector of 10 case weights"),
    "logical" = list(rep(TRUE, 10), "numeric vector of 10 case weights"),
    "a list" = list(as.list(1:10), "numeric vector of 10 case weights"),
    "infinite sum" = list(rep(.Machine$double.xmax, 10), "finite sum")
  )
  for (case in names(bad)) {
    for (fitter in list(fastpam, fastclara)) {
      expect_error(fitter(x, 2, weights = bad[[case]][[1]]), bad[[case]][[2]], fixed = TRUE,
                   class = "tavlin_error", label = case)
    }
  }
  # Weights whose weighted total overflows.
  huge <- rep(.Machine$double.xmax / 20, 10)
  for (fitter in list(fastpam, fastclara)) {
    expect_error(fitter(x * 1000, 2, weights = huge), "rescale the weights",
                 class = "tavlin_error")
  }
  # daisy()'s weights of the columns go by another name here.
  expect_error(fastpam(iris[1:10, ], 2, weights = 1:5), "`var.weights`", class = "tavlin_error")
})

test_that("weights of 1 give the unweighted fit, for every search form and thread count", {
  set.seed(3)
  x <- matrix(rnorm(300 * 3), 300)
  # k = 5 takes the sweep scan, k = 25 the blocked one.
  for (k in c(5L, 25L)) {
    for (init in c("BUILD", "LAB")) {
      for (threads in 1:2) {
        plain <- fastpam(x, k, init = init, seed = 4, threads = threads)
        ones <- fastpam(x, k, init = init, seed = 4, threads = threads, weights = rep(1, 300))
        for (part in c("id.med", "clustering", "cost", "objective", "iterations", "swaps")) {
          expect_identical(ones[[part]], plain[[part]], label = paste(part, k, init, threads))
        }
        expect_identical(ones$silinfo$widths, plain$silinfo$widths)
        expect_identical(ones$clusinfo[, "av_diss"], plain$clusinfo[, "av_diss"])
        expect_null(plain$weights)
      }
    }
  }
  # pam's own search too, which is cluster::pam()'s.
  plain <- fastpam(x, 4, init = "BUILD", swap = "pam")
  ones <- fastpam(x, 4, init = "BUILD", swap = "pam", weights = rep(1, 300))
  expect_identical(ones$id.med, plain$id.med)
  expect_identical(ones$cost, plain$cost)
  expect_identical(ones$silinfo$widths, plain$silinfo$widths)
})

test_that("a weighted fit is the same on 1 and 2 threads", {
  set.seed(5)
  x <- matrix(rnorm(400 * 2), 400)
  w <- runif(400) * 3
  for (k in c(4L, 30L)) {
    for (init in c("BUILD", "LAB")) {
      one <- fastpam(x, k, init = init, seed = 8, weights = w, threads = 1L)
      two <- fastpam(x, k, init = init, seed = 8, weights = w, threads = 2L)
      expect_identical(one$id.med, two$id.med)
      expect_identical(one$cost, two$cost)
      expect_identical(one$silinfo, two$silinfo)
    }
  }
})

test_that("whole weights give the fit of the repeated rows, from BUILD", {
  kinds <- weight_kinds()
  for (kind in names(kinds)) {
    for (k in c(3L, 5L)) {
      expect_same_as_repeated(fit_pair(kinds[[kind]], k, init = "BUILD"),
                              paste(kind, "BUILD, k =", k))
    }
  }
})

test_that("from LAB's start, the weighted search is the search over the repeated rows", {
  # LAB draws its sample over the objects, so its start differs from the
  # start on the repeated rows; from the same start the searches agree.
  kinds <- weight_kinds()
  for (kind in names(kinds)) {
    x <- kinds[[kind]]
    start <- fastpam(x$x, 4, metric = x$metric, weights = x$w, seed = 11, do.swap = FALSE)$id.med
    first_copy <- match(start, rep(seq_along(x$w), x$w))
    idx <- rep(seq_along(x$w), x$w)
    expanded <- if (is.data.frame(x$x)) x$x[idx, , drop = FALSE] else x$x[idx, ]
    a <- fastpam(x$x, 4, metric = x$metric, weights = x$w, medoids = start)
    b <- fastpam(expanded, 4, metric = x$metric, medoids = first_copy)
    expect_same_as_repeated(list(a = a, b = b, idx = idx), paste(kind, "LAB's start"))
  }
})

test_that("objects of weight 0 add nothing to the cost and may still be medoids", {
  set.seed(6)
  x <- matrix(rnorm(80 * 2), 80)
  w <- c(rep(1, 60), rep(0, 20))
  a <- fastpam(x, 3, init = "BUILD", weights = w)
  to_medoids <- apply(as.matrix(dist(x))[, a$id.med], 1, min)
  expect_equal(a$cost, sum(to_medoids[1:60]))
  widths <- a$silinfo$widths[as.character(1:60), "sil_width"]
  expect_equal(a$silinfo$avg.width, mean(widths))
  # A medoid may lie on a row of weight 0: it is a place to cluster around,
  # with nothing of its own to add. Here the centre of a triangle.
  triangle <- rbind(c(0, 0), c(2, 0), c(1, 1.7), c(1, 1.7 / 3))
  for (init in c("BUILD", "LAB")) {
    centre <- fastpam(triangle, 1, init = init, weights = c(1, 1, 1, 0), seed = 1)
    expect_identical(centre$id.med, 4L)
    expect_equal(centre$cost, 2 * sqrt(1 + (1.7 / 3)^2) + 2 * 1.7 / 3)
  }
  # A cluster of weight 0 has no mean: its averages are NaN, its objects'
  # widths 0, and printing and summarising still work.
  far <- rbind(x[1:10, ], c(100, 100))
  z <- fastpam(far, 2, weights = c(rep(1, 10), 0), medoids = c(1, 11), do.swap = FALSE)
  expect_identical(unname(z$clusinfo[, "weight"]), c(10, 0))
  expect_true(is.nan(z$clusinfo[2, "av_diss"]) && is.nan(z$silinfo$clus.avg.widths[2]))
  expect_identical(unname(z$silinfo$widths["11", "sil_width"]), 0)
  expect_equal(z$silinfo$avg.width, mean(z$silinfo$widths[as.character(1:10), "sil_width"]))
  expect_output(print(z), "Weighted")
  expect_output(print(summary(z)), "weighted total")
})

test_that("print(), summary() and the methods say the fit is weighted", {
  set.seed(7)
  x <- matrix(rnorm(60 * 2), 60)
  w <- rep(1:3, 20)
  fit <- fastpam(x, 3, seed = 1, weights = w, keep.diss = FALSE)
  expect_output(print(fit), "Weighted k-medoids")
  expect_output(print(fit), "case weights summing to 120")
  s <- summary(fit)
  expect_equal(s$clusinfo$weight, as.vector(tapply(w, fit$clustering, sum)))
  expect_equal(s$avg_width, fit$silinfo$avg.width)
  expect_output(print(s), "weighted total")
  # The silhouette recomputed from the kept data is the fit's.
  skip_if_not_installed("cluster")
  expect_equal(unclass(cluster::silhouette(fit, dist(x)))[, 3], fit$silinfo$widths[, 3])
  # predict() does not use the weights: a row goes to its nearest medoid.
  expect_identical(unname(predict(fit, x)), unname(fit$clustering))
})

test_that("fastclara() fits its samples with their objects' weights", {
  set.seed(9)
  x <- matrix(sample(1:5, 500 * 4, TRUE), 500)
  w <- sample(1:3, 500, TRUE)
  fit <- fastclara(x, 3, samples = 3, sampsize = 120, seed = 2, weights = w,
                   metric = "manhattan", threads = 2L)
  d <- as.matrix(dist(x, "manhattan"))[, fit$i.med]
  expect_equal(fit$cost, sum(w * apply(d, 1, min)))
  expect_equal(fit$clusinfo[, "weight"], as.vector(tapply(w, fit$clustering, sum)))
  expect_output(print(fit), "Weighted CLARA")
  # A sample that covers all objects is the weighted fastpam() fit.
  all <- fastclara(x[1:60, ], 3, samples = 1, sampsize = 60, seed = 2, init = "BUILD",
                   weights = w[1:60], metric = "manhattan")
  pam_fit <- fastpam(x[1:60, ], 3, init = "BUILD", weights = w[1:60], metric = "manhattan")
  expect_identical(sort(all$i.med), sort(pam_fit$id.med))
  expect_equal(all$cost, pam_fit$cost)
  # Weights of 1: the unweighted fit.
  a <- fastclara(x, 3, samples = 2, sampsize = 100, seed = 2, threads = 2L)
  b <- fastclara(x, 3, samples = 2, sampsize = 100, seed = 2, threads = 2L, weights = rep(1, 500))
  expect_identical(a$i.med, b$i.med)
  expect_identical(a$cost, b$cost)
})

test_that("against WeightedCluster: no higher cost from the same start, its silhouette", {
  skip_if_not_installed("WeightedCluster")
  kinds <- weight_kinds()
  kinds[["real weights"]] <- local({
    set.seed(12)
    list(x = matrix(rnorm(150 * 3), 150), metric = "euclidean", w = runif(150, 0.2, 5))
  })
  for (kind in names(kinds)) {
    x <- kinds[[kind]]
    d <- if (x$metric == "gower") gower_dist(x$x) else dist(x$x, x$metric)
    for (init in c("BUILD", "LAB")) {
      start <- fastpam(d, 4, init = init, seed = 3, weights = x$w, do.swap = FALSE)$id.med
      # Their search makes the best swap of each pass, as swap = "pam" does;
      # FastPAM's several swaps per pass may end in another local optimum.
      ours <- fastpam(d, 4, weights = x$w, medoids = start, swap = "pam")
      theirs <- WeightedCluster::wcKMedoids(d, 4, weights = x$w, initialclust = start)
      their_cost <- unname(theirs$info[["Sum of Distances"]])
      expect_lte(ours$cost, their_cost * (1 + 1e-12), label = paste(kind, init))
      # Their cost of our medoids is our cost.
      ours_as_theirs <- WeightedCluster::wcKMedoids(d, 4, weights = x$w,
                                                    initialclust = ours$id.med)
      expect_equal(unname(ours_as_theirs$info[[1]]), ours$cost, tolerance = 1e-10)
      # Their silhouette of our clustering, where every cluster weighs more than 1.
      if (all(ours$clusinfo[, "weight"] > 1)) {
        asw <- WeightedCluster::wcSilhouetteObs(d, ours$clustering, weights = x$w)
        mine <- ours$silinfo$widths[as.character(seq_len(ours$n)), "sil_width"]
        if (!is.null(names(ours$clustering))) {
          mine <- ours$silinfo$widths[names(ours$clustering), "sil_width"]
        }
        expect_equal(unname(mine), asw, tolerance = 1e-10, label = paste(kind, init, "ASW"))
      }
    }
  }
})
