# fastpam(): input forms, argument checks, seeds and starts.

# 20 iris flowers from the three species: small, with a clear structure and a
# few near-ties that make LAB starts differ.
flowers <- as.matrix(iris[c(1:7, 51:57, 101:106), 1:4])
rownames(flowers) <- paste0("f", seq_len(nrow(flowers)))
flowers_d <- dist(flowers)

same_fit <- function(a, b) {
  expect_identical(a$clustering, b$clustering)
  expect_identical(a$id.med, b$id.med)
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
  a <- fastpam(dz, 3, seed = 9)
  b <- fastpam(plain, 3, seed = 9)
  expect_identical(unname(a$clustering), unname(b$clustering))
  expect_identical(a$cost, b$cost)
  expect_named(a$clustering, attr(dz, "Labels"))
})

test_that("the result holds what it should, labelled by the objects", {
  fit <- fastpam(flowers, 3, seed = 1)
  expect_s3_class(fit, "fastpam")
  expect_true(all(c("medoids", "id.med", "clustering", "cost", "objective", "init_cost",
                    "iterations", "swaps", "k", "n", "init", "seed", "threads", "call",
                    "medoid_data") %in% names(fit)))
  expect_type(fit$iterations, "integer")
  expect_type(fit$swaps, "integer")
  expect_identical(fit$threads, 2L)  # as tests/testthat/setup-threads.R asks
  expect_type(fit$clustering, "integer")
  expect_named(fit$clustering, rownames(flowers))
  # For data, the medoids are their rows of the data, as in cluster::pam().
  expect_identical(fit$medoids, flowers[fit$id.med, ])
  # id.med: 1-based row numbers, each in its own cluster, in cluster order.
  expect_identical(unname(fit$clustering[fit$id.med]), 1:3)
  expect_equal(fit$objective[["swap"]], fit$cost / 20)
  expect_identical(fit$medoid_data, flowers[fit$id.med, ])
  expect_identical(c(fit$k, fit$n), c(3L, 20L))
  # The cost is the total distance to the medoids.
  m <- as.matrix(flowers_d)
  expect_equal(fit$cost, sum(m[cbind(seq_len(20), fit$id.med[fit$clustering])]))

  # Labels from a dist, and none where the objects have none (as in pam).
  expect_named(fastpam(flowers_d, 2, seed = 1)$clustering, rownames(flowers))
  expect_null(names(fastpam(unname(flowers), 2, seed = 1)$clustering))
  expect_null(fastpam(flowers_d, 2, seed = 1)$medoid_data)
})

test_that("BUILD gives cluster::pam's medoids and objective", {
  skip_if_not_installed("cluster")
  d <- dist(iris[, 1:4])
  fit <- fastpam(d, 3, init = "BUILD")
  ref <- cluster::pam(d, 3)
  expect_setequal(fit$id.med, ref$id.med)
  expect_equal(fit$objective, ref$objective, tolerance = 1e-12)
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
             "`nstart` must be a whole number between 1 and 100000, not %s.")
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
    list(with_inf, "`x` must hold finite values; some are infinite."),
    list(matrix(letters[1:6], 3), "`x` must be a dist object, a numeric matrix, a data frame or a numeric vector, not a character matrix."),
    list(list(1, 2, 3), "not a list."),
    list(flowers[1, , drop = FALSE], "`x` must hold at least 2 objects, not 1."),
    list(matrix(0, 5, 0), "`x` must have at least one column.")
  )
  for (case in cases) {
    expect_error(fastpam(case[[1]], 2), case[[2]], fixed = TRUE, class = "tavlin_error")
  }
  # Mixed data go to Gower's dissimilarity unless a numeric metric is asked for.
  expect_error(fastpam(iris, 2, metric = "euclidean"),
               "`x` must have numeric columns only; not numeric: Species.", fixed = TRUE,
               class = "tavlin_error")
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

# ---- threads, starting medoids, do.swap, trace, interrupts ---------------------

# A fit without the parts that may differ between calls of the same clustering.
fit_core <- function(fit) unclass(fit)[setdiff(names(fit), c("threads", "call"))]

# Each object's distance to its medoid in a fit, and their total summed in
# object order in doubles, as the engine recomputes it.
own_distances <- function(fit, d) {
  m <- as.matrix(d)
  unname(m[cbind(seq_len(fit$n), fit$id.med[fit$clustering])])
}
recomputed_cost <- function(fit, d) Reduce(`+`, own_distances(fit, d))

