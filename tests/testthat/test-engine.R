# The native entry, called as the package calls it (tavlin:::cpp_fastpam) and,
# where the number of arguments matters, through .Call on the registered
# routine itself.

engine <- tavlin:::cpp_fastpam
routine <- tavlin:::`_tavlin_cpp_fastpam`

# Six points on a line: BUILD and LAB (seed 1) end on different medoids, and
# LAB seeds 1 and 3 differ from each other.
d6 <- dist(c(0, 1, 2, 10, 11, 30))

# Runs the engine on `args`, a list of the seven arguments by name.
run <- function(args) {
  engine(args$rdist, args$n, args$k, args$maxiter, args$init, args$fasttol, args$seed)
}
base_args <- list(rdist = d6, n = 6L, k = 3L, maxiter = 0L, init = "BUILD", fasttol = 1, seed = 1L)
with_args <- function(...) utils::modifyList(base_args, list(...))

# The condition an expression raises (fails the test when there is none).
condition_of <- function(expr) {
  cond <- tryCatch({
    expr
    NULL
  }, error = function(e) e)
  if (is.null(cond)) stop("expected an error, the call returned normally")
  cond
}

test_that("arguments are converted as R coerces them", {
  iris_d <- dist(iris[, 1:4])
  cases <- list(
    list(what = "k = 3.7 arrives as 3",
         got = with_args(k = 3.7), want = with_args(k = 3L)),
    list(what = "n = TRUE arrives as 1",
         got = with_args(n = TRUE), want = with_args(n = 1L)),
    list(what = "maxiter = NA means no iteration limit",
         got = list(rdist = iris_d, n = 150L, k = 3L, maxiter = NA, init = "LAB", fasttol = 1, seed = 1L),
         want = list(rdist = iris_d, n = 150L, k = 3L, maxiter = 0L, init = "LAB", fasttol = 1, seed = 1L)),
    list(what = "an integer rdist equals the same doubles (BUILD)",
         got = with_args(rdist = as.integer(d6)), want = with_args(rdist = as.double(d6))),
    list(what = "an integer rdist equals the same doubles (LAB)",
         got = with_args(rdist = as.integer(d6), init = "LAB"),
         want = with_args(rdist = as.double(d6), init = "LAB"))
  )
  for (case in cases) {
    expect_identical(run(case$got), run(case$want), label = case$what)
  }
  expect_length(run(with_args(k = 3.7))$medoids, 3L)
  expect_identical(run(with_args(n = TRUE, k = 1L)),
                   list(cost = 0, medoids = 0L, assignment = 1L))
  # The iris fixture needs more than one iteration, so "no limit" is visible.
  limited <- engine(iris_d, 150L, 3L, 1L, "LAB", 1, 1L)
  unlimited <- engine(iris_d, 150L, 3L, NA, "LAB", 1, 1L)
  expect_false(identical(limited, unlimited))
  expect_lt(unlimited$cost, limited$cost)
})

test_that("conversion failures carry the exact messages", {
  cases <- list(
    list(args = with_args(n = c(6L, 6L)),
         msg = "Expecting a single value: [extent=2]."),
    list(args = with_args(k = NULL),
         msg = "Expecting a single value: [extent=0]."),
    list(args = with_args(init = c("BUILD", "BUILD")),
         msg = "Expecting a single string value: [type=character; extent=2]."),
    list(args = with_args(init = 1),
         msg = "Expecting a single string value: [type=double; extent=1]."),
    list(args = with_args(seed = "1"),
         msg = "Not compatible with requested type: [type=character; target=integer]."),
    list(args = with_args(fasttol = "1"),
         msg = "Not compatible with requested type: [type=character; target=double]."),
    list(args = with_args(rdist = as.list(d6)),
         msg = "Not compatible with requested type: [type=list; target=double]."),
    list(args = with_args(seed = "1", n = c(6L, 6L)),
         msg = "Not compatible with requested type: [type=character; target=integer].")
  )
  reference <- run(base_args)
  for (case in cases) {
    cond <- condition_of(run(case$args))
    expect_identical(conditionMessage(cond), case$msg)
    expect_identical(class(cond), c("Rcpp::not_compatible", "C++Error", "error", "condition"))
    expect_identical(run(base_args), reference)
  }
})

