# The dissimilarities of data input: stats::dist()'s values to the bit, its
# rules for missing values, pam's standardisation, and what is refused.

# n x p with columns whose scales differ by up to 1e16; `na` and `zeros`
# are shares of the values made missing or 0 (never in the last column, so
# that every pair keeps a variable), and `tiny` adds subnormals.
mixed_scales <- function(n, p, seed, na = 0, zeros = 0, tiny = FALSE) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n) * rep(10^seq(-8, 8, length.out = p), each = n)
  x[, 1] <- round(x[, 1] * 1e8)  # integers: ties of |x| and |y|
  inner <- seq_len(n * (p - 1))
  if (zeros > 0) x[sample(inner, zeros * length(inner))] <- 0
  if (tiny) x[sample(inner, n)] <- sample(c(1e-310, -3e-315, 5e-324, 2e-308), n, TRUE)
  if (na > 0) x[sample(inner, na * length(inner))] <- NA
  x
}

without_call <- function(d) {
  attr(d, "call") <- NULL
  d
}

test_that("every metric gives the values of stats::dist() to the bit, with and without NA", {
  kinds <- list(plain = list(), missing = list(na = 0.25),
                zeros = list(zeros = 0.3, tiny = TRUE),
                everything = list(na = 0.2, zeros = 0.3, tiny = TRUE))
  metrics <- list(list("euclidean"), list("maximum"), list("manhattan"), list("canberra"),
                  list("binary"), list("minkowski", 3), list("minkowski", 0.5),
                  list("minkowski", 1.5))
  seed <- 0
  for (m in metrics) {
    for (kind in names(kinds)) {
      seed <- seed + 1
      x <- do.call(mixed_scales, c(list(n = 300, p = 6, seed = seed), kinds[[kind]]))
      p <- if (length(m) > 1) m[[2]] else 2
      ref <- without_call(dist(x, m[[1]], p = p))
      for (threads in 1:2) {
        expect_identical(tavlin:::native_dist(x, m[[1]], p, threads, NULL), ref,
                         label = sprintf("%s (p = %g), %s, %d threads", m[[1]], p, kind, threads))
      }
    }
  }
  # Through fastpam(): the kept dissimilarities, labelled by the rows.
  x <- mixed_scales(30, 5, 99, na = 0.2)
  rownames(x) <- paste0("r", 1:30)
  fit <- fastpam(x, 3, metric = "minkowski", p = 3, keep.diss = TRUE, seed = 1)
  expect_identical(fit$diss, without_call(dist(x, "minkowski", p = 3)))
})

test_that("missing values follow dist()'s rules and leave the clustering of dist()'s values", {
  x <- mixed_scales(60, 4, 5, na = 0.3)
  expect_identical(fastpam(x, 4, init = "BUILD")$id.med,
                   fastpam(dist(x), 4, init = "BUILD")$id.med)
  # A row with a single variable: every sum is scaled up by 4 / 1.
  x[7, 1:3] <- NA
  d <- as.matrix(fastpam(x, 2, keep.diss = TRUE, seed = 1)$diss)
  expect_identical(d[7, 9], sqrt((x[7, 4] - x[9, 4])^2 / (1 / 4)))
})

test_that("two rows without a common variable are named: the first such pair of dist()", {
  x <- rbind(1:3, c(2, NA, NA), 4:6, 7:9, c(NA, 5, 5), c(NA, NA, 6))
  # dist() gives NA for rows 2 and 5, and 2 and 6: 2 and 5 come first.
  ref <- dist(x)
  first <- which(is.na(as.matrix(ref)) & lower.tri(diag(6)), arr.ind = TRUE)[1, ]
  expect_identical(unname(sort(first)), c(2L, 5L))
  for (threads in 1:2) {
    expect_error(fastpam(x, 2, threads = threads),
                 "Rows 2 and 5 of `x` have no variable observed in both, so their euclidean distance is undefined.",
                 fixed = TRUE, class = "tavlin_error")
  }
  zeros <- rbind(c(0, 0), c(1, 2), c(0, 0))
  expect_error(fastpam(zeros, 2, metric = "canberra"),
               "Rows 1 and 3 of `x` have no variable observed in both that is non-zero in either",
               fixed = TRUE, class = "tavlin_error")
  expect_error(fastpam(rbind(NA, 1:2, 3:4), 2, metric = "binary"),
               "Rows 1 and 2 of `x` have no variable observed in both, so their binary distance",
               fixed = TRUE, class = "tavlin_error")
})

