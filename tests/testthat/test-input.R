# The input forms of the fitters: Matrix objects, matrices of other values
# than numbers, and data frames that go to Gower's dissimilarity (or, in
# pam(), to their codes) without being asked.

test_that("Matrix objects, dense and sparse, are clustered as the matrix they hold", {
  skip_if_not_installed("Matrix")
  x <- as.matrix(iris[, 1:4])
  ref_pam <- fastpam(x, 3, seed = 1)
  ref_clara <- fastclara(x, 3, seed = 1)
  for (m in list(Matrix::Matrix(x, sparse = FALSE), Matrix::Matrix(x, sparse = TRUE))) {
    fit <- fastpam(m, 3, seed = 1)
    expect_identical(fit$clustering, ref_pam$clustering)
    expect_identical(fit$medoids, ref_pam$medoids)
    expect_identical(fastclara(m, 3, seed = 1)$clustering, ref_clara$clustering)
    expect_identical(fastpam(m, 3, seed = 1, metric = "gower")$clustering,
                     fastpam(x, 3, seed = 1, metric = "gower")$clustering)
  }
})

test_that("a matrix of other values than numbers is refused with what to do", {
  chars <- matrix(c("a", "b", "c", "a", "b", "c"), 3)
  cases <- list(
    list(function() fastpam(chars, 2), "not a character matrix"),
    list(function() fastclara(chars, 2), "not a character matrix"),
    list(function() fastpam(chars, 2, metric = "gower"), "not a character matrix"),
    list(function() fastpam(matrix(TRUE, 3, 2), 2), "not a logical matrix")
  )
  for (case in cases) {
    err <- expect_error(case[[1]](), case[[2]], fixed = TRUE, class = "tavlin_error")
    expect_match(conditionMessage(err), "storage.mode(x) <- \"double\"", fixed = TRUE)
    expect_match(conditionMessage(err), "as.data.frame(x, stringsAsFactors = TRUE)", fixed = TRUE)
  }
})

test_that("Gower's dissimilarity by default is said, naming the columns that are not numbers", {
  expect_message(fit <- fastpam(iris, 3, seed = 1),
                 "`x` has a column that is not numeric (Species), so Gower's dissimilarity",
                 fixed = TRUE)
  expect_identical(fit$metric, "gower")
  expect_message(fastclara(iris, 3, seed = 1), "not numeric (Species)", fixed = TRUE)
  many <- data.frame(a = 1:12, lapply(setNames(nm = letters[2:8]), function(i) gl(3, 4)))
  expect_message(fastpam(many, 2, seed = 1), "columns that are not numeric (b, c, d, e, f and 2 more)",
                 fixed = TRUE)
  # Asked for, or all numeric: nothing to say.
  expect_silent(fastpam(iris, 3, seed = 1, metric = "gower"))
  expect_silent(fastpam(iris[, 1:4], 3, seed = 1))
})

test_that("a column with a distinct value in almost every row is warned of as an identifier", {
  set.seed(1)
  people <- data.frame(id = sprintf("p%03d", 1:40), height = rnorm(40),
                       group = factor(sample(c("a", "b"), 40, TRUE)))
  expect_warning(expect_message(fastpam(people, 2, seed = 1), "(id, group)", fixed = TRUE),
                 "Column id of `x` has a distinct value in more than 90 % of the rows", fixed = TRUE)
  expect_warning(fastpam(people, 2, seed = 1, metric = "gower"), "as an identifier does")
  expect_warning(suppressMessages(fastclara(people, 2, seed = 1)), "Column id of `x`", fixed = TRUE)
  people$id <- factor(people$id)
  expect_warning(fastpam(people, 2, seed = 1, metric = "gower"), "Column id of `x`", fixed = TRUE)
  # Names as row names, few rows, repeated or ordered values: no warning.
  named <- people[-1]
  row.names(named) <- people$id
  expect_silent(fastpam(named, 2, seed = 1, metric = "gower"))
  expect_silent(fastpam(people[1:10, ], 2, seed = 1, metric = "gower"))
  people$id <- factor(people$id, levels = people$id, ordered = TRUE)
  expect_silent(fastpam(people, 2, seed = 1, metric = "gower"))
})

test_that("pam() says which columns it takes by their codes, with cluster::pam()'s result", {
  expect_message(fit <- pam(iris, 3), "`x` has a factor or character column (Species), taken as its codes",
                 fixed = TRUE)
  expect_identical(fit$clustering, cluster::pam(iris, 3)$clustering)
  people <- data.frame(id = sprintf("p%03d", 1:40), height = seq(1, 2, length.out = 40))
  expect_warning(suppressMessages(pam(people, 2)),
                 "pam() takes such a column's codes as a measurement", fixed = TRUE)
  expect_silent(pam(iris[, 1:4], 3))
})