test_that("arguments are converted in the order seed, fasttol, init, maxiter, k, n, rdist", {
  # Every argument bad, each with a message of its own; repairing them one at
  # a time in that order shows which is converted next.
  bad <- list(
    seed = list(value = "x", msg = "[type=character; target=integer]"),
    fasttol = list(value = c(1, 1, 1), msg = "[extent=3]"),
    init = list(value = 5, msg = "[type=double; extent=1]"),
    maxiter = list(value = 1:4, msg = "[extent=4]"),
    k = list(value = 1:5, msg = "[extent=5]"),
    n = list(value = 1:6, msg = "[extent=6]"),
    rdist = list(value = list(1), msg = "[type=list; target=double]")
  )
  args <- utils::modifyList(base_args, lapply(bad, `[[`, "value"))
  for (name in names(bad)) {
    cond <- condition_of(run(args))
    expect_match(conditionMessage(cond), bad[[name]]$msg, fixed = TRUE, label = name)
    args[[name]] <- base_args[[name]]
  }
  expect_identical(run(args), run(base_args))
})

test_that("R refuses a .Call with other than seven arguments", {
  expect_identical(.Call(routine, d6, 6L, 3L, 0L, "BUILD", 1, 1L), run(base_args))
  too_few <- condition_of(.Call(routine, d6, 6L, 3L, 0L, "BUILD", 1))
  too_many <- condition_of(.Call(routine, d6, 6L, 3L, 0L, "BUILD", 1, 1L, 1L))
  expect_match(conditionMessage(too_few), "Incorrect number of arguments (6), expecting 7", fixed = TRUE)
  expect_match(conditionMessage(too_many), "Incorrect number of arguments (8), expecting 7", fixed = TRUE)
  # Refused by R itself: no C++ exception was translated.
  expect_false(inherits(too_few, "C++Error"))
  expect_false(inherits(too_many, "C++Error"))
})

test_that("the library registers its routines and no dynamic lookup", {
  routines <- getDLLRegisteredRoutines("tavlin")
  expect_true(all(c("_tavlin_cpp_fastpam", "_tavlin_cpp_engine", "_tavlin_cpp_condense",
                    "_tavlin_cpp_cores") %in% names(routines$.Call)))
  # The reference keeps its seven arguments; R checks the others' counts on every call.
  expect_identical(routines$.Call[["_tavlin_cpp_fastpam"]]$numParameters, 7L)
  expect_length(routines$.C, 0L)
  expect_length(routines$.Fortran, 0L)
  expect_length(routines$.External, 0L)
  expect_false(unclass(getLoadedDLLs()[["tavlin"]])$dynamicLookup)
})

test_that("only the exact name BUILD selects BUILD", {
  build <- engine(d6, 6L, 3L, 0L, "BUILD", 1, 1L)
  lab <- engine(d6, 6L, 3L, 0L, "LAB", 1, 1L)
  expect_false(identical(build$medoids, lab$medoids))
  for (init in list("build", "Build", "BUILD ", " BUILD", "", "LAB", "PAM", NA_character_)) {
    got <- engine(d6, 6L, 3L, 0L, init, 1, 1L)
    expect_identical(got, lab, label = encodeString(init, quote = "\""))
  }
})

test_that("BUILD ignores the seed, LAB repeats itself for the same seed", {
  seeds <- list(1L, 3L, -7L, 123456789L, NA_integer_)
  build <- engine(d6, 6L, 3L, 0L, "BUILD", 1, 1L)
  lab <- lapply(seeds, function(seed) engine(d6, 6L, 3L, 0L, "LAB", 1, seed))
  for (i in seq_along(seeds)) {
    expect_identical(engine(d6, 6L, 3L, 0L, "BUILD", 1, seeds[[i]]), build)
    # Asked again after calls with other seeds: nothing is kept between calls.
    expect_identical(engine(d6, 6L, 3L, 0L, "LAB", 1, seeds[[i]]), lab[[i]])
  }
  # The seed does reach LAB, so BUILD's indifference to it means something.
  expect_false(identical(lab[[1]]$medoids, lab[[2]]$medoids))
})