test_that("one and two threads give the same fit", {
  x <- iris[, 1:4]
  # k = 7 and k = 12 lie on both sides of (150 - 1) / 16, where the scan changes.
  calls <- list(
    list(x = flowers_d, k = 3, init = "BUILD"),
    list(x = x, k = 7, seed = 4, nstart = 3),
    list(x = x, k = 12, init = "BUILD", fasttol = 0, maxiter = 2),
    list(x = as.matrix(flowers_d), k = 4, diss = TRUE, medoids = c(1, 2, 3, 4)),
    list(x = x, k = 5, medoids = c(1, 51, 101, 2, 52), do.swap = FALSE)
  )
  for (args in calls) {
    one <- do.call(fastpam, c(args, threads = 1))
    two <- do.call(fastpam, c(args, threads = 2))
    expect_identical(c(one$threads, two$threads), 1:2)
    expect_identical(fit_core(two), fit_core(one))
  }
})

test_that("the default number of threads follows the option, OMP_THREAD_LIMIT and R CMD check", {
  cores <- tavlin:::cpp_cores()
  expect_gte(cores, 1L)
  # GNU nproc counts the cores this process may use as the package does.
  if (Sys.info()[["sysname"]] == "Linux" && nzchar(Sys.which("nproc"))) {
    withr::with_envvar(c(OMP_NUM_THREADS = NA, OMP_THREAD_LIMIT = NA),
                       expect_identical(cores, as.integer(system2("nproc", stdout = TRUE))))
  }
  cases <- list(
    list(option = 1, omp = NA, check = NA, want = 1L),
    # The option wins over both limits.
    list(option = 2, omp = "1", check = "TRUE", want = 2L),
    list(option = NULL, omp = "1", check = NA, want = 1L),
    list(option = NULL, omp = "2", check = "false", want = min(cores, 2L)),
    list(option = NULL, omp = NA, check = "TRUE", want = min(cores, 2L)),
    list(option = NULL, omp = "64", check = "warn", want = min(cores, 2L)),
    # Unusable limits are ignored, and so is a check that says FALSE.
    list(option = NULL, omp = "junk", check = "FALSE", want = cores),
    list(option = NULL, omp = "0", check = "", want = cores),
    list(option = NULL, omp = NA, check = NA, want = cores)
  )
  for (case in cases) {
    withr::local_options(tavlin.threads = case$option)
    withr::local_envvar(OMP_THREAD_LIMIT = case$omp, `_R_CHECK_LIMIT_CORES_` = case$check)
    label <- sprintf("option %s, OMP_THREAD_LIMIT %s, _R_CHECK_LIMIT_CORES_ %s",
                     format(case$option), case$omp, case$check)
    expect_identical(tavlin:::default_threads(), case$want, label = label)
    # Only fits that stay within two threads here.
    if (case$want <= 2L) {
      expect_identical(fastpam(flowers_d, 2, init = "BUILD")$threads, case$want, label = label)
    }
  }
  withr::local_options(tavlin.threads = 0)
  expect_error(fastpam(flowers_d, 2),
               "`getOption(\"tavlin.threads\")` must be a whole number between 1 and 1024, not 0.",
               fixed = TRUE, class = "tavlin_error")
})

test_that("threads, trace and do.swap are checked, naming themselves", {
  expect_bad("threads", c("empty", "pair", "na", "nan", "inf", "fraction", "zero", "negative",
                          "string", "logical", "huge"),
             "`threads` must be a whole number between 1 and 1024, not %s.")
  expect_bad("trace", c("empty", "pair", "na", "nan", "negative", "string", "null"),
             "`trace` must be TRUE, FALSE or a number of at least 0, not %s.")
  expect_bad("do.swap", c("empty", "pair", "na", "zero", "string", "null"),
             "`do.swap` must be TRUE or FALSE, not %s.")
})

test_that("bad starting medoids are refused, naming `medoids`", {
  not_numbers <- "`medoids` must be NULL or 3 distinct object numbers between 1 and 20, not %s."
  cases <- list(
    list(c(4, 9, 4), "`medoids` must be distinct; 4 is given twice."),
    list(c(2L, 2L, 2L), "`medoids` must be distinct; 2 is given twice."),
    list(c(1, 2, 21), "`medoids` must be object numbers between 1 and 20; 21 is not."),
    list(c(0, 1, 2), "`medoids` must be object numbers between 1 and 20; 0 is not."),
    list(c(1, -Inf, 2), "`medoids` must be object numbers between 1 and 20; -Inf is not."),
    list(c(1, 2), "`medoids` must hold k = 3 object numbers, not 2."),
    list(1:4, "`medoids` must hold k = 3 object numbers, not 4."),
    list(integer(0), "`medoids` must hold k = 3 object numbers, not 0."),
    list(c(1, NA, 3), sprintf(not_numbers, "a double vector of length 3")),
    list(c(1, NaN, 3), sprintf(not_numbers, "a double vector of length 3")),
    list(c(1, 2.5, 3), sprintf(not_numbers, "a double vector of length 3")),
    list(c("1", "2", "3"), sprintf(not_numbers, "a character vector of length 3")),
    list(factor(1:3), sprintf(not_numbers, "a factor")),
    list(TRUE, sprintf(not_numbers, "TRUE"))
  )
  for (case in cases) {
    expect_error(fastpam(flowers_d, 3, medoids = case[[1]]), case[[2]], fixed = TRUE,
                 class = "tavlin_error")
  }
  expect_error(fastpam(flowers_d, 3, medoids = 1:3, nstart = 2),
               "`nstart` must be 1 with given `medoids`, not 2.", fixed = TRUE,
               class = "tavlin_error")
})

