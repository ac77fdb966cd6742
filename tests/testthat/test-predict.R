# predict() and fitted() of the fits.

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

test_that("predict() of a Gower fit measures new rows with the fit's ranges and levels", {
  train <- data.frame(a = c(1, 2, 3, 10, 11, 12), g = factor(c("x", "x", "y", "y", "z", "z")),
                      o = factor(c("l", "m", "h", "l", "m", "h"), levels = c("l", "m", "h"),
                                 ordered = TRUE))
  fit <- fastpam(train, 2, seed = 1, metric = "gower")
  med <- train[fit$id.med, ]
  # An unseen level of a nominal column differs from every medoid's level;
  # a number outside the fit's range is divided by the fit's range (11).
  new <- data.frame(a = c(1, 50, NA), g = c("w", "x", "y"), o = train$o[c(1, 2, 3)])
  gower <- function(i, j) {
    parts <- c(abs(new$a[i] - med$a[j]) / 11, new$g[i] != as.character(med$g[j]),
               abs(as.integer(new$o[i]) - as.integer(med$o[j])) / 2)
    mean(parts, na.rm = TRUE)
  }
  expected <- vapply(1:3, function(i) min(gower(i, 1), gower(i, 2)), 1)
  expect_equal(unname(predict(fit, new, type = "distance")), expected, tolerance = 1e-15)
  expect_gt(expected[2], 1)
  unseen <- new
  unseen$o <- factor(c("l", "m", "vh"), levels = c("l", "m", "h", "vh"), ordered = TRUE)
  expect_error(predict(fit, unseen), "Column `o` of `newdata` has levels not seen in the fit: vh.",
               fixed = TRUE, class = "tavlin_error")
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


test_that("predict() finds the fit's columns by position where their names cannot tell them apart", {
  # Two groups apart in the second column only: a column taken for another
  # shows up as a wrong cluster for half of the rows.
  set.seed(4)
  x <- data.frame(u = rnorm(40), v = rep(c(0, 100), each = 20) + rnorm(40))
  namings <- list(twice = c("a", "a"), empty = c("", "b"), missing = c(NA, "b"), none = NULL)
  fits <- list(
    "fastpam, data frame" = function(y) fastpam(y, 2, seed = 1),
    "fastpam, matrix" = function(y) fastpam(as.matrix(y), 2, seed = 1),
    "fastpam, Gower" = function(y) fastpam(y, 2, seed = 1, metric = "gower"),
    "fastclara, matrix" = function(y) fastclara(as.matrix(y), 2, samples = 1, seed = 1),
    "fastclara, Gower" = function(y) fastclara(y, 2, samples = 1, seed = 1, metric = "gower")
  )
  for (naming in names(namings)) {
    y <- x
    names(y) <- namings[[naming]]
    for (kind in names(fits)) {
      label <- paste(kind, "with names", naming)
      fit <- fits[[kind]](y)
      given <- if (grepl("matrix", kind)) as.matrix(y) else y
      expect_identical(unname(predict(fit, given)), unname(fit$clustering), label = label)
      expect_identical(predict(fit, given, type = "distance"), predict(fit, type = "distance"),
                       label = label)
      # Too few columns to take by position: the message names `newdata`.
      expect_error(predict(fit, given[, 1, drop = FALSE]),
                   "`newdata` must have the fit's 2 columns, not 1.", fixed = TRUE,
                   class = "tavlin_error", label = label)
    }
  }
  # Names that identify the variables are used, and a name twice in
  # `newdata` is refused: either column could be meant.
  y <- x
  for (fit in list(fastpam(y, 2, seed = 1), fastpam(y, 2, seed = 1, metric = "gower"),
                   fastclara(y, 2, samples = 1, seed = 1))) {
    expect_identical(predict(fit, y[, 2:1]), predict(fit, y))
    expect_error(predict(fit, cbind(y, v = 0)), "`newdata` has more than one column named v",
                 fixed = TRUE, class = "tavlin_error")
  }
  # The medoids are read as the fit read its data; a message never names an
  # argument the user did not give.
  fit <- fastpam(setNames(y, c("", "b")), 2, seed = 1, metric = "gower")
  new <- data.frame(p = "a", q = 1)
  expect_error(predict(fit, new), "Column 1 of `newdata` must be numeric, as in the fit, not character.",
               fixed = TRUE, class = "tavlin_error")
})

test_that("predict() holds a binary column of `newdata` to 0, 1 and NA, as the fit does", {
  set.seed(2)
  x <- data.frame(a = rexp(40), b = sample(0:1, 40, TRUE), s = sample(c(0, 1, NA), 40, TRUE),
                  f = factor(sample(c("0", "1"), 40, TRUE)))
  fit <- fastpam(x, 3, seed = 1, metric = "gower", type = list(asymm = c("b", "f"), symm = "s"))
  row <- x[rep(1, 3), ]
  cases <- list(
    list(column = "b", values = c(0L, 2L, 100L), type = "asymm", shown = "2, 100"),
    list(column = "b", values = c(-1, 1, 0.5), type = "asymm", shown = "-1, 0.5"),
    list(column = "s", values = c(NA, 3, 0), type = "symm", shown = "3"),
    list(column = "f", values = factor(c("0", "2", "1")), type = "asymm", shown = "2")
  )
  for (case in cases) {
    new <- row
    new[[case$column]] <- case$values
    expect_error(predict(fit, new),
                 sprintf("Column `%s` of `newdata` is binary (type \"%s\") in the fit, so it must hold 0, 1 or NA, not %s.",
                         case$column, case$type, case$shown),
                 fixed = TRUE, class = "tavlin_error")
  }
  # 0, 1 and NA are taken; the fit's own rows give the fit's distances.
  new <- row
  new$b <- c(0L, 1L, NA)
  expect_length(predict(fit, new, type = "distance"), 3L)
  expect_identical(predict(fit, x, type = "distance"), predict(fit, type = "distance"))
})
