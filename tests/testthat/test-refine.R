# fastclara(refine = TRUE): the search over all the objects from the best
# sample's medoids, and the progress of long fits.

refine_data <- function(kind, n = 400, seed = 1) {
  set.seed(seed)
  centres <- rbind(c(0, 0, 0), c(5, 0, 1), c(0, 5, 2), c(4, 4, 6))
  x <- centres[sample.int(4L, n, replace = TRUE), ] + matrix(rnorm(3 * n), ncol = 3)
  switch(kind,
    plain = x,
    missing = {
      # In the first column only: every two rows share a variable.
      x[sample.int(n, 40), 1] <- NA
      x
    },
    mixed = {
      df <- data.frame(a = x[, 1], b = x[, 2],
                       f = factor(ifelse(x[, 3] > 2, "high", "low")),
                       o = cut(x[, 1] + x[, 2], 4, ordered_result = TRUE))
      df$a[sample.int(n, 20)] <- NA
      df$f[sample.int(n, 20)] <- NA
      df
    })
}

test_that("the refinement never raises the cost and is fastpam() from the sample's medoids", {
  cases <- expand.grid(kind = c("plain", "missing", "mixed"),
                       metric = c("euclidean", "manhattan"), k = c(1L, 3L, 6L),
                       weighted = c(FALSE, TRUE), stringsAsFactors = FALSE)
  # Gower for the data frame (its metric column does not apply).
  cases <- cases[!(cases$kind == "mixed" & cases$metric == "manhattan"), ]
  gains <- 0
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    x <- refine_data(case$kind, seed = i)
    metric <- if (case$kind == "mixed") "gower" else case$metric
    w <- if (case$weighted) round(runif(NROW(x), 0, 3), 1) else NULL
    label <- paste(case$kind, metric, "k =", case$k, if (case$weighted) "weighted")
    fit <- function(refine) {
      fastclara(x, case$k, samples = 3, sampsize = 40 + 5 * case$k, metric = metric,
                seed = i, weights = w, refine = refine)
    }
    plain <- fit(FALSE)
    refined <- fit(TRUE)
    # The sample part is the unrefined fit's.
    expect_identical(refined$sample, plain$sample, label = label)
    expect_identical(refined$sample_costs, plain$sample_costs, label = label)
    expect_identical(refined$sample_cost, plain$cost, label = label)
    expect_identical(refined$sample_medoids, plain$i.med, label = label)
    expect_identical(refined$silinfo, plain$silinfo, label = label)
    expect_false(plain$refine)
    expect_null(plain$refine_gain)
    # Never above the sample's cost; the gain is the difference.
    expect_lte(refined$cost, plain$cost * (1 + 1e-12))
    expect_identical(refined$refine_gain, refined$sample_cost - refined$cost, label = label)
    gains <- gains + (refined$refine_gain > 0)
    # The search over all the objects is fastpam()'s from those medoids.
    full <- suppressMessages(fastpam(x, case$k, medoids = plain$i.med, metric = metric,
                                     weights = w))
    expect_identical(refined$cost, full$cost, label = label)
    expect_identical(refined$i.med, full$id.med, label = label)
    expect_identical(unname(refined$clustering), unname(full$clustering), label = label)
    expect_identical(refined$refine_swaps, full$swaps, label = label)
    expect_equal(refined$objective, full$objective[["swap"]], label = label)
    expect_identical(unname(refined$clusinfo[, "size"]), unname(full$clusinfo[, "size"]))
    expect_identical(unname(refined$clustering[refined$i.med]), seq_len(case$k))
  }
  # Samples of 40-70 of 400 objects leave the search something to gain.
  expect_gt(gains, nrow(cases) / 2)
})

