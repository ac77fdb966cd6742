# fastpam(): input forms, argument checks, seeds and starts.

# 20 iris flowers from the three species: small, with a clear structure and a
# few near-ties that make LAB starts differ.
flowers <- as.matrix(iris[c(1:7, 51:57, 101:106), 1:4])
rownames(flowers) <- paste0("f", seq_len(nrow(flowers)))
flowers_d <- dist(flowers)

same_fit <- function(a, b) {
  expect_identical(a$clustering, b$clustering)
  expect_identical(a$medoids, b$medoids)
  expect_identical(a$cost, b$cost)
}

test_that("every input form gives the clustering of the equivalent dist", {
  for (init in c("LAB", "BUILD")) {
    ref <- fastpam(flowers_d, 3, init = init, seed = 5)
    same_fit(fastpam(flowers, 3, init = init, seed = 5), ref)
    same_fit(fastpam(as.data.frame(flowers), 3, init = init, seed = 5), ref)
    same_fit(fastpam(as.matrix(flowers_d), 3, init = init, seed = 5, diss = TRUE), ref)
    same_fit(fastpam(as.data.frame(as.matrix(flowers_d)), 3, init = init, seed = 5, diss = TRUE),
             ref)
  }
  # Other metrics go through stats::dist() with the same arguments.
  same_fit(fastpam(flowers, 3, seed = 2, metric = "manhattan"),
           fastpam(dist(flowers, "manhattan"), 3, seed = 2))
  same_fit(fastpam(flowers, 3, seed = 2, metric = "minkowski", p = 3),
           fastpam(dist(flowers, "minkowski", p = 3), 3, seed = 2))
  # A numeric vector is one variable.
  v <- c(a = 0, b = 1, c = 2, d = 10, e = 11, f = 30)
  same_fit(fastpam(v, 3, init = "BUILD"), fastpam(dist(v), 3, init = "BUILD"))
})

test_that("daisy output is taken as a dist", {
  skip_if_not_installed("cluster")
  dz <- cluster::daisy(iris[1:30, ])  # Gower, with the factor Species
  plain <- structure(as.vector(dz), Size = 30L, class = "dist")
  same_fit(fastpam(dz, 3, seed = 9), fastpam(plain, 3, seed = 9))
})

test_that("the result holds what it should, labelled by the objects", {
  fit <- fastpam(flowers, 3, seed = 1)
  expect_s3_class(fit, "fastpam")
  expect_true(all(c("medoids", "id.med", "clustering", "cost", "objective", "k", "n", "init",
                    "seed", "call", "medoid_data") %in% names(fit)))
  expect_type(fit$clustering, "integer")
  expect_named(fit$clustering, rownames(flowers))
  expect_identical(fit$id.med, unname(fit$medoids))
  expect_named(fit$medoids, rownames(flowers)[fit$id.med])
  # Medoids are 1-based row numbers, each in its own cluster, in cluster order.
  expect_identical(unname(fit$clustering[fit$id.med]), 1:3)
  expect_equal(fit$objective, fit$cost / 20)
  expect_identical(fit$medoid_data, flowers[fit$id.med, ])
  expect_identical(c(fit$k, fit$n), c(3L, 20L))
  # The cost is the total distance to the medoids.
  m <- as.matrix(flowers_d)
  expect_equal(fit$cost, sum(m[cbind(seq_len(20), fit$id.med[fit$clustering])]))

  # Labels from a dist, and row numbers where there are none.
  expect_named(fastpam(flowers_d, 2, seed = 1)$clustering, rownames(flowers))
  expect_named(fastpam(unname(flowers), 2, seed = 1)$clustering, as.character(1:20))
  expect_null(fastpam(flowers_d, 2, seed = 1)$medoid_data)
})

test_that("BUILD gives cluster::pam's medoids and objective", {
  skip_if_not_installed("cluster")
  d <- dist(iris[, 1:4])
  fit <- fastpam(d, 3, init = "BUILD")
  ref <- cluster::pam(d, 3)
  expect_setequal(fit$id.med, ref$id.med)
  expect_equal(fit$objective, unname(ref$objective["swap"]), tolerance = 1e-12)
  # The same partition, whatever the numbering.
  expect_identical(unname(fit$clustering), match(ref$clustering, ref$clustering[fit$id.med]))
})