test_that("the result is a bare named list of cost, medoids and assignment", {
  cases <- list(
    list(args = base_args, medoids = 3L),
    list(args = with_args(init = "LAB"), medoids = 3L),
    list(args = with_args(k = 10L, init = "LAB"), medoids = 6L),
    list(args = with_args(k = 10L), medoids = 0L),
    list(args = with_args(n = 1L, k = 1L), medoids = 1L),
    list(args = with_args(rdist = numeric(0), n = 0L), medoids = 0L),
    list(args = with_args(rdist = numeric(0), n = 0L, init = "LAB"), medoids = 0L)
  )
  for (case in cases) {
    res <- run(case$args)
    expect_identical(attributes(res), list(names = c("cost", "medoids", "assignment")))
    expect_type(res$cost, "double")
    expect_type(res$medoids, "integer")
    expect_type(res$assignment, "integer")
    expect_length(res$cost, 1L)
    expect_length(res$medoids, case$medoids)
    expect_length(res$assignment, case$args$n)
    expect_null(attributes(res$cost))
    expect_null(attributes(res$medoids))
    expect_null(attributes(res$assignment))
  }
})

test_that("medoids are zero-based object numbers, assignment one-based cluster numbers", {
  # BUILD takes object 3 (at 10) first and object 0 second; no swap helps.
  res <- engine(dist(c(0, 1, 9, 10, 11)), 5L, 2L, 0L, "BUILD", 1, 1L)
  expect_identical(res, list(cost = 3, medoids = c(3L, 0L), assignment = c(2L, 2L, 1L, 1L, 1L)))

  # Every medoid is in its own cluster, and every object in the cluster of
  # its nearest medoid.
  m <- as.matrix(d6)
  for (init in c("BUILD", "LAB")) {
    res <- engine(d6, 6L, 3L, 0L, init, 1, 1L)
    expect_true(all(res$medoids >= 0L & res$medoids < 6L))
    expect_identical(res$assignment[res$medoids + 1L], seq_along(res$medoids))
    nearest <- m[, res$medoids + 1L, drop = FALSE]
    expect_identical(res$assignment, unname(apply(nearest, 1, which.min)))
    expect_equal(res$cost, sum(apply(nearest, 1, min)))
  }
})

test_that("rdist is left as it was", {
  pts <- matrix(c(0, 1, 2, 10, 11, 30, 5, 4, 3, 2, 1, 0), ncol = 2,
                dimnames = list(letters[1:6], NULL))
  inputs <- list(dist(pts), dist(pts, method = "manhattan", diag = TRUE, upper = TRUE),
                 as.double(d6), c(as.double(d6), 7, 8))
  for (input in inputs) {
    for (init in c("BUILD", "LAB")) {
      before <- unserialize(serialize(input, NULL))  # a copy that shares no memory
      engine(input, 6L, 3L, 0L, init, 1, 1L)
      expect_identical(input, before)
      expect_identical(attributes(input), attributes(before))
    }
  }
})

