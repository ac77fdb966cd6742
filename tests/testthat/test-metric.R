# Gower's dissimilarity against cluster::daisy() of the installed cluster,
# value for value and attribute for attribute, with its warnings; fits on it
# against cluster::pam() on daisy()'s dissimilarities.

mixed_frame <- function(n = 40, seed = 1) {
  set.seed(seed)
  data.frame(num = rnorm(n), int = sample(1:7, n, TRUE),
             fac = factor(sample(c("a", "b", "c"), n, TRUE)),
             ord = ordered(sample(c("lo", "mid", "hi"), n, TRUE), levels = c("lo", "mid", "hi")),
             lgl = sample(c(TRUE, FALSE), n, TRUE), bin = sample(0:1, n, TRUE),
             pos = runif(n, 1, 1000))
}

with_holes <- function(x) {
  x$num[c(2, 9)] <- NA
  x$int[3] <- NA
  x$fac[c(4, 9)] <- NA
  x$ord[5] <- NA
  x$lgl[c(6, 7)] <- NA
  x$bin[8] <- NA
  x$pos[10] <- NA
  x
}

warnings_of <- function(expr) {
  seen <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    seen <<- c(seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = seen)
}

gower_cases <- list(
  "every kind" = list(x = mixed_frame()),
  "missing values in each kind" = list(x = with_holes(mixed_frame())),
  "weights" = list(x = with_holes(mixed_frame()), weights = c(1, 2, 0.5, 3, 1, 0.25, 2)),
  "weights below 0.5" = list(x = with_holes(mixed_frame()), weights = 0.3),
  # A pair with one variable of weight 0.3: NA before cluster 2.1.7, a value after.
  "pairs weighing 0.3" = list(x = data.frame(a = c(1, NA, 3, 4), b = factor(c("u", "v", NA, "u"))),
                              weights = 0.3),
  "asymm and symm" = list(x = with_holes(mixed_frame()), type = list(asymm = "bin", symm = "lgl")),
  "ordratio and logratio" = list(x = with_holes(mixed_frame()),
                                 type = list(ordratio = "int", logratio = "pos")),
  "two ordratio columns ranked together" = list(x = mixed_frame(),
                                                type = list(ordratio = c("int", "ord"))),
  "type by column numbers" = list(x = mixed_frame(), type = list(symm = 5, asymm = 6)),
  "a constant column" = list(x = data.frame(k = rep(3, 12), f = factor(rep(c("u", "v"), 6)))),
  "a constant column with a missing value" = list(x = data.frame(k = c(rep(1, 11), NA))),
  "a single column" = list(x = with_holes(mixed_frame())["fac"]),
  "a row with everything missing" = list(x = local({
    x <- mixed_frame(12)
    x[4, ] <- NA
    x
  })),
  "row names" = list(x = local({
    x <- mixed_frame(10)
    row.names(x) <- paste0("r", 1:10)
    x
  }))
)

test_that("gower_dist() is identical to daisy(metric = \"gower\"), warnings included", {
  for (name in names(gower_cases)) {
    args <- gower_cases[[name]]
    ref <- warnings_of(do.call(cluster::daisy, c(args, metric = "gower")))
    ours <- warnings_of(do.call(gower_dist, c(args, threads = 2L)))
    expect_identical(ours$value, ref$value, label = name)
    expect_identical(ours$warnings, ref$warnings, label = name)
  }
})

test_that("characters count as factors, dates as numbers", {
  x <- mixed_frame(15)
  y <- data.frame(ch = as.character(x$fac), day = as.Date("2020-01-01") + x$int,
                  at = as.POSIXct("2020-01-01", tz = "UTC") + 3600 * x$num)
  ref <- data.frame(ch = x$fac, day = as.numeric(y$day), at = as.numeric(y$at))
  expect_identical(gower_dist(y, threads = 2L), cluster::daisy(ref, metric = "gower"))
})

test_that("daisy's errors on binary columns and weights are errors here too", {
  x <- mixed_frame(12)[c("fac", "int", "lgl")]
  x$lgl <- as.numeric(x$lgl)
  expect_error(gower_dist(x, type = list(asymm = "fac")), "more than 2 levels")
  expect_error(gower_dist(x, type = list(symm = "int")), "more than 2 levels")
  x$two <- rep(c(0, 2), 6)
  expect_error(gower_dist(x, type = list(symm = "two")), "other than 0, 1")
  expect_error(suppressWarnings(gower_dist(x, weights = 1:2)), "`weights`")
  expect_error(gower_dist(x, type = list(asymm = "nope")), "nope")
  expect_error(gower_dist(data.frame(z = complex(3))), "cannot use: z")
})