test_that("given medoids replace the initialisation and use no random numbers", {
  x <- iris[, 1:4]
  build <- fastpam(x, 4, init = "BUILD")
  start <- fastpam(x, 4, init = "BUILD", do.swap = FALSE)
  # The search from BUILD's medoids, given, is the search from BUILD.
  given <- fastpam(x, 4, medoids = start$id.med)
  expect_identical(given$init, "given")
  expect_identical(given$seed, NA_integer_)
  same_fit(given, build)
  expect_identical(given[c("init_cost", "iterations", "swaps")],
                   build[c("init_cost", "iterations", "swaps")])
  expect_identical(build$init_cost, start$cost)
  set.seed(1)
  fastpam(x, 4, medoids = c(5, 60, 110, 140))
  after <- runif(1)
  set.seed(1)
  expect_identical(runif(1), after)
})

test_that("do.swap = FALSE keeps the starting medoids, as cluster::pam() does", {
  skip_if_not_installed("cluster")
  iris_d <- dist(iris[, 1:4])
  # medoids NULL: BUILD's.
  cases <- list(
    list(d = flowers_d, k = 3, medoids = c(2L, 9L, 17L)),
    list(d = iris_d, k = 4, medoids = c(150L, 3L, 77L, 120L)),
    list(d = iris_d, k = 3, medoids = NULL),
    list(d = iris_d, k = 9, medoids = NULL),
    list(d = dist(c(0, 1, 2, 10, 11, 30)), k = 2, medoids = c(6L, 1L))
  )
  for (case in cases) {
    n <- attr(case$d, "Size")
    fit <- fastpam(case$d, case$k, init = "BUILD", medoids = case$medoids, do.swap = FALSE)
    ref <- cluster::pam(case$d, case$k, medoids = case$medoids, do.swap = FALSE)
    if (!is.null(case$medoids)) {
      # The given medoids, in cluster::pam()'s order of the clusters.
      expect_setequal(fit$id.med, case$medoids)
    }
    expect_setequal(fit$id.med, ref$id.med)
    expect_identical(unname(fit$clustering), match(ref$clustering, ref$clustering[fit$id.med]))
    expect_lt(abs(fit$cost - ref$objective[["build"]] * n), 1e-12 * fit$cost)
    # Every object at a nearest medoid, and the cost their total.
    own <- own_distances(fit, case$d)
    expect_identical(own, unname(apply(as.matrix(case$d)[, fit$id.med, drop = FALSE], 1, min)))
    expect_identical(fit$cost, recomputed_cost(fit, case$d))
    expect_identical(fit$init_cost, fit$cost)
    expect_identical(c(fit$iterations, fit$swaps), c(0L, 0L))
  }
})

test_that("the cost is the total recomputed from the final medoids", {
  withr::local_seed(21)
  # Distances of very different magnitudes, where the cost carried from swap
  # to swap drifts from the total.
  spread <- dist(c(runif(37), 1e6, 1e-6, 1e12))
  cases <- list(
    list(d = flowers_d, k = 3, init = "LAB"),
    list(d = dist(iris[, 1:4]), k = 8, init = "BUILD"),
    list(d = spread, k = 2, init = "LAB"),
    list(d = spread, k = 3, init = "BUILD")
  )
  for (case in cases) {
    fit <- fastpam(case$d, case$k, init = case$init, seed = 3)
    expect_identical(fit$cost, recomputed_cost(fit, case$d))
    expect_identical(fit$objective, c(build = fit$init_cost, swap = fit$cost) / fit$n)
    expect_gte(fit$init_cost, fit$cost)
    expect_gte(fit$iterations, 1L)
  }
})

