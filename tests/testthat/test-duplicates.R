# Repeated rows fitted once (collapse =): a collapsed fit against the fit of
# every row, on a table of data kinds and starts; the distinct rows
# themselves (signed zeros, NA and NaN, Gower's coding, threads); the rule of
# "auto"; the methods of a collapsed fit; the argument's errors.

# `patterns` rows drawn with repetition into n rows, in a shuffled order.
repeated_rows <- function(patterns, n, seed) {
  set.seed(seed)
  patterns[sample(nrow(patterns), n, replace = TRUE), , drop = FALSE]
}

likert <- function(n, items, patterns, seed) {
  set.seed(seed)
  p <- matrix(as.double(sample(5, items * patterns, TRUE)), patterns)
  repeated_rows(p, n, seed + 1)
}

# The data kinds: each a function giving list(x, fastpam arguments).
duplicate_kinds <- list(
  "Likert integers" = function() list(x = likert(600, 6, 40, 1), args = list()),
  "Likert, manhattan, ties" = function() {
    set.seed(2)
    p <- matrix(as.double(sample(0:1, 4 * 12, TRUE)), 12)
    list(x = repeated_rows(p, 400, 3), args = list(metric = "manhattan"))
  },
  "NA values" = function() {
    x <- likert(500, 5, 30, 4)
    x[x == 5 & col(x) == 2] <- NA
    list(x = x, args = list())
  },
  "-0.0 and 0.0" = function() {
    x <- likert(500, 4, 25, 5) - 3  # values -2 ... 2
    flip <- x == 0 & (row(x) %% 2 == 0)
    x[flip] <- -0
    list(x = x, args = list(metric = "canberra"))
  },
  "standardised" = function() list(x = likert(500, 5, 30, 6), args = list(stand = TRUE)),
  "factors and logicals (Gower)" = function() {
    set.seed(7)
    p <- data.frame(colour = factor(sample(c("red", "green", "blue"), 30, TRUE)),
                    size = factor(sample(c("S", "M", "L"), 30, TRUE), levels = c("S", "M", "L"),
                                  ordered = TRUE),
                    kind = factor(sample(letters[1:4], 30, TRUE)),
                    fresh = sample(c(TRUE, FALSE), 30, TRUE),
                    local = sample(c(TRUE, FALSE, NA), 30, TRUE),
                    weight = sample(c(1.5, 2, 7), 30, TRUE))
    list(x = p[sample(30, 500, TRUE), ], args = list())
  }
)

fit_both <- function(kind, k, ...) {
  d <- duplicate_kinds[[kind]]()
  run <- function(collapse) {
    suppressWarnings(do.call(fastpam, c(list(d$x, k, threads = 2L, collapse = collapse, ...),
                                        d$args)))
  }
  list(x = d$x, args = d$args, collapsed = run(TRUE), full = run(FALSE))
}

expect_same_fit_as_full <- function(a, b, label) {
  expect_false(is.null(a$collapsed), label = label)
  expect_null(b$collapsed, label = label)
  # The same medoids as rows of data: the collapsed fit names the first row
  # of each medoid's repeats; the fit of every row may have taken a later
  # one (equal changes of the swap, told apart by rounding).
  group <- a$collapsed$group
  expect_identical(group[a$id.med], group[b$id.med], label = label)
  expect_identical(a$id.med, a$collapsed$first[group[a$id.med]], label = label)
  expect_identical(a$clustering, b$clustering, label = label)
  expect_equal(a$cost, b$cost, tolerance = 1e-12, label = label)
  expect_equal(a$objective, b$objective, tolerance = 1e-12, label = label)
  expect_equal(unname(as.matrix(a$medoids)), unname(as.matrix(b$medoids)), label = label)
  expect_equal(a$clusinfo, b$clusinfo, tolerance = 1e-12, label = label)
  expect_identical(a$isolation, b$isolation, label = label)
  expect_equal(a$silinfo$clus.avg.widths, b$silinfo$clus.avg.widths, tolerance = 1e-12,
               label = label)
  expect_equal(a$silinfo$avg.width, b$silinfo$avg.width, tolerance = 1e-12, label = label)
  # Every row's width and neighbour; the order of rows of equal width may
  # differ by rounding, so compared by row.
  wa <- a$silinfo$widths[order(as.integer(rownames(a$silinfo$widths))), ]
  wb <- b$silinfo$widths[order(as.integer(rownames(b$silinfo$widths))), ]
  expect_equal(wa, wb, tolerance = 1e-12, label = label)
}

test_that("a collapsed fit is the fit of every row, on every data kind, from BUILD and given medoids", {
  for (kind in names(duplicate_kinds)) {
    for (k in c(2L, 4L)) {
      both <- fit_both(kind, k, init = "BUILD")
      expect_same_fit_as_full(both$collapsed, both$full, paste(kind, k, "BUILD"))
      # From given medoids: the first rows of the last k distinct rows.
      firsts <- which(!duplicated(both$x))
      given <- fit_both(kind, k, medoids = rev(utils::tail(firsts, k)))
      expect_same_fit_as_full(given$collapsed, given$full, paste(kind, k, "given"))
    }
  }
})

