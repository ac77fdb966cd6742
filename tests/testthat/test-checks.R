# The argument checks every fitter shares: the same bad value gets the same
# message from fastpam() and fastclara().

test_that("the fitters agree on every shared argument", {
  x <- matrix(c(1, 2, 3, 10, 11, 12, 20, 21, 22, 30), ncol = 2)
  bad <- list(
    list(args = list(fasttol = 7), msg = "`fasttol` must be a number between 0 and 1, not 7."),
    list(args = list(fasttol = -5), msg = "`fasttol` must be a number between 0 and 1, not -5."),
    list(args = list(fasttol = NA), msg = "`fasttol` must be a finite number, not NA."),
    list(args = list(p = 3),
         msg = "`p` only applies to `metric = \"minkowski\"`, not \"euclidean\"."),
    list(args = list(metric = "minkowski", p = -1),
         msg = "`p` must be a finite positive number, not -1."),
    list(args = list(metric = "cosine"), msg = "`metric` must be one of"),
    list(args = list(init = "random"), msg = "`init` must be one of \"LAB\", \"BUILD\""),
    list(args = list(maxiter = -1), msg = "`maxiter` must be a whole number between 0 and"),
    list(args = list(seed = 1.5), msg = "`seed` must be NULL or a whole number"),
    list(args = list(threads = 0), msg = "`threads` must be a whole number between 1 and 1024"),
    list(args = list(stand = NA), msg = "`stand` must be TRUE or FALSE, not NA."),
    list(args = list(keep.data = "yes"), msg = "`keep.data` must be TRUE or FALSE"),
    list(args = list(trace = -1), msg = "`trace` must be TRUE, FALSE or a number of at least 0")
  )
  for (case in bad) {
    for (fitter in list(fastpam, fastclara)) {
      expect_error(do.call(fitter, c(list(x, 2), case$args)), case$msg, fixed = TRUE,
                   class = "tavlin_error")
    }
  }
})

test_that("the limits the checks use are the native code's", {
  expect_identical(tavlin:::max_medoids(), 32768L)
  expect_identical(tavlin:::max_objects(), .Machine$integer.max)
})
