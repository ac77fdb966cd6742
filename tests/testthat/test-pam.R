# pam(): the result of cluster::pam() itself, compared with identical().

variants <- c("original", "o_1", "o_2", "f_3", "f_4", "f_5", "faster")

# Runs the same call, spelled `pam(...)`, with cluster's pam and with ours,
# each from the same random seed; the result or the error message of each.
both_pams <- function(args, seed = 1) {
  call <- as.call(c(quote(pam), args))
  run <- function(fun) {
    set.seed(seed)
    tryCatch(eval(call, list(pam = fun)), error = function(e) paste("error:", conditionMessage(e)))
  }
  list(cluster = run(cluster::pam), tavlin = run(pam))
}

expect_same_as_pam <- function(args, seed = 1, label = "") {
  r <- both_pams(args, seed)
  expect_identical(r$tavlin, r$cluster, label = label)
  invisible(r$tavlin)
}

# Data pam's ties come from: each kind small, the last one big enough for
# the bounded scan of all swaps.
set.seed(20)
two_point <- cbind(rep(seq(0, 90, by = 10), each = 2) + rep(c(0, 1), 10), 0)
grid <- as.matrix(expand.grid(1:6, 1:5))
likert <- matrix(sample(1:5, 300 * 3, replace = TRUE), 300)
with_na <- matrix(round(rnorm(60), 1), 30)
with_na[c(3, 17, 40, 58)] <- NA
animals <- data.frame(lapply(1:4, function(i) factor(sample(letters[1:3], 25, TRUE))))
labelled <- matrix(rnorm(40), 20, dimnames = list(paste0("o", 1:20), c("u", "v")))
data_kinds <- list(
  "one variable" = list(x = round(rnorm(40), 1), k = 4),
  "two-point clusters" = list(x = two_point, k = 6),
  "grid of small integers" = list(x = grid, k = 5),
  "duplicates" = list(x = rbind(grid[1:12, ], grid[1:12, ]), k = 4),
  "daisy() of factors" = list(x = cluster::daisy(animals), k = 3),
  "missing values" = list(x = with_na, k = 3),
  "labels (data)" = list(x = labelled, k = 3),
  "labels (dist)" = list(x = dist(labelled, "manhattan"), k = 4),
  "k = 1" = list(x = grid, k = 1),
  "k = n - 1" = list(x = grid[1:9, ], k = 8),
  "300 Likert answers" = list(x = likert, k = 7)
)

test_that("every data kind and variant gives pam's own result", {
  for (kind in names(data_kinds)) {
    for (v in variants) {
      expect_same_as_pam(c(data_kinds[[kind]], variant = v), label = paste(kind, v))
    }
  }
})

test_that("starts, swaps and outputs are pam's for every variant", {
  x <- data_kinds[["grid of small integers"]]$x
  d <- dist(x)
  for (v in variants) {
    cases <- list(
      list(x = d, k = 4, medoids = c(30, 1, 7, 12), keep.diss = TRUE),
      list(x = d, k = 4, medoids = "random"),
      list(x = x, k = 3, nstart = 4),
      list(x = x, k = 4, do.swap = FALSE),
      list(x = labelled, k = 3, cluster.only = TRUE),
      list(x = as.data.frame(labelled), k = 3, keep.diss = TRUE, keep.data = FALSE),
      list(x = with_na, k = 2, stand = TRUE, metric = "manhattan"),
      list(x = as.matrix(d), k = 3, diss = TRUE, keep.diss = TRUE),
      list(x = as.vector(d), k = 3, diss = TRUE, keep.diss = TRUE),
      list(x = cluster::daisy(animals), k = 3, keep.diss = TRUE)
    )
    for (i in seq_along(cases)) {
      expect_same_as_pam(c(cases[[i]], variant = v), seed = i, label = paste(v, "case", i))
    }
  }
  # pamonce, the older spelling of the variant.
  for (once in list(FALSE, TRUE, 2, 5L, 6)) {
    expect_same_as_pam(list(x = d, k = 4, pamonce = once), label = paste("pamonce", once))
  }
})

test_that("logical data is taken or refused as the installed cluster does", {
  b <- matrix(c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, FALSE, TRUE, TRUE), 5)
  expect_same_as_pam(list(x = b, k = 2))
})