test_that("a collapsed LAB fit reports the cost and clustering of its medoids over every row", {
  both <- fit_both("Likert integers", 5L, init = "LAB", seed = 11)
  a <- both$collapsed
  # LAB draws its sample from the distinct rows, so its medoids may differ
  # from those of the fit of every row; the fit is consistent on all rows.
  d <- as.matrix(dist(both$x))
  to_medoids <- d[, a$id.med]
  expect_equal(a$cost, sum(apply(to_medoids, 1L, min)), tolerance = 1e-12)
  expect_true(all(to_medoids[cbind(seq_len(nrow(d)), a$clustering)] ==
                    apply(to_medoids, 1L, min)))
  expect_identical(length(a$clustering), nrow(both$x))
  # The medoids are rows of the data, each the first of its repeats.
  expect_identical(a$id.med, match(a$id.med, a$collapsed$first[a$collapsed$group]))
  expect_identical(unname(a$medoids), unname(both$x[a$id.med, ]))
})

test_that("rows are the same when their values are, 0.0 as -0.0 and NA as NaN", {
  x <- cbind(c(0, 1, -0, 1, 0, 2), c(NA, 2, NaN, 2, NA, 2), c(3, 4, 3, 5, 3, 4))
  d <- tavlin:::native_distinct(x, 1L, NULL)
  expect_identical(d$group, c(1L, 2L, 1L, 3L, 1L, 4L))
  expect_identical(d$first, c(1L, 2L, 4L, 6L))
  expect_identical(d$counts, c(3L, 1L, 1L, 1L))
  # The same groups on one and on two threads, with enough rows for both.
  big <- likert(60000, 4, 300, 8)
  big[sample(length(big), 5000)] <- NA
  expect_identical(tavlin:::native_distinct(big, 2L, NULL), tavlin:::native_distinct(big, 1L, NULL))
  # Gower: the coded values decide, so a factor column and its character
  # twin give the same groups.
  df <- data.frame(a = factor(c("u", "v", "u", "w")), b = c(TRUE, NA, TRUE, NA))
  m <- suppressWarnings(tavlin:::gower_metric(df))
  g <- tavlin:::distinct_rows(tavlin:::metric_rows(m, NULL), 2L, NULL)
  expect_identical(g$group, c(1L, 2L, 1L, 3L))
})

test_that("collapse = \"auto\" collapses large data with many repeated rows only", {
  x <- likert(3000, 5, 100, 9)
  auto <- fastpam(x, 3, init = "BUILD", threads = 2L)
  expect_false(is.null(auto$collapsed))
  expect_identical(length(auto$collapsed$first), nrow(unique(x)))
  # Few repeats, small data, or pam's own arithmetic: every row.
  expect_null(fastpam(x[1:1500, ], 3, init = "BUILD", threads = 2L)$collapsed)
  expect_null(fastpam(rbind(x[1:50, ], matrix(runif(2500 * 5), 2500)), 3, init = "BUILD",
                      threads = 2L)$collapsed)
  expect_null(fastpam(x, 3, init = "BUILD", swap = "pam", threads = 2L)$collapsed)
  expect_null(fastpam(x, 3, init = "BUILD", collapse = FALSE, threads = 2L)$collapsed)
})

test_that("the methods of a collapsed fit answer for every row", {
  both <- fit_both("Likert integers", 3L, init = "BUILD", keep.diss = FALSE)
  a <- both$collapsed
  b <- both$full
  expect_null(a$diss)
  group <- a$collapsed$group
  expect_identical(fitted(a), fitted(b))
  expect_identical(group[fitted(a, "medoids")], group[fitted(b, "medoids")])
  expect_identical(predict(a, both$x[1:50, ]), predict(b, both$x[1:50, ]))
  expect_identical(predict(a, type = "distance"), predict(b, type = "distance"))
  sa <- summary(a)
  sb <- summary(b)
  stats <- c("size", "max_diss", "av_diss", "diameter", "separation", "avg_width")
  expect_equal(sa$clusinfo[stats], sb$clusinfo[stats], tolerance = 1e-12)
  expect_equal(sa$widths, sb$widths, tolerance = 1e-12)
  expect_equal(sa$avg_width, sb$avg_width, tolerance = 1e-12)
  # The silhouette of the fit (its silinfo) and the one computed again from
  # its data without it: the same rows.
  a_again <- a
  a_again$silinfo <- NULL
  expect_equal(tavlin:::silhouette.fastpam(a_again)[, 3], a$silinfo$widths[, 3],
               tolerance = 1e-12)
  # Kept dissimilarities are those of every row.
  kept <- fastpam(both$x, 3, init = "BUILD", keep.diss = TRUE, collapse = TRUE, threads = 2L)
  expect_equal(as.vector(kept$diss), as.vector(dist(both$x)))
  expect_identical(attr(kept$diss, "Size"), nrow(both$x))
})