test_that("trace prints the start and every iteration", {
  expect_output(fastpam(flowers_d, 3, seed = 1, trace = TRUE),
                "^start: 3 medoids, cost [0-9.]+, [0-9.]+ s\niteration 1: [0-9]+ swaps?, cost ")
  out <- capture.output(fit <- fastpam(iris[, 1:4], 3, seed = 1, trace = 1))
  expect_match(out[1], "^start: 3 medoids, cost [0-9.]+, [0-9.]+ s$")
  expect_identical(length(out), 1L + fit$iterations)
  expect_match(out[-1], "^iteration [0-9]+: [0-9]+ swaps?, cost [0-9.]+, [0-9.]+ s$")
  expect_identical(as.integer(sub("^iteration ([0-9]+):.*", "\\1", out[-1])), seq_len(fit$iterations))
  # The last iteration finds nothing, and its cost is the fit's.
  expect_match(out[length(out)], sprintf(": 0 swaps, cost %.10g,", fit$cost), fixed = TRUE)
  # Without a search, the start only; each of several starts says which it is.
  expect_output(fastpam(flowers_d, 3, init = "BUILD", do.swap = FALSE, trace = TRUE),
                "^start: 3 medoids, cost [0-9.]+, [0-9.]+ s$")
  expect_output(fastpam(flowers_d, 3, seed = 5, nstart = 2, trace = TRUE),
                "^start 1 of 2 \\(seed 5\\)\nstart: .*\nstart 2 of 2 \\(seed 6\\)\nstart: ")
  expect_silent(fastpam(flowers_d, 3, seed = 1, trace = 0))
})

test_that("an interrupt stops a long run and leaves the session working", {
  # The child signals itself about a second after the start of a run that
  # takes seconds (repeated, so that it is still going then on a fast
  # machine); nothing here depends on when the signal comes.
  out <- run_child_script(c(
    "library(tavlin)",
    "set.seed(1)",
    "d <- dist(matrix(runif(8000), ncol = 2))",
    "system(sprintf('(sleep 1; kill -INT %d) >/dev/null 2>&1', Sys.getpid()), wait = FALSE)",
    "outcome <- tryCatch({",
    "  for (i in 1:50) fastpam(d, 400, init = 'BUILD', threads = 2)",
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    "cat('outcome:', outcome, '\\n')",
    "fit <- fastpam(dist(c(0, 1, 2, 10, 11, 30)), 3, init = 'BUILD', threads = 2)",
    "cat('after:', fit$id.med, fit$cost, '\\n')",
    "small <- dist(matrix(runif(600), ncol = 2))",
    "cat('threads agree:', identical(fastpam(small, 20, init = 'BUILD', threads = 2)$id.med,",
    "                               fastpam(small, 20, init = 'BUILD', threads = 1)$id.med), '\\n')"
  ))
  expect_identical(grep("^(outcome|after|threads agree):", out, value = TRUE),
                   c("outcome: interrupted ", "after: 2 4 6 3 ", "threads agree: TRUE "),
                   label = paste(out, collapse = "\n"))
})

test_that("swap = \"pam\" from BUILD gives cluster::pam()'s result, component by component", {
  dup_na <- rbind(matrix(0, 5, 2), matrix(1, 5, 2), c(NA, 3), c(2, 2))
  cases <- list(
    list(x = iris[, 1:4], k = 3, stand = FALSE),
    list(x = iris[, 1:4], k = 3, stand = TRUE),
    list(x = cluster::agriculture, k = 2, stand = FALSE),
    list(x = cluster::ruspini, k = 4, stand = FALSE),
    list(x = dup_na, k = 3, stand = FALSE)
  )
  for (case in cases) {
    f <- fastpam(case$x, case$k, init = "BUILD", swap = "pam", stand = case$stand,
                 keep.diss = TRUE)
    p <- cluster::pam(case$x, case$k, stand = case$stand, keep.diss = TRUE)
    expect_s3_class(f, c("fastpam", "pam", "partition"), exact = TRUE)
    expect_identical(f$clustering, p$clustering)
    expect_identical(f$id.med, p$id.med)
    expect_equal(f$medoids, p$medoids, tolerance = 1e-15)
    expect_equal(f$objective, p$objective, tolerance = 1e-12)
    expect_identical(f$isolation, p$isolation)
    expect_equal(f$clusinfo, p$clusinfo, tolerance = 1e-12)
    expect_equal(f$silinfo, p$silinfo, tolerance = 1e-12)
    expect_equal(c(f$diss), c(p$diss), tolerance = 1e-15)
    expect_equal(unname(f$data), unname(p$data), tolerance = 1e-15)
  }
  # On dissimilarities the medoids are labels, or numbers without labels.
  d <- dist(iris[, 1:4])
  expect_identical(fastpam(d, 3, init = "BUILD", swap = "pam")$medoids, cluster::pam(d, 3)$medoids)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  f <- fastpam(iris[, 1:4], 3, seed = 1)
  expect_silent(cluster::clusplot(f))
  s <- cluster::silhouette(f)
  expect_s3_class(s, "silhouette")
  expect_identical(attr(s, "call"), f$call)  # the title of its plot, as for pam
  expect_silent(plot(s))
})