test_that("the refinement is the same on every number of threads, and printed", {
  x <- refine_data("plain", 600, 7)
  one <- fastclara(x, 4, samples = 2, sampsize = 50, seed = 3, threads = 1, refine = TRUE)
  two <- fastclara(x, 4, samples = 2, sampsize = 50, seed = 3, threads = 2, refine = TRUE)
  expect_identical(one[names(one) != "threads" & names(one) != "call"],
                   two[names(two) != "threads" & names(two) != "call"])
  expect_output(print(one), "refined on all objects")
  expect_output(print(one), "Refined: .*from the best sample's medoids \\(cost [0-9.]+\\): [0-9.]+ lower")
  expect_output(print(summary(one)), "Refined: ")
  expect_output(fastclara(x, 4, samples = 2, sampsize = 50, seed = 3, refine = TRUE, trace = TRUE),
                "refinement over all 600 objects.*iteration 1: .*refinement: cost")
})

test_that("a chunk set is not refined: a clear error before the samples", {
  skip_if_not_installed("bigmemory")
  dir <- withr::local_tempfile()
  set <- write_chunks(refine_data("plain", 120), dir, rows_per_chunk = 50)
  expect_error(fastclara(set, 2, samples = 1, sampsize = 40, seed = 1, refine = TRUE),
               "`refine = TRUE` is not available for a chunk set", class = "tavlin_error")
})

test_that("a bad refine is an error naming it, and so are pairs without a dissimilarity", {
  x <- refine_data("plain", 100)
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1, NULL)) {
    expect_error(fastclara(x, 2, refine = bad), "`refine` must be TRUE or FALSE",
                 class = "tavlin_error")
  }
  # The samples may avoid rows without a variable in common; the search over
  # all the objects cannot.
  x[1, 1:2] <- NA
  x[2, 3] <- NA
  expect_error(fastclara(x, 2, samples = 2, sampsize = 20, seed = 1, refine = TRUE),
               "`refine = TRUE` needs the dissimilarities of all pairs of objects: Rows 1 and 2",
               class = "tavlin_error")
})

test_that("the refinement without the stored dissimilarities is the same fit", {
  cases <- list(list(kind = "plain", metric = "euclidean", w = FALSE),
                list(kind = "missing", metric = "manhattan", w = TRUE),
                list(kind = "mixed", metric = "gower", w = TRUE))
  for (case in cases) {
    x <- refine_data(case$kind, 500, 11)
    w <- if (case$w) round(runif(NROW(x), 0, 3), 1) else NULL
    fit <- function(threads) {
      fastclara(x, 5, samples = 2, sampsize = 50, metric = case$metric, seed = 2,
                weights = w, threads = threads, refine = TRUE)
    }
    stored <- fit(2)
    # With as little memory as this, the search computes every dissimilarity.
    computed <- withr::with_options(list(tavlin.memory = 1e5), list(fit(1), fit(2)))
    expect_identical(stored$refine_store, "double")
    expect_output(print(computed[[1]]), "swaps?, dissimilarities computed as needed")
    for (other in computed) {
      expect_identical(other$refine_store, "none")
      keep <- setdiff(names(stored), c("refine_store", "threads", "call"))
      expect_identical(other[keep], stored[keep], label = paste(case$kind, other$threads))
    }
  }
  # Rows without a variable in common are refused on the computed path too.
  x <- refine_data("plain", 100)
  x[1, 1:2] <- NA
  x[2, 3] <- NA
  withr::with_options(list(tavlin.memory = 1e5), expect_error(
    fastclara(x, 2, samples = 2, sampsize = 20, seed = 1, refine = TRUE),
    "`refine = TRUE` needs the dissimilarities of all pairs of objects: Rows 1 and 2",
    class = "tavlin_error"))
})

# The messages of the progression conditions `expr` signals.
progress_messages <- function(expr) {
  messages <- character()
  steps <- 0
  withCallingHandlers(expr, progression = function(p) {
    if (!is.null(p$message) && length(p$message) == 1L) {
      messages <<- c(messages, p$message)
    }
    if (identical(p$type, "update")) {
      steps <<- steps + p$amount
    }
  })
  list(messages = messages, steps = steps)
}