test_that("unusable sizes and distances are R errors naming the argument", {
  with_bad <- function(pos, value) {
    x <- as.double(d6)
    x[pos] <- value
    with_args(rdist = x)
  }
  cases <- list(
    list(args = with_args(n = -1L), arg = "n"),
    list(args = with_args(n = NA_integer_), arg = "n"),
    list(args = with_args(n = 46342L), arg = "n"),
    list(args = with_args(n = .Machine$integer.max), arg = "n"),
    # 46341 objects are allowed; what is missing then is the distances.
    list(args = with_args(n = 46341L), arg = "rdist"),
    list(args = with_args(n = 7L), arg = "rdist"),
    list(args = with_args(rdist = numeric(0), n = 2L), arg = "rdist"),
    list(args = with_args(rdist = as.double(d6)[-15], n = 6L), arg = "rdist"),
    list(args = with_args(k = 32769L), arg = "k"),
    list(args = with_args(k = .Machine$integer.max), arg = "k"),
    list(args = with_bad(4, NA), arg = "rdist"),
    list(args = with_bad(1, NaN), arg = "rdist"),
    list(args = with_bad(15, -1), arg = "rdist"),
    list(args = with_bad(7, -Inf), arg = "rdist"),
    list(args = with_bad(2, Inf), arg = "rdist"),
    list(args = with_bad(9, .Machine$double.xmax), arg = "rdist"),
    list(args = utils::modifyList(with_bad(3, NA), list(init = "LAB")), arg = "rdist")
  )
  reference <- run(base_args)
  for (case in cases) {
    cond <- condition_of(run(case$args))
    expect_identical(class(cond), c("std::invalid_argument", "C++Error", "error", "condition"))
    expect_match(conditionMessage(cond), paste0("`", case$arg, "`"), fixed = TRUE)
    expect_identical(run(base_args), reference)
  }
  # Just inside the limits, and values after the first n(n-1)/2 are not read.
  expect_length(run(with_args(k = 32768L, init = "LAB"))$medoids, 6L)
  expect_identical(run(with_args(rdist = c(as.double(d6), NA, -1, Inf))), reference)
  expect_identical(run(with_args(rdist = c(as.double(d6), NA), init = "LAB")),
                   run(with_args(init = "LAB")))
})

test_that("k below one gives one medoid, k above n all objects (LAB) or none (BUILD)", {
  m <- as.matrix(d6)
  for (k in list(0L, -1L, -100L, NA_integer_)) {
    for (init in c("BUILD", "LAB")) {
      res <- engine(d6, 6L, k, 0L, init, 1, 1L)
      expect_length(res$medoids, 1L)
      expect_identical(res$assignment, rep(1L, 6))
      expect_equal(res$cost, sum(m[, res$medoids + 1L]))
    }
  }
  for (k in list(7L, 100L)) {
    lab <- engine(d6, 6L, k, 0L, "LAB", 1, 1L)
    expect_setequal(lab$medoids, 0:5)
    expect_identical(lab$assignment[lab$medoids + 1L], 1:6)
    expect_identical(lab$cost, 0)
    expect_identical(engine(d6, 6L, k, 0L, "BUILD", 1, 1L),
                     list(cost = 0, medoids = integer(0), assignment = rep(0L, 6)))
  }
})

test_that("BUILD on iris reaches cluster::pam's medoids and cost", {
  skip_if_not_installed("cluster")
  d <- dist(iris[, 1:4])
  res <- engine(d, 150L, 3L, 0L, "BUILD", 1, 1L)
  ref <- cluster::pam(d, 3)
  ref_cost <- unname(ref$objective["swap"]) * 150
  expect_lt(abs(res$cost - ref_cost) / ref_cost, 1e-9)
  expect_setequal(res$medoids + 1L, ref$id.med)
  # The same partition; our cluster numbers follow our medoid list.
  relabelled <- unname(ref$clustering[res$medoids + 1L])[res$assignment]
  expect_identical(relabelled, unname(ref$clustering))
})

# ---- the engine of fastpam(): cpp_engine() and cpp_condense() -----------------

threaded <- tavlin:::cpp_engine
condense <- function(x) tavlin:::cpp_condense(x, "`x`", quote(f()))

# Skips a test too slow for valgrind's memcheck (tools/valgrind.R runs this file).
skip_under_valgrind <- function() {
  skip_if(grepl("vgpreload", Sys.getenv("LD_PRELOAD"), fixed = TRUE), "too slow under valgrind")
}

# The part of an engine result that must equal the reference's.
core_of <- function(res) res[c("cost", "medoids", "assignment")]

# The cases of `inputs` (a list of d, n and k values) where the engine on 1
# or 2 threads differs from the reference, for each init, fasttol and maxiter.
identity_mismatches <- function(inputs, inits = c("BUILD", "LAB"), fasttols = c(1, 0.5, 0),
                                maxiters = c(0L, 1L), seed = 3L) {
  found <- character(0)
  for (input in inputs) {
    for (k in input$k) {
      for (init in inits) {
        for (fasttol in fasttols) {
          for (maxiter in maxiters) {
            want <- reference(input$d, input$n, k, maxiter, init, fasttol, seed)
            for (threads in 1:2) {
              got <- threaded(input$d, input$n, k, maxiter, init, fasttol, seed, threads = threads)
              if (!identical(core_of(got), want)) {
                found <- c(found, sprintf("%s: k = %d, %s, fasttol = %g, maxiter = %d, threads = %d",
                                          input$what, k, init, fasttol, maxiter, threads))
              }
            }
          }
        }
      }
    }
  }
  found
}
reference <- tavlin:::cpp_fastpam