test_that("every medoid is in its own cluster, numbered as cluster::pam() numbers", {
  # Duplicates: two medoids on the same point must not leave a cluster empty.
  x <- rbind(matrix(0, 5, 2), matrix(1, 5, 2))
  for (init in c("LAB", "BUILD")) {
    f <- fastpam(x, 3, init = init, seed = 2)
    expect_identical(sort(tabulate(f$clustering, 3)), c(1L, 4L, 5L))
    expect_identical(unname(f$clustering[f$id.med]), 1:3)
    expect_identical(unname(f$clustering[1]), 1L)
    expect_true(all(f$clusinfo[, "size"] > 0))
    expect_s3_class(summary(f), "summary.fastpam")
  }
  # The same partition as pam gives an identical() clustering vector.
  f <- fastpam(iris[, 1:4], 3, init = "BUILD")
  expect_identical(f$clustering, cluster::pam(iris[, 1:4], 3)$clustering)
})

test_that("pam's arguments: cluster.only, trace.lev; checks of fasttol, p, k, nstart", {
  cl <- fastpam(iris[, 1:4], 3, seed = 1, cluster.only = TRUE)
  expect_identical(cl, fastpam(iris[, 1:4], 3, seed = 1)$clustering)
  expect_output(fastpam(iris[, 1:4], 3, seed = 1, trace.lev = 2), "iteration 1")
  bad <- list(
    list(list(iris[, 1:4], 3, fasttol = 1.5), "`fasttol` must be a number between 0 and 1, not 1.5."),
    list(list(iris[, 1:4], 3, fasttol = -0.1), "`fasttol` must be a number between 0 and 1"),
    list(list(iris[, 1:4], 3, p = 3), "`p` only applies to `metric = \"minkowski\"`"),
    list(list(iris[, 1:4], factor(2)), "a factor"),
    list(list(iris[, 1:4], 3, nstart = .Machine$integer.max), "`nstart` must be a whole number between 1 and 100000"),
    list(list(iris[, 1:4], 3, trace.lev = -1), "`trace.lev`"),
    list(list(iris[0, 1:4], 2), "`x` must hold at least 2 objects, not 0."),
    list(list(iris[, 0], 2), "`x` must have at least one column.")
  )
  for (case in bad) {
    expect_error(do.call(fastpam, case[[1]]), case[[2]], fixed = TRUE, class = "tavlin_error")
  }
  # A fit with a seed leaves R's generator untouched.
  withr::local_seed(1)
  rm(".Random.seed", envir = globalenv())
  fastpam(iris[, 1:4], 3, seed = 1)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  expect_output(print(fastpam(dist(1:5), 1, init = "BUILD")), "into 1 cluster \\(")
})

test_that("swap = \"pam\" gives pam()'s medoids, clustering and objective, ties included", {
  set.seed(8)
  ties <- list(
    list(x = round(rnorm(60), 1), k = 5),  # one variable
    list(x = as.matrix(expand.grid(1:7, 1:6)), k = 6),  # a grid
    list(x = matrix(sample(1:5, 300 * 3, TRUE), 300), k = 8)  # Likert answers
  )
  for (case in ties) {
    f <- fastpam(case$x, case$k, init = "BUILD", swap = "pam")
    p <- pam(case$x, case$k)
    expect_identical(f$id.med, p$id.med)
    expect_identical(f$clustering, p$clustering)
    expect_identical(f$objective, p$objective)
    g <- fastpam(dist(case$x), case$k, medoids = rev(p$id.med), swap = "pam", do.swap = FALSE)
    expect_identical(g$id.med, p$id.med)
  }
  # Its trace: the start, then one line per pass, the last without a swap.
  out <- capture.output(f <- fastpam(ties[[2]]$x, 6, init = "BUILD", swap = "pam", trace = TRUE))
  expect_match(out[1], "^start: 6 medoids, cost [0-9.]+, [0-9.]+ s$")
  expect_identical(length(out), 1L + f$iterations)
  expect_match(out[length(out)], sprintf(": 0 swaps, cost %.10g,", f$cost), fixed = TRUE)
})
