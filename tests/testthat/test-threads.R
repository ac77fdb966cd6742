test_that("the thread count comes from the first setting that is set, in the documented order", {
  cores <- unname(tavlin:::available_cores())
  cases <- list(
    list(opt = NULL, omp = "", limit = "", threads = cores, source = "parallelly::availableCores"),
    list(opt = NULL, omp = "1", limit = "", threads = 1L, source = "OMP_NUM_THREADS"),
    list(opt = NULL, omp = "2,1", limit = "", threads = min(2L, cores), source = "OMP_NUM_THREADS"),
    list(opt = NULL, omp = "100000", limit = "", threads = cores, source = "OMP_NUM_THREADS, "),
    list(opt = NULL, omp = "not a number", limit = "", threads = cores, source = "parallelly"),
    list(opt = NULL, omp = "", limit = "1", threads = 1L, source = "OMP_THREAD_LIMIT"),
    list(opt = 2L, omp = "1", limit = "", threads = 2L, source = "tavlin.threads"),
    list(opt = 3L, omp = "", limit = "2", threads = 3L, source = "tavlin.threads"),
    list(opt = NULL, omp = "3", limit = "2", threads = 2L, source = "OMP_NUM_THREADS, OMP_THREAD_LIMIT")
  )
  if (cores < 3L) {
    cases <- cases[-length(cases)]
  }
  for (case in cases) {
    withr::local_options(tavlin.threads = case$opt)
    withr::local_envvar(OMP_NUM_THREADS = case$omp, OMP_THREAD_LIMIT = case$limit)
    label <- sprintf("option %s, OMP_NUM_THREADS '%s', OMP_THREAD_LIMIT '%s'",
                     if (is.null(case$opt)) "unset" else format(case$opt), case$omp, case$limit)
    expect_identical(tavlin_threads(), case$threads, label = label)
    setting <- tavlin:::thread_setting()
    expect_true(grepl(case$source, setting$source, fixed = TRUE), label = paste(label, setting$source))
    expect_identical(tavlin:::check_threads(NULL, NULL), case$threads, label = label)
    # The argument comes first.
    expect_identical(tavlin:::check_threads(1L, NULL), 1L, label = label)
  }
})

test_that("R CMD check's core limit and mc.cores bound the cores available", {
  withr::local_options(tavlin.threads = NULL, mc.cores = 1L)
  withr::local_envvar(OMP_NUM_THREADS = "", OMP_THREAD_LIMIT = "")
  expect_identical(tavlin_threads(), 1L)
  withr::local_options(mc.cores = NULL)
  withr::local_envvar("_R_CHECK_LIMIT_CORES_" = "TRUE")
  expect_lte(tavlin_threads(), 2L)
})

test_that("tavlin_threads(verbose = TRUE) prints every setting and the one that decided", {
  withr::local_options(tavlin.threads = 2L)
  out <- capture.output(n <- tavlin_threads(verbose = TRUE))
  expect_identical(n, 2L)
  expect_match(out, "OMP_NUM_THREADS", fixed = TRUE, all = FALSE)
  expect_match(out, "parallelly::availableCores()", fixed = TRUE, all = FALSE)
  expect_identical(tail(out, 1),
                   "tavlin is using 2 threads (from getOption(\"tavlin.threads\")). See ?tavlin_threads.")
  expect_error(tavlin_threads(verbose = NA), "`verbose` must be TRUE or FALSE")
  withr::local_options(tavlin.threads = 0)
  expect_error(tavlin_threads(), "tavlin.threads")
})