test_that("the engine on 1 or 2 threads gives the reference's medoids, assignment and cost", {
  withr::local_seed(11)
  # Manhattan distances of points on a grid of (g + 1)^2 places, some taken
  # twice: swaps whose changes tie exactly, which only the order of the
  # candidates decides.
  grid <- function(n, g) {
    as.double(dist(matrix(sample(0:g, 2 * n, TRUE), ncol = 2), "manhattan"))
  }
  # No size is a multiple of the scan's blocks of 16 objects; each pair of k
  # straddles (n - 1) / 16, where the search changes its scan; 531 objects
  # make several tiles of the parallel passes.
  inputs <- list(
    list(what = "two objects", d = 1, n = 2L, k = 1:2),
    list(what = "grid of 37", d = grid(37, 9), n = 37L, k = 2:3),
    list(what = "duplicates", d = as.double(dist(sample(c(0, 0, 1, 5, 9), 50, TRUE))), n = 50L,
         k = 3:4),
    list(what = "all zero", d = rep(0, 210), n = 21L, k = 1:2),
    list(what = "uniform", d = as.double(dist(matrix(runif(200), ncol = 2))), n = 100L, k = 6:7),
    list(what = "grid of 161", d = grid(161, 14), n = 161L, k = 10:11),
    list(what = "grid of 531", d = grid(531, 9), n = 531L, k = 33:34)
  )
  expect_identical(identity_mismatches(inputs), character(0))
})

test_that("the engine's parallel passes over all objects keep the reference's result", {
  # Those passes (the assignment, the recomputed changes of later swaps, the
  # swaps' updates) start at 8192 objects; LAB's search makes several swaps
  # per iteration here.
  skip_on_cran()
  skip_under_valgrind()
  withr::local_seed(12)
  n <- 8193L
  d <- as.double(dist(matrix(round(runif(2 * n), 2), ncol = 2)))
  expect_identical(identity_mismatches(list(list(what = "8193 objects", d = d, n = n, k = 3L)),
                                       inits = "LAB", fasttols = 1, maxiters = 2L),
                   character(0))
})

test_that("the engine reports the recomputed total and the search's counts", {
  d <- dist(iris[, 1:4])
  m <- as.matrix(d)
  # Each object's distance to its medoid, summed in object order in doubles.
  total_of <- function(res) Reduce(`+`, m[cbind(1:150, res$medoids[res$assignment] + 1L)])
  for (init in c("BUILD", "LAB")) {
    res <- threaded(d, 150L, 3L, 0L, init, 1, 1L, threads = 2L)
    expect_identical(names(res), c("cost", "total", "initial", "medoids", "assignment",
                                   "iterations", "swaps", "resumes", "converged"))
    expect_identical(res$total, total_of(res))
    expect_equal(res$cost, res$total, tolerance = 1e-12)
    start <- threaded(d, 150L, 3L, 0L, init, 1, 1L, do_swap = FALSE)
    expect_identical(res$initial, start$total)
    expect_gt(res$initial, res$total)
    expect_true(res$converged)
    expect_gte(res$iterations, 2L)  # the last one finds nothing
    expect_gte(res$swaps, 1L)
    expect_identical(c(start$iterations, start$swaps), c(0L, 0L))
    limited <- threaded(d, 150L, 3L, 1L, init, 1, 1L)
    expect_identical(limited$iterations, 1L)
    expect_false(limited$converged)
  }
  # From the medoids it found, the search stops after one iteration, without a swap.
  again <- threaded(d, 150L, 3L, 0L, "LAB", 1, 1L, medoids = res$medoids + 1L)
  expect_identical(again[c("medoids", "assignment", "total")], res[c("medoids", "assignment", "total")])
  expect_identical(c(again$iterations, again$swaps), c(1L, 0L))
})