test_that("the edge values of k work", {
  all_own <- fastpam(flowers_d, 20, init = "BUILD")
  expect_identical(all_own$cost, 0)
  expect_setequal(all_own$id.med, 1:20)
  one <- fastpam(flowers_d, 1, seed = 3)
  expect_true(all(one$clustering == 1L))
  expect_equal(one$cost, min(colSums(as.matrix(flowers_d))))
})

test_that("set.seed() makes a call reproducible, and the stored seed repeats it", {
  set.seed(7)
  a <- fastpam(flowers, 3)
  set.seed(7)
  b <- fastpam(flowers, 3)
  expect_identical(a$seed, b$seed)
  same_fit(a, b)
  same_fit(fastpam(flowers, 3, seed = a$seed), a)
  expect_type(a$seed, "integer")

  # An explicit seed neither uses nor changes R's random numbers.
  set.seed(1)
  fastpam(flowers, 3, seed = 11)
  after <- runif(1)
  set.seed(1)
  expect_identical(runif(1), after)
  # Nor does BUILD, which stores no seed.
  set.seed(1)
  build <- fastpam(flowers, 3, init = "BUILD")
  expect_identical(runif(1), after)
  expect_identical(build$seed, NA_integer_)
})

test_that("nstart keeps the cheapest start, never worse than the first seed alone", {
  x <- iris[, 1:4]
  for (seed in c(1L, 4L, 12L, -3L)) {
    single <- fastpam(x, 3, seed = seed)
    multi <- fastpam(x, 3, seed = seed, nstart = 6)
    expect_lte(multi$cost, single$cost)
    expect_identical(multi$starts$seed, seed + 0:5)
    expect_identical(multi$starts$cost[1], single$cost)
    # The kept start is the first of the cheapest, and its seed repeats it.
    expect_identical(multi$seed, multi$starts$seed[which.min(multi$starts$cost)])
    same_fit(fastpam(x, 3, seed = multi$seed), multi)
  }
  # Seeds wrap around within the integers.
  top <- .Machine$integer.max
  expect_identical(fastpam(flowers, 2, seed = top, nstart = 3)$starts$seed,
                   c(top, -top, -top + 1L))
  # With seed = NULL, R's generator draws the first seed only.
  set.seed(3)
  drawn <- fastpam(flowers, 3)$seed
  set.seed(3)
  expect_identical(fastpam(flowers, 3, nstart = 4)$starts$seed, drawn + 0:3)
})

test_that("maxiter limits the swaps; 0 and Inf mean no limit", {
  x <- iris[, 1:4]
  free <- fastpam(x, 4, seed = 2)
  same_fit(fastpam(x, 4, seed = 2, maxiter = Inf), free)
  expect_gte(fastpam(x, 4, seed = 2, maxiter = 1)$cost, free$cost)
})

# ---- argument checks ----------------------------------------------------------

# Bad values and how the messages show them.
bad <- list(
  empty = list(numeric(), "an empty double vector"),
  pair = list(c(1, 2), "a double vector of length 2"),
  na = list(NA, "NA"),
  nan = list(NaN, "NaN"),
  inf = list(Inf, "Inf"),
  fraction = list(1.9, "1.9"),
  zero = list(0, "0"),
  negative = list(-1, "-1"),
  string = list("1", "\"1\""),
  logical = list(TRUE, "TRUE"),
  null = list(NULL, "NULL"),
  above_n = list(21, "21"),
  huge = list(3e9, "3e+09")
)

expect_bad <- function(arg, cases, message, ...) {
  for (case in bad[cases]) {
    args <- list(x = flowers_d, k = 3, ...)
    args[arg] <- list(case[[1]])
    expect_error(do.call(fastpam, args), sprintf(message, case[[2]]), fixed = TRUE,
                 class = "tavlin_error")
  }
}

