test_that("the engine clusters six points on a line", {
  d <- dist(c(0, 1, 2, 10, 11, 30))
  res <- tavlin:::cpp_fastpam(d, 6L, 3L, 0L, "BUILD", 1, 1L)
  expect_named(res, c("cost", "medoids", "assignment"))
})