test_that("the engine checks every distance, on any thread, and names them as told", {
  n <- 400L  # 79800 distances: two chunks of the parallel check
  base <- as.double(dist(seq_len(n)))
  cases <- list(
    list(at = 3, value = NA, shown = "NA or NaN"),
    list(at = 3, value = NaN, shown = "NA or NaN"),
    list(at = 79800, value = -1, shown = "negative (-1)"),
    list(at = 70000, value = -Inf, shown = "negative"),
    list(at = 1, value = Inf, shown = "infinite or too large"),
    list(at = 66000, value = .Machine$double.xmax, shown = "infinite or too large"),
    # The first bad value counts, whichever thread finds it.
    list(at = c(65000, 66000), value = c(-2, NA), shown = "negative (-2)"),
    list(at = c(66000, 79799), value = c(NaN, -3), shown = "NA or NaN")
  )
  for (case in cases) {
    d <- replace(base, case$at, case$value)
    for (threads in 1:2) {
      cond <- condition_of(threaded(d, n, 2L, 0L, "BUILD", 1, 1L, threads = threads, what = "`x`",
                                    call = quote(f())))
      expect_s3_class(cond, "tavlin_error")
      expect_identical(conditionCall(cond), quote(f()))
      expect_match(conditionMessage(cond),
                   sprintf("`x` must hold finite, non-negative distances; element %d is %s",
                           case$at[1], case$shown), fixed = TRUE)
    }
  }
  # Values after the first n(n-1)/2 are not read.
  expect_identical(core_of(threaded(c(as.double(d6), NA, -1), 6L, 3L, 0L, "BUILD", 1, 1L)),
                   run(base_args))
  # Sums of valid values must stay below a quarter of the largest double.
  expect_error(threaded(rep(1e307, 10), 5L, 2L, 0L, "BUILD", 1, 1L, what = "`x`"),
               "`x` add up to 1e+308; the sum must stay below", fixed = TRUE, class = "tavlin_error")
  expect_length(threaded(rep(4e306, 10), 5L, 2L, 0L, "BUILD", 1, 1L)$medoids, 2L)
})

test_that("the engine refuses what it cannot run, naming the argument", {
  cases <- list(
    list(n = 0L, msg = "`n` must be a positive number of objects, not 0."),
    list(k = 0L, msg = "`k` must be between 1 and 6, not 0."),
    list(k = 7L, msg = "`k` must be between 1 and 6, not 7."),
    list(threads = 0L, msg = "`threads` must be at least 1, not 0."),
    list(medoids = 1:2, msg = "`medoids` must hold k = 3 objects, not 2."),
    list(medoids = integer(), msg = "`medoids` must hold k = 3 objects, not 0."),
    list(medoids = c(1L, 7L, 2L), msg = "`medoids` must be object numbers between 1 and 6, not 7."),
    list(medoids = c(0L, 1L, 2L), msg = "`medoids` must be object numbers between 1 and 6, not 0."),
    list(medoids = c(4L, 2L, 4L), msg = "`medoids` must be distinct; object 4 is given twice."),
    list(medoids = c(1L, NA, 2L), msg = "`medoids` must not hold NA."),
    list(rdist = as.integer(d6), msg = "The dissimilarities must be a double vector."),
    list(rdist = as.double(d6)[-15], msg = "must hold n(n-1)/2 = 15 distances for n = 6, not 14."),
    # The count of distances needs 64 bits beyond 46341 objects.
    list(n = 46342L, msg = "must hold n(n-1)/2 = 1073767311 distances for n = 46342, not 15."),
    list(n = .Machine$integer.max,
         msg = "must hold n(n-1)/2 = 2305843005992468481 distances for n = 2147483647, not 15.")
  )
  call_with <- function(args) {
    a <- utils::modifyList(list(rdist = as.double(d6), n = 6L, k = 3L, medoids = NULL, threads = 2L),
                           args)
    threaded(a$rdist, a$n, a$k, 0L, "BUILD", 1, 1L, medoids = a$medoids, threads = a$threads,
             call = quote(f()))
  }
  for (case in cases) {
    cond <- condition_of(call_with(case[names(case) != "msg"]))
    expect_s3_class(cond, "tavlin_error")
    expect_match(conditionMessage(cond), case$msg, fixed = TRUE)
  }
})