test_that("each number argument names itself and what it expects", {
  expect_bad("k", c("empty", "pair", "na", "nan", "inf", "fraction", "zero", "negative",
                    "string", "logical", "null", "above_n"),
             "`k` must be a whole number between 1 and 20, not %s.")
  expect_bad("maxiter", c("empty", "pair", "na", "nan", "fraction", "negative", "string",
                          "logical", "null", "huge"),
             "`maxiter` must be a whole number between 0 and 2147483647, not %s.")
  expect_bad("fasttol", c("empty", "pair", "na", "nan", "inf", "string", "logical", "null"),
             "`fasttol` must be a finite number, not %s.")
  expect_bad("seed", c("empty", "pair", "na", "nan", "inf", "fraction", "string", "logical",
                       "huge"),
             "`seed` must be NULL or a whole number between -2147483647 and 2147483647, not %s.")
  expect_bad("nstart", c("empty", "pair", "na", "nan", "inf", "fraction", "zero", "negative",
                         "string", "logical", "null", "huge"),
             "`nstart` must be a whole number between 1 and 2147483647, not %s.")
})

test_that("choices and flags name themselves", {
  expect_error(fastpam(flowers, 3, init = "lab"),
               "`init` must be one of \"LAB\", \"BUILD\", not \"lab\".", fixed = TRUE)
  expect_error(fastpam(flowers, 3, init = c("BUILD", "LAB")),
               "`init` must be one of \"LAB\", \"BUILD\", not a character vector of length 2.",
               fixed = TRUE)
  expect_error(fastpam(flowers, 3, init = 1), "`init` must be one of", fixed = TRUE)
  expect_identical(fastpam(flowers, 3, init = "B")$init, "BUILD")  # match.arg abbreviates
  expect_error(fastpam(flowers, 3, metric = "cosine"),
               "`metric` must be one of \"euclidean\", \"maximum\", \"manhattan\", \"canberra\", \"binary\", \"minkowski\", not \"cosine\".",
               fixed = TRUE)
  expect_error(fastpam(flowers, 3, diss = NA), "`diss` must be TRUE or FALSE, not NA.",
               fixed = TRUE)
  expect_error(fastpam(flowers, 3, keep.diss = "yes"),
               "`keep.diss` must be TRUE or FALSE, not \"yes\".", fixed = TRUE)
  expect_error(fastpam(flowers, 3, init = "BUILD", nstart = 2),
               "`nstart` must be 1 with `init = \"BUILD\"`", fixed = TRUE)
  # `...` only carries the Minkowski power; a misspelt argument is caught.
  expect_error(fastpam(flowers, 3, nstrat = 5), "`...` takes only `p`", fixed = TRUE)
  expect_error(fastpam(flowers_d, 3, p = 3), "`p` only applies to data input", fixed = TRUE)
  expect_error(fastpam(flowers, 3, metric = "minkowski", p = 0),
               "`p` must be a finite positive number, not 0.", fixed = TRUE)
  expect_error(fastpam(k = 3), "`x` is missing", fixed = TRUE)
  expect_error(fastpam(flowers), "`k` is missing", fixed = TRUE)
})

test_that("bad data are refused with what is wrong", {
  with_na <- flowers
  with_na[3, 2] <- NA
  with_inf <- flowers
  with_inf[4, 1] <- Inf
  cases <- list(
    list(with_na, "`x` must not hold missing values (NA or NaN); 1 rows do."),
    list(with_inf, "`x` must hold finite values; some are infinite."),
    list(iris, "`x` must have numeric columns only; not numeric: Species."),
    list(matrix(letters[1:6], 3), "`x` must be a dist object, a numeric matrix, a data frame or a numeric vector, not a matrix."),
    list(list(1, 2, 3), "not a list."),
    list(flowers[1, , drop = FALSE], "`x` must hold at least 2 objects, not 1."),
    list(matrix(0, 5, 0), "`x` must have at least one column.")
  )
  for (case in cases) {
    expect_error(fastpam(case[[1]], 2), case[[2]], fixed = TRUE, class = "tavlin_error")
  }
  # Distances that overflow are caught after dist(), and so are sums of them.
  expect_error(fastpam(rbind(c(-1e308, 0), c(1e308, 0), c(0, 0)), 2),
               "The euclidean distances computed from `x` must hold finite, non-negative distances; element 1 is infinite or too large.",
               fixed = TRUE, class = "tavlin_error")
  expect_error(fastpam(c(0, 1e308, 1.5e308), 2, metric = "manhattan"),
               "The manhattan distances computed from `x` add up to", fixed = TRUE)
})