test_that("OpenMP's variables count as the OpenMP runtime reads them, and invalid ones are ignored and marked", {
  withr::local_options(tavlin.threads = NULL)
  cores <- unname(tavlin:::available_cores())
  # The value, and the count it gives the runtime (libgomp) as
  # OMP_NUM_THREADS (nested levels: the first) and as OMP_THREAD_LIMIT; NA
  # where the runtime ignores it as invalid.
  values <- list(
    list("1.5", NA, NA), list("0", NA, NA), list("-1", NA, NA), list("abc", NA, NA),
    list("", NA, NA), list(" ", NA, NA), list("4", 4, 4), list(" 3 ", 3, 3), list("+2", 2, 2),
    list("007", 7, 7), list("2,1", 2, NA), list("2 , 1", 2, NA), list("2,", NA, NA),
    list(",2", NA, NA), list("2,0", NA, NA), list("3abc", NA, NA), list("1e2", NA, NA),
    list("0x10", NA, NA), list("1.0", NA, NA), list("3 4", NA, NA),
    list("99999999999999999999", Inf, Inf)
  )
  for (v in values) {
    for (variable in c("OMP_NUM_THREADS", "OMP_THREAD_LIMIT")) {
      count <- if (variable == "OMP_NUM_THREADS") v[[2]] else v[[3]]
      other <- setdiff(c("OMP_NUM_THREADS", "OMP_THREAD_LIMIT"), variable)
      withr::local_envvar(setNames(c(v[[1]], NA), c(variable, other)))
      label <- sprintf("%s = \"%s\"", variable, v[[1]])
      want <- if (is.na(count)) cores else as.integer(min(count, cores))
      expect_identical(tavlin_threads(), want, label = label)
      out <- capture.output(tavlin_threads(verbose = TRUE))
      line <- grep(paste0("^  ", variable, " "), out, value = TRUE)
      expect_identical(grepl("ignored, as the OpenMP runtime ignores it", line, fixed = TRUE),
                       is.na(count), label = label)
    }
  }
})

test_that("tavlin_threads(verbose = TRUE) prints its table under an invalid option, marking it", {
  withr::local_envvar(OMP_NUM_THREADS = NA, OMP_THREAD_LIMIT = NA)
  for (bad in list(1.5, 0, -1, 2000, NA, "4", "abc", "", c(2, 3), list(2), TRUE)) {
    withr::local_options(tavlin.threads = bad)
    label <- paste("tavlin.threads =", deparse(bad))
    message <- tryCatch(tavlin_threads(), tavlin_error = conditionMessage)
    expect_match(message, "`getOption(\"tavlin.threads\")` must be a whole number between 1 and 1024",
                 fixed = TRUE, label = label)
    out <- capture.output(n <- tavlin_threads(verbose = TRUE))
    expect_identical(n, NA_integer_, label = label)
    expect_match(grep("tavlin.threads", out, value = TRUE, fixed = TRUE)[1],
                 "(invalid: an error in every call without `threads`)", fixed = TRUE, label = label)
    expect_match(out, "OMP_NUM_THREADS", fixed = TRUE, all = FALSE, label = label)
    expect_identical(tail(out, 1),
                     sprintf("tavlin stops in every call without `threads`: %s See ?tavlin_threads.",
                             message), label = label)
  }
})

test_that("forked children after a threaded fit give the parent's result, on 1 thread by default", {
  skip_on_os("windows")
  skip_on_cran()
  withr::local_options(tavlin.threads = NULL)
  set.seed(3)
  d <- dist(matrix(rnorm(3000 * 2), ncol = 2))
  parent <- fastpam(d, 5, init = "BUILD", threads = 2)
  lab <- fastpam(d, 5, seed = 9, threads = 2)
  children <- parallel::mclapply(1:4, function(i) {
    given <- fastpam(d, 5, init = "BUILD", threads = 2)
    default <- fastpam(d, 5, seed = 9)
    list(given = given[c("id.med", "clustering", "objective", "silinfo")],
         default = default[c("id.med", "clustering", "objective", "silinfo")],
         default_threads = default$threads, threads = tavlin_threads())
  }, mc.cores = 4)
  for (child in children) {
    expect_false(inherits(child, "try-error"))
    expect_identical(child$given, parent[c("id.med", "clustering", "objective", "silinfo")])
    expect_identical(child$default, lab[c("id.med", "clustering", "objective", "silinfo")])
    expect_identical(child$threads, 1L)
    expect_identical(child$default_threads, 1L)
  }
  # The parent's workers serve it as before.
  expect_identical(fastpam(d, 5, init = "BUILD", threads = 2)$id.med, parent$id.med)
})