test_that("collapse is checked", {
  x <- likert(100, 3, 5, 10)
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1, NULL)) {
    expect_error(fastpam(x, 2, collapse = bad), "`collapse` must be TRUE, FALSE or \"auto\"",
                 class = "tavlin_error")
  }
  m <- nrow(unique(x))
  expect_error(fastpam(x, m, collapse = TRUE), sprintf("`k` must be below the %d distinct rows", m),
               class = "tavlin_error")
  twins <- which(duplicated(x) | duplicated(x, fromLast = TRUE))
  same <- twins[x[twins, 1] == x[twins[1], 1] & x[twins, 2] == x[twins[1], 2] &
                  x[twins, 3] == x[twins[1], 3]][1:2]
  expect_error(fastpam(x, 2, medoids = same, collapse = TRUE),
               "`medoids` .* are the same row of data", class = "tavlin_error")
  # Without collapsing they may be given.
  expect_s3_class(fastpam(x, 2, medoids = same, collapse = FALSE), "fastpam")
})

test_that("fastclara() fits the distinct rows of its samples and measures the distinct rows", {
  kinds <- c("Likert integers", "factors and logicals (Gower)", "NA values")
  for (kind in kinds) {
    d <- duplicate_kinds[[kind]]()
    run <- function(collapse) {
      suppressWarnings(do.call(fastclara, c(list(d$x, 3L, samples = 3L, sampsize = 200L,
                                                 init = "BUILD", seed = 4L, threads = 2L,
                                                 collapse = collapse), d$args)))
    }
    a <- run(TRUE)
    b <- run(FALSE)
    expect_false(is.null(a$collapsed), label = kind)
    expect_null(b$collapsed, label = kind)
    # The same samples; from BUILD the same medoids as rows of data.
    expect_identical(a$sample, b$sample, label = kind)
    group <- a$collapsed$group
    expect_identical(group[a$i.med], group[b$i.med], label = kind)
    expect_true(all(a$i.med %in% a$sample), label = kind)
    expect_identical(a$clustering, b$clustering, label = kind)
    expect_equal(a$cost, b$cost, tolerance = 1e-12, label = kind)
    expect_equal(a$sample_costs, b$sample_costs, tolerance = 1e-12, label = kind)
    expect_equal(a$clusinfo, b$clusinfo, tolerance = 1e-12, label = kind)
    expect_equal(a$silinfo$avg.width, b$silinfo$avg.width, tolerance = 1e-12, label = kind)
  }
  x <- likert(300, 3, 5, 12)
  expect_error(fastclara(x, 2, collapse = "no"), "`collapse` must be TRUE, FALSE or \"auto\"",
               class = "tavlin_error")
  # "auto" collapses at 2000 rows and more, with at most half distinct.
  expect_false(is.null(fastclara(likert(3000, 5, 100, 13), 3, seed = 1L, threads = 2L)$collapsed))
  expect_null(fastclara(x, 2, seed = 1L, threads = 2L)$collapsed)
})

test_that("the distinct rows are those WeightedCluster::wcAggregateCases() finds", {
  skip_if_not_installed("WeightedCluster")
  x <- likert(2000, 4, 60, 14)
  df <- duplicate_kinds[["factors and logicals (Gower)"]]()$x
  for (data in list(x, df)) {
    agg <- suppressMessages(WeightedCluster::wcAggregateCases(data))
    fit <- suppressWarnings(fastpam(data, 3, init = "BUILD", collapse = TRUE, threads = 2L))
    rec <- fit$collapsed
    expect_identical(sort(as.integer(agg$aggIndex)), rec$first)
    # The same groups, and each with the same count as its weight.
    expect_identical(match(agg$disaggIndex, unique(agg$disaggIndex)), rec$group)
    expect_equal(as.vector(agg$aggWeights)[order(agg$aggIndex)], as.double(rec$counts))
  }
})

test_that("rows without a dissimilarity are named as rows of the data", {
  x <- rbind(matrix(c(1, 2), 30, 2, byrow = TRUE), c(NA, 5), c(7, NA), c(NA, 5))
  expect_error(fastpam(x, 2, collapse = TRUE), "^Rows 31 and 32 of `x`", class = "tavlin_error")
  expect_error(fastpam(x, 2, collapse = FALSE), "^Rows 31 and 32 of `x`", class = "tavlin_error")
  g <- data.frame(a = factor(c(rep("u", 30), NA, "v", NA)), b = c(rep(1, 30), 2, NA, 2))
  expect_error(suppressWarnings(fastpam(g, 2, collapse = TRUE)), "^Rows 31 and 32 of `x`",
               class = "tavlin_error")
})
