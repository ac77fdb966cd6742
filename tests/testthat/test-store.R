# Where the dissimilarities of data input are kept: store = "none" gives the
# fit of store = "double" to the bit; "float" within float rounding of it;
# "auto" and the errors of a store that cannot serve.

# A fit with the parts that name the store (and the matrix it kept) left out.
without_store <- function(fit) {
  fit[c("call", "store", "store_note", "diss")] <- NULL
  fit
}

store_kinds <- function() {
  set.seed(29)
  n <- 1100  # past one strip of the tiled scan (1024 objects)
  x <- matrix(rnorm(n * 4), n) + rep(c(0, 4, 8), length.out = n)
  x[sample(length(x), 60)] <- NA
  small <- x[1:240, ]
  mixed <- data.frame(v = small[, 1], f = factor(sample(letters[1:4], 240, TRUE)),
                      o = ordered(sample(1:3, 240, TRUE)), l = sample(c(TRUE, FALSE), 240, TRUE))
  mixed$f[sample(240, 10)] <- NA
  list(
    "euclidean, NA, n = 1100" = list(x = x, metric = "euclidean", args = list()),
    "manhattan, NA" = list(x = small, metric = "manhattan", args = list()),
    "minkowski p = 3, NA" = list(x = small, metric = "minkowski", args = list(p = 3)),
    "euclidean, stand" = list(x = small, metric = "euclidean", args = list(stand = TRUE)),
    "Gower with NA" = list(x = mixed, metric = "gower", args = list())
  )
}

test_that("store = \"none\" gives the fit of store = \"double\" for every kind, init, weights and thread count", {
  kinds <- store_kinds()
  for (name in names(kinds)) {
    kind <- kinds[[name]]
    n <- NROW(kind$x)
    w <- round(runif(n, 0, 3), 2)
    for (init in c("LAB", "BUILD", "given")) {
      for (threads in 1:2) {
        for (weights in list(NULL, w)) {
          fit <- function(store) {
            args <- c(list(kind$x, 4, metric = kind$metric, seed = 7, threads = threads,
                           weights = weights, store = store, keep.diss = FALSE),
                      kind$args)
            if (init == "given") args$medoids <- c(3, 50, 100, 200) else args$init <- init
            suppressWarnings(suppressMessages(do.call(fastpam, args)))
          }
          a <- fit("double")
          b <- fit("none")
          label <- sprintf("%s, %s, %d thread(s), %s", name, init, threads,
                           if (is.null(weights)) "unweighted" else "weighted")
          expect_identical(without_store(b), without_store(a), label = label)
          expect_identical(b$store, "none")
        }
      }
    }
  }
})

test_that("a fit without the matrix predicts and summarises as the stored one", {
  kind <- store_kinds()[["Gower with NA"]]
  a <- suppressWarnings(suppressMessages(fastpam(kind$x, 3, seed = 1, store = "double")))
  b <- suppressWarnings(suppressMessages(fastpam(kind$x, 3, seed = 1, store = "none")))
  expect_null(b$diss)
  expect_identical(predict(b, kind$x[1:20, ]), predict(a, kind$x[1:20, ]))
  expect_identical(summary(b)$clusinfo, summary(a)$clusinfo)
  expect_output(print(b), "store \"none\"")
})

test_that("store = \"float\" is within float rounding of store = \"double\"", {
  set.seed(3)
  x <- matrix(rnorm(600 * 5), ncol = 5) + rep(c(0, 6, 12), each = 200)
  for (init in c("BUILD", "LAB")) {
    a <- fastpam(x, 3, init = init, seed = 2, store = "double", threads = 2)
    f <- fastpam(x, 3, init = init, seed = 2, store = "float", threads = 2)
    expect_equal(f$cost, a$cost, tolerance = 1e-6, label = init)
    expect_identical(f$store, "float")
    expect_output(print(f), "rounded to floats")
  }
})

test_that("store = \"auto\" keeps the doubles while they fit, else none, and says which", {
  x <- matrix(rnorm(300 * 2), ncol = 2)
  fit <- fastpam(x, 3, seed = 1)
  expect_identical(fit$store, "double")
  # Today's fit prints as it did; only a fit without the doubles says so.
  expect_null(fit$store_note)
  # 300 objects' doubles take 358800 bytes: more than half of 5e5.
  withr::local_options(tavlin.memory = 5e5)
  low <- fastpam(x, 3, seed = 1)
  expect_identical(low$store, "none")
  expect_identical(without_store(low), without_store(fastpam(x, 3, seed = 1, store = "double",
                                                              keep.diss = FALSE)))
  expect_output(print(low), "store \"none\" \\(auto\\)")
  expect_output(fastpam(x, 3, seed = 1, trace = TRUE), "store \"none\" \\(auto\\)")
})

test_that("a store that cannot serve is an error naming store and the bytes", {
  x <- matrix(rnorm(300 * 2), ncol = 2)
  withr::local_options(tavlin.memory = 1e5)
  expect_error(fastpam(x, 3, store = "double"),
               "`store = \"double\"` needs .*358800 bytes.*100000 bytes",
               class = "tavlin_error")
  expect_error(fastpam(x, 3, store = "float"), "`store = \"float\"` needs .*179400 bytes",
               class = "tavlin_error")
  expect_error(fastpam(dist(x), 3, store = "none"), "`store = \"none\"` applies to data input",
               class = "tavlin_error")
  expect_error(fastpam(x, 3, init = "BUILD", swap = "pam", store = "none"),
               "`store = \"none\"` cannot serve `swap = \"pam\"`", class = "tavlin_error")
  expect_error(fastpam(x, 3, store = "disk"), "store", class = "tavlin_error")
  # pam's own search has only the doubles: "auto" past memory is their error.
  expect_error(fastpam(x, 3, init = "BUILD", swap = "pam"), "`store = \"double\"` needs",
               class = "tavlin_error")
  # Two rows without a variable in common are named as with the matrix.
  y <- rbind(c(1, NA), c(NA, 2), c(3, 4), c(5, 6))
  expect_error(fastpam(y, 2, store = "none"), "Rows 1 and 2 of `x`", class = "tavlin_error")
  # Past any machine's memory, as the system tells it.
  withr::local_options(tavlin.memory = NULL)
  skip_if(is.na(tavlin:::memory_available()), "the memory available is not known here")
  expect_error(fastpam(matrix(0, 8e6, 1), 2, store = "double", collapse = FALSE),
               "`store = \"double\"` needs 233 TB \\(255999968000000 bytes\\) for the dissimilarities of n = 8000000 objects, but .* bytes\\) are available",
               class = "tavlin_error")
})

test_that("swap = \"pam\" with weights (tavlin's BUILD, latest on ties) is the same without the matrix", {
  set.seed(4)
  x <- matrix(sample(1:4, 200 * 3, TRUE), ncol = 3)  # many ties
  w <- sample(1:3, 200, TRUE)
  for (threads in 1:2) {
    a <- fastpam(x, 4, init = "BUILD", swap = "pam", weights = w, metric = "manhattan",
                 threads = threads, store = "double", keep.diss = FALSE, collapse = FALSE)
    b <- fastpam(x, 4, init = "BUILD", swap = "pam", weights = w, metric = "manhattan",
                 threads = threads, store = "none", keep.diss = FALSE, collapse = FALSE)
    expect_identical(without_store(b), without_store(a))
  }
})