test_that("bad arguments get pam's own errors", {
  x <- data_kinds[["grid of small integers"]]$x
  d <- dist(x)
  d_na <- d
  d_na[3] <- NA
  bad <- list(
    list(x = d, k = 0), list(x = d, k = 30), list(x = d, k = "a"),
    list(x = d, k = 3, medoids = c(1, 2)), list(x = d, k = 3, medoids = c(1, 1, 2)),
    list(x = d, k = 3, medoids = c(0, 1, 2)), list(x = d, k = 3, variant = "fastest"),
    list(x = d, k = 3, variant = "f_5", pamonce = 5), list(x = d_na, k = 3),
    list(x = d, k = 3, keep.data = TRUE), list(x = letters, k = 2, diss = TRUE),
    list(x = list(1:3), k = 2), list(x = x, k = 2, metric = "cosine"),
    list(x = matrix(c(1, NA, NA, 2), 2), k = 1),
    list(x = d, k = 3, cluster.only = c(TRUE, FALSE)), list(x = x, k = 3, keep.diss = NA)
  )
  for (i in seq_along(bad)) {
    r <- suppressWarnings(both_pams(bad[[i]]))
    expect_true(is.character(r$cluster), label = paste("case", i, "is an error"))
    expect_identical(r$tavlin, r$cluster, label = paste("case", i))
  }
})

test_that("every k pam refuses gets pam's own error and warnings, and every k it takes its result", {
  x <- data_kinds[["grid of small integers"]]$x
  d <- dist(x)
  # The result or error message of `pam(...)` with `fun` as pam, and its
  # warnings.
  run <- function(fun, args) {
    warned <- character()
    set.seed(1)
    value <- withCallingHandlers(
      tryCatch(eval(as.call(c(quote(pam), args)), list(pam = fun)),
               error = function(e) paste("error:", conditionMessage(e))),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    list(value = value, warnings = warned)
  }
  ks <- list(c(2, 3), c(3, 2), c(2, 30), c(30, 2), c(NA, 2), c(2, NA), NA, NA_integer_, 0, -1,
             nrow(x), nrow(x) + 1, 2.5, "3", "a", TRUE, NULL, integer(), Inf, NaN, 1e10)
  if (nzchar(Sys.getenv("_R_CHECK_LENGTH_1_LOGIC2_"))) {
    # R CMD check of R 4.2 aborts the process at `||` on a k of two numbers
    # in the package's code (and not in cluster's); from R 4.3 on, that `||`
    # is an error in both, with the same message.
    ks <- ks[lengths(ks) <= 1L]
  }
  others <- list(list(), list(cluster.only = TRUE), list(medoids = c(1, 2)),
                 list(medoids = "random"), list(do.swap = FALSE), list(pamonce = 9))
  for (input in list(x, d)) {
    for (k in ks) {
      for (more in others) {
        args <- c(list(x = input, k = k), more)
        label <- paste(deparse(k), deparse(more), if (inherits(input, "dist")) "(dist)" else "(data)")
        # pam() alone refuses pamonce = 9 (pam returns an undefined
        # objective), after every check of k.
        if (!is.null(more$pamonce) && !is.character(run(cluster::pam, args[1:2])$value)) next
        expect_identical(run(pam, args), run(cluster::pam, args), label = label)
      }
    }
  }
})

test_that("the threads change nothing", {
  # Big enough to run on the threads (smaller runs stay on one).
  set.seed(4)
  x <- matrix(sample(1:5, 1000 * 3, replace = TRUE), 1000)
  for (v in c("original", "f_5", "faster")) {
    set.seed(3)
    one <- withr::with_options(list(tavlin.threads = 1L), pam(x, 6, variant = v))
    set.seed(3)
    two <- withr::with_options(list(tavlin.threads = 2L), pam(x, 6, variant = v))
    expect_identical(one, two)
  }
})

test_that("an infinite distance gives a fit, not a crash", {
  # cluster::pam() reads out of bounds on such data with some variants, so
  # there is nothing to compare with; the fit keeps the object apart.
  set.seed(1)
  far_away <- rbind(matrix(rnorm(20), 10), c(Inf, 0))
  for (v in variants) {
    fit <- pam(far_away, 3, variant = v)
    expect_s3_class(fit, c("pam", "partition"), exact = TRUE)
    expect_length(fit$clustering, 11)
  }
})