test_that("stand standardises as cluster::pam(stand = TRUE), constant columns included", {
  skip_if_not_installed("cluster")
  x <- cbind(a = c(iris[1:40, 1], iris[51:70, 1]), const = 0.1, b = 1e6 * c(iris[1:40, 3], iris[51:70, 3]),
             c = c(iris[1:40, 4], iris[51:70, 4]))
  with_na <- x
  with_na[c(3, 17, 44), "a"] <- NA
  with_na[c(5, 50), "c"] <- NA
  for (data in list(x, with_na)) {
    ref <- cluster::pam(data, 3, stand = TRUE, keep.diss = TRUE, keep.data = TRUE)
    # The standardised values themselves, NA for the constant column.
    expect_identical(c(tavlin:::standardize(data)$data), c(ref$data))
    fit <- fastpam(data, 3, init = "BUILD", stand = TRUE, keep.diss = TRUE)
    expect_identical(unname(fit$scaling$center), unname(attr(ref$data, "scaled:center")))
    expect_identical(unname(fit$scaling$scale), unname(attr(ref$data, "scaled:scale")))
    expect_setequal(fit$id.med, ref$id.med)
    expect_identical(unname(ref$clustering[fit$id.med][fit$clustering]), unname(ref$clustering))
    expect_equal(fit$objective[["swap"]], unname(ref$objective["swap"]), tolerance = 1e-12)
    expect_equal(c(fit$diss), c(ref$diss), tolerance = 1e-12)
    expect_true(fit$stand)
    expect_identical(fit$scaling$scale[["const"]], 0)
  }
  expect_null(fastpam(x, 2, seed = 1)$scaling)
  expect_error(fastpam(dist(x), 2, stand = TRUE), "`stand` only applies to data input",
               fixed = TRUE, class = "tavlin_error")
  expect_error(fastpam(x, 2, stand = NA), "`stand` must be TRUE or FALSE, not NA.", fixed = TRUE)
  # Every column constant: no variable left for any pair.
  expect_error(fastpam(matrix(1, 4, 2), 2, stand = TRUE), "Rows 1 and 2 of `x` have no variable",
               fixed = TRUE, class = "tavlin_error")
})

test_that("non-numeric data under a numeric metric are refused with a pointer to Gower, which works", {
  skip_if_not_installed("cluster")
  hint <- "metric = \"gower\""
  for (bad in list(iris[1:20, ], data.frame(a = 1:3, b = c(TRUE, FALSE, NA)))) {
    err <- expect_error(fastpam(bad, 2, metric = "manhattan"), class = "tavlin_error")
    expect_match(conditionMessage(err), hint, fixed = TRUE)
  }
  err <- expect_error(fastpam(matrix(letters[1:6], 3), 2), class = "tavlin_error")
  expect_match(conditionMessage(err), hint, fixed = TRUE)
  gower <- cluster::daisy(iris[c(1:10, 51:60, 101:110), ], metric = "gower")
  expect_setequal(fastpam(gower, 3, init = "BUILD")$id.med, cluster::pam(gower, 3)$id.med)
  inf <- matrix(c(1, 2, Inf, 4), 2)
  expect_error(fastpam(inf, 2), "`x` must hold finite values; some are infinite.", fixed = TRUE,
               class = "tavlin_error")
})

test_that("an interrupt stops the distances and the statistics and leaves the session working", {
  # The child signals itself about a second into a loop of long passes: the
  # distances of data, then the statistics of a data fit without them.
  out <- run_child_script(c(
    "library(tavlin)",
    "set.seed(1)",
    "x <- matrix(runif(30000), ncol = 6)",
    "fit <- fastpam(x, 5, seed = 1, keep.diss = FALSE, threads = 2)",
    "run <- function(what) {",
    "  system(sprintf('(sleep 1; kill -INT %d) >/dev/null 2>&1', Sys.getpid()), wait = FALSE)",
    "  tryCatch({",
    "    for (i in 1:200) if (what == 'dist') tavlin:::native_dist(x, 'canberra', 2, 2L, NULL)",
    "                     else summary(fit, threads = 2)",
    "    'finished'",
    "  }, interrupt = function(e) 'interrupted')",
    "}",
    "cat('dist:', run('dist'), '\\n')",
    "cat('statistics:', run('statistics'), '\\n')",
    "small <- x[1:50, ]",
    "cat('after:', identical(c(tavlin:::native_dist(small, 'canberra', 2, 2L, NULL)),",
    "                        c(dist(small, 'canberra'))), '\\n')"
  ))
  expect_identical(grep("^(dist|statistics|after):", out, value = TRUE),
                   c("dist: interrupted ", "statistics: interrupted ", "after: TRUE "),
                   label = paste(out, collapse = "\n"))
})

test_that("dissimilarities beyond memory are an error naming n and the size", {
  # 8e6 objects need n(n-1)/2 doubles, 256 TB, past any address space. The
  # doubles asked for where the memory available is not known (else
  # store = "double" is refused before, see test-store.R, and store =
  # "auto" computes them as needed).
  withr::local_options(tavlin.memory = NA)
  expect_error(fastpam(matrix(0, 8e6, 1), 2, store = "double", collapse = FALSE),
               "cannot allocate the dissimilarities of n = 8000000 objects (n(n-1)/2 doubles, 238418.5 GB): not enough memory.",
               fixed = TRUE, class = "tavlin_error")
})

test_that("no native pass takes an empty set of medoids", {
  x <- matrix(as.double(1:10), 5)
  none <- x[0, , drop = FALSE]
  expect_error(tavlin:::native_nearest(none, x, "euclidean", NULL, 1L),
               "`centres` must have at least one row (the medoids).", fixed = TRUE,
               class = "tavlin_error")
  expect_error(tavlin:::native_nearest_total(none, x, "euclidean", NULL, 1L),
               "`centres` must have at least one row (the medoids).", fixed = TRUE,
               class = "tavlin_error")
  expect_error(tavlin:::native_statistics(list(diss = dist(x)), rep(1L, 5), integer(), 1L),
               "`medoids` must hold at least one medoid.", fixed = TRUE, class = "tavlin_error")
  expect_error(tavlin:::native_statistics(list(data = x, metric = "euclidean"), rep(1L, 5),
                                          integer(), 1L),
               "`medoids` must hold at least one medoid.", fixed = TRUE, class = "tavlin_error")
})