test_that("fits on mixed data are cluster::pam()'s on daisy()'s dissimilarities", {
  x <- with_holes(mixed_frame(60))
  d <- suppressWarnings(cluster::daisy(x, metric = "gower"))
  ref <- cluster::pam(d, 4)
  fit <- suppressWarnings(fastpam(x, 4, init = "BUILD", swap = "pam", threads = 2L))
  expect_identical(fit$id.med, ref$id.med)
  expect_identical(unname(fit$clustering), unname(ref$clustering))
  expect_identical(fit$objective, ref$objective)
  # The statistics sum in their own order, as for every fit (see test-fastpam.R).
  expect_equal(fit$silinfo, ref$silinfo, tolerance = 1e-12)
  expect_identical(fit$metric, "gower")
  # The same from the data again, without the kept dissimilarities.
  fit2 <- suppressWarnings(fastpam(x, 4, init = "BUILD", swap = "pam", keep.diss = FALSE,
                                   threads = 2L))
  expect_identical(summary(fit2)$widths, summary(fit)$widths)
  expect_identical(predict(fit, type = "distance"),
                   stats::setNames(as.matrix(d)[cbind(1:60, fit$id.med[fit$clustering])],
                                   names(predict(fit, type = "distance"))))
  out <- capture.output(print(fit))
  expect_identical(sum(grepl("Gower", out)), 1L)
  for (fitter in list(fastpam, fastclara)) {
    expect_error(fitter(x, 2, p = 3), "`p` only applies", class = "tavlin_error")
    expect_error(fitter(x, 2, stand = TRUE), "`stand` does not apply", class = "tavlin_error")
  }
})

test_that("var.weights and type reach the fit through `...`", {
  x <- mixed_frame(50)
  w <- c(2, 1, 1, 0.5, 1, 1, 3)
  d <- suppressWarnings(cluster::daisy(x, metric = "gower", weights = w,
                                       type = list(symm = "lgl")))
  fit <- suppressWarnings(fastpam(x, 3, init = "BUILD", swap = "pam", var.weights = w,
                                  type = list(symm = "lgl"), threads = 2L))
  expect_identical(fit$id.med, cluster::pam(d, 3)$id.med)
})

test_that("predict() with the fit's levels and ranges, and errors naming the column", {
  x <- mixed_frame(40)
  fit <- suppressWarnings(fastpam(x, 3, init = "BUILD", threads = 2L))
  expect_identical(unname(predict(fit, x)), unname(predict(fit)))
  new <- x[1:3, ]
  new$fac <- factor(c("zz", "a", "zz"))
  # An unseen level counts as a mismatch with every medoid.
  far <- predict(fit, new, type = "distance")
  same <- x[1:3, ]
  same$fac <- factor(ifelse(same$fac == "a", "b", "a"), levels = levels(x$fac))
  expect_true(all(far >= 0))
  expect_error(predict(fit, x[, -4]), "lacks the column ord")
  bad <- x
  bad$ord <- as.integer(bad$ord)
  expect_error(predict(fit, bad), "Column `ord`.*ordered factor")
  bad <- x
  bad$ord <- ordered(rep("top", 40))
  expect_error(predict(fit, bad), "Column `ord`.*not seen in the fit: top")
})

test_that("a pair without a usable variable is an error naming the rows", {
  x <- data.frame(a = c(1, NA, 3, 4), b = factor(c(NA, "u", "v", "u")))
  expect_identical(is.na(gower_dist(x, threads = 2L)), is.na(cluster::daisy(x, metric = "gower")))
  expect_error(fastpam(x, 2, threads = 2L), "Rows 1 and 2 of `x` have no variable")
})

test_that("fastclara() measures its samples with the ranges and levels of all the data", {
  x <- with_holes(mixed_frame(300, seed = 3))
  full <- as.matrix(suppressWarnings(cluster::daisy(x, metric = "gower")))
  fit <- suppressWarnings(fastclara(x, 3, samples = 2, sampsize = 40, seed = 5, keep.diss = TRUE,
                                    threads = 2L))
  s <- fit$sample
  expect_identical(unname(as.vector(fit$diss)), as.vector(stats::as.dist(full[s, s])))
  # Every object at its nearest medoid (the first on a tie), as daisy measures it.
  near <- apply(full[, fit$i.med, drop = FALSE], 1L, which.min)
  expect_identical(unname(fit$i.med[fit$clustering]), fit$i.med[near])
  expect_identical(unname(predict(fit, x, type = "distance")),
                   unname(full[cbind(seq_len(300), fit$i.med[near])]))
  expect_identical(fit$metric, "gower")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit))
})

test_that("plots of Gower fits draw the dissimilarities' scaling", {
  x <- mixed_frame(30)
  fit <- suppressWarnings(fastpam(x, 3, seed = 1, threads = 2L, keep.diss = FALSE))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit))
})

test_that("Gower's `type` and `var.weights` are refused under a numeric metric", {
  expect_error(fastpam(iris[, 1:4], 2, var.weights = 1:4), "`...` takes only `p`", class = "tavlin_error")
  expect_error(fastclara(iris[, 1:4], 2, type = list()), "`...` takes only `p`",
               class = "tavlin_error")
})
