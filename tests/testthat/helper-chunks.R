# A fit of a chunk set against the fit of the same data in memory: every
# component identical but the call and the kept data (a fit of a chunk set
# keeps none).
expect_same_chunked_fit <- function(a, b, label = "fit") {
  a$call <- b$call <- a$data <- b$data <- NULL
  testthat::expect_identical(a, b, label = label)
}