test_that("long fits report phases and passes through progressr, short ones nothing", {
  skip_if_not_installed("progressr")
  x <- refine_data("plain", 500, 2)
  # Below the size that reports, nothing is signalled.
  quiet <- withr::with_options(list(progressr.enable = TRUE),
                               progress_messages(fastpam(x, 4, seed = 1)))
  expect_identical(quiet$messages, character())
  # progressr signals in interactive sessions only unless it is enabled.
  withr::local_options(tavlin.progress_from = 100, progressr.enable = TRUE)
  # The unweighted fit in one native call: the engine's lines, each start's
  # first; the weighted fit start by start, then the statistics.
  seen <- progress_messages(fit <- fastpam(x, 4, seed = 1, nstart = 2))
  expect_identical(seen$messages[1:3], c("dissimilarities", "LAB", "start 1 of 2 (seed 1)"))
  expect_match(seen$messages[4], "^start: 4 medoids, cost ")
  expect_true(any(grepl("^iteration 1: ", seen$messages)))
  expect_true("start 2 of 2 (seed 2)" %in% seen$messages)
  expect_identical(seen$steps, 3)
  w <- rep(1.5, nrow(x))
  weighted <- progress_messages(wfit <- fastpam(x, 4, seed = 1, nstart = 2, weights = w))
  expect_identical(weighted$messages[1:2], c("dissimilarities", "LAB (start 1 of 2)"))
  expect_match(weighted$messages[3], "^start: 4 medoids, cost ")
  expect_true("LAB (start 2 of 2)" %in% weighted$messages)
  expect_identical(tail(weighted$messages, 1), "statistics")
  expect_identical(weighted$steps, 3)
  # The same fits as without progress, and trace still prints each line.
  expect_identical(fit[names(fit) != "call"],
                   fastpam(x, 4, seed = 1, nstart = 2)[names(fit) != "call"])
  expect_identical(wfit[names(wfit) != "call"],
                   fastpam(x, 4, seed = 1, nstart = 2, weights = w)[names(wfit) != "call"])
  for (weights in list(NULL, w)) {
    expect_output(progress_messages(fastpam(x, 4, seed = 1, nstart = 2, trace = TRUE,
                                            weights = weights)),
                  "start 1 of 2 \\(seed 1\\)\nstart: 4 medoids.*iteration 1: .*start 2 of 2")
  }
  # Without the stored dissimilarities, the same phases.
  none <- progress_messages(fastpam(x, 4, seed = 1, store = "none"))
  expect_identical(none$messages[1], "LAB")
  expect_true(any(grepl("^iteration 1: ", none$messages)))
  expect_identical(none$steps, 2)
  refined <- progress_messages(fastclara(x, 4, samples = 2, sampsize = 50, seed = 1,
                                         refine = TRUE))
  expect_true(any(grepl("^refinement: start: 4 medoids", refined$messages)))
  expect_true(any(grepl("^refinement: iteration 1: ", refined$messages)))
  expect_identical(refined$steps, 3)
  # With handlers, a progress bar of the whole run finishes without a fault.
  expect_no_error(progressr::with_progress(
    fastclara(x, 4, samples = 2, sampsize = 50, seed = 1, refine = TRUE),
    handlers = progressr::handler_void()))
})

test_that("an error in a progress handler ends the run as an R error", {
  skip_if_not_installed("progressr")
  withr::local_options(tavlin.progress_from = 100, progressr.enable = TRUE)
  x <- refine_data("plain", 300, 4)
  failing <- function(p) {
    if (length(p$message) == 1L && grepl("^iteration 1", p$message)) stop("handler failed")
  }
  expect_error(withCallingHandlers(fastpam(x, 4, seed = 1), progression = failing),
               "handler failed")
  # The engine is left in order: the next fit runs.
  expect_s3_class(fastpam(x, 4, seed = 1), "fastpam")
})