test_that("cpp_condense takes the lower triangle where isSymmetric() sees a symmetric matrix", {
  withr::local_seed(13)
  m <- as.matrix(dist(matrix(runif(40), ncol = 2)))
  nudge <- function(x, i, j, by) {
    x[i, j] <- x[i, j] * (1 + by)
    x
  }
  with_na <- m
  with_na[2, 5] <- with_na[5, 2] <- NA
  cases <- list(
    list(what = "symmetric", x = m),
    list(what = "inside the tolerance", x = nudge(m, 3, 1, 1e-15)),
    list(what = "outside the tolerance", x = nudge(m, 3, 1, 1e-9)),
    list(what = "upper triangle off", x = nudge(m, 1, 3, 0.5)),
    list(what = "NA on both sides", x = with_na),
    list(what = "NA on one side", x = replace(m, 2, NA)),
    list(what = "Inf on one side", x = replace(m, 2, Inf)),
    list(what = "one object", x = matrix(0, 1, 1)),
    list(what = "empty", x = matrix(0, 0, 0))
  )
  for (case in cases) {
    got <- tryCatch(condense(case$x), error = function(e) e)
    if (isSymmetric(case$x)) {
      expect_identical(got, as.vector(stats::as.dist(case$x)), label = case$what)
    } else {
      expect_s3_class(got, "tavlin_error")
      expect_identical(conditionMessage(got),
                       "`x` must be a symmetric matrix of dissimilarities when `diss = TRUE`.",
                       label = case$what)
    }
  }
  # isSymmetric() sees both kinds in this table.
  expect_setequal(vapply(cases, function(case) isSymmetric(case$x), logical(1)), c(TRUE, FALSE))
  # The diagonal is checked first; the matrix is left as it was.
  before <- m + 0
  condense(m)
  expect_identical(m, before)
  for (bad in list(1e-300, NA, -1)) {
    expect_error(condense(replace(m, 20 * 3 + 4, bad)),
                 "`x` must have zeros on its diagonal when `diss = TRUE`", fixed = TRUE,
                 class = "tavlin_error")
  }
  expect_error(condense(m[, -1]), "`x` must be a square matrix.", fixed = TRUE)
  expect_error(condense(round(m)), NA)
  expect_error(condense(matrix(1:4, 2)), "`x` must be a double matrix.", fixed = TRUE)
  expect_error(condense(as.double(m)), "`x` must be a double matrix.", fixed = TRUE)
})

test_that("a time limit from setTimeLimit() is R's catchable error in every native pass", {
  skip_if(nzchar(Sys.getenv("TAVLIN_VALGRIND")), "runs are timed against a limit")
  # Each case repeats a pass of a good part of a second, so that the limit
  # falls inside one, where R's check of the pass sees it; a user interrupt
  # there stays an interrupt (the child-process tests of fastpam(), the
  # distances and fastclara()).
  set.seed(1)
  x <- matrix(runif(18000), ncol = 6)
  d <- dist(x[1:2000, ])
  fit <- fastpam(x, 100, seed = 1, keep.diss = FALSE, threads = 2)
  big <- x[rep(seq_len(nrow(x)), 40), ]
  cases <- list(
    BUILD = quote(fastpam(d, 200, init = "BUILD", threads = 2)),
    LAB = quote(fastpam(d, 200, nstart = 20, threads = 2)),
    distances = quote(tavlin:::native_dist(x, "canberra", 2, 2L, NULL)),
    statistics = quote(summary(fit, threads = 2)),
    predict = quote(predict(fit, big, threads = 2)),
    fastclara = quote(fastclara(x, 100, samples = 5, sampsize = 2000, threads = 2, seed = 1))
  )
  for (name in names(cases)) {
    outcome <- tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      for (i in 1:10000) eval(cases[[name]])
      "finished"
    }, error = function(e) conditionMessage(e), interrupt = function(e) "an interrupt",
    finally = setTimeLimit())
    expect_identical(outcome, "reached elapsed time limit", label = name)
  }
})