test_that("bad dissimilarities are refused with what is wrong", {
  d <- dist(1:5)
  with_value <- function(v, at = 3) {
    d[at] <- v
    d
  }
  m <- as.matrix(d)
  asym <- m
  asym[1, 2] <- 9
  diag_one <- m
  diag(diag_one) <- 1
  # The engine checks the values where they are and names the first bad one.
  bad_value <- "The dissimilarities in `x` must hold finite, non-negative distances; element %s."
  cases <- list(
    list(with_value(NA), sprintf(bad_value, "3 is NA or NaN")),
    list(with_value(NaN, 7), sprintf(bad_value, "7 is NA or NaN")),
    list(with_value(-2), sprintf(bad_value, "3 is negative (-2)")),
    list(with_value(Inf), sprintf(bad_value, "3 is infinite or too large")),
    list(with_value(-Inf, 10), "The dissimilarities in `x` must hold finite, non-negative distances; element 10 is negative"),
    list(with_value(.Machine$double.xmax), sprintf(bad_value, "3 is infinite or too large")),
    list(structure(rep(1e307, 10), Size = 5L, class = "dist"),
         "The dissimilarities in `x` add up to 1e+308; the sum must stay below a quarter of the largest double (.Machine$double.xmax / 4)"),
    list(structure(c(1, 2), Size = 3L, class = "dist"),
         "`x` must hold n(n-1)/2 = 3 numeric dissimilarities for its 3 objects, not a double vector of length 2."),
    list(structure(numeric(), Size = 1L, class = "dist"), "`x` must hold at least 2 objects, not 1."),
    # More than 46341 objects are allowed; these lack their distances.
    list(structure(numeric(), Size = 46342L, class = "dist"),
         "`x` must hold n(n-1)/2 = 1073767311 numeric dissimilarities for its 46342 objects, not an empty double vector."),
    list(structure(numeric(), Size = 2^31, class = "dist"),
         "`x` holds 2,147,483,648 objects; at most 2,147,483,647 are supported."),
    list(structure(1, class = "dist"), "`x` is a dist object without a valid \"Size\" attribute.")
  )
  for (case in cases) {
    expect_error(fastpam(case[[1]], 2), case[[2]], fixed = TRUE, class = "tavlin_error")
  }
  matrix_cases <- list(
    list(asym, "`x` must be a symmetric matrix of dissimilarities when `diss = TRUE`."),
    list(diag_one, "`x` must have zeros on its diagonal when `diss = TRUE`"),
    list(m[, 1:4], "`x` must be a square matrix of dissimilarities when `diss = TRUE`, not 5 x 4."),
    list(letters, "`x` must be a dist object or a square numeric matrix when `diss = TRUE`, not a character."),
    # A symmetric matrix passes to the engine, which checks the values.
    list(replace(m, c(3, 11), NA),
         "The dissimilarities in `x` must hold finite, non-negative distances; element 2 is NA or NaN."),
    list(replace(m, c(3, 11), -1),
         "The dissimilarities in `x` must hold finite, non-negative distances; element 2 is negative (-1).")
  )
  for (case in matrix_cases) {
    expect_error(fastpam(case[[1]], 2, diss = TRUE), case[[2]], fixed = TRUE,
                 class = "tavlin_error")
  }
  expect_error(fastpam(d, 2, diss = FALSE), "`x` is a dist object, so `diss` must be TRUE.",
               fixed = TRUE)
})
