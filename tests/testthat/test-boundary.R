# Whatever a user passes, a call either returns a well-formed result or raises
# an R error: it never crashes the session, never reads outside the distances
# and never hangs. Arguments come from tables of odd values for every
# position, first one position at a time, then in random mixtures with valid
# values (fixed seeds). TAVLIN_BOUNDARY_CALLS sets the number of random calls
# per part (the memcheck run uses fewer).

engine <- tavlin:::cpp_fastpam
random_calls <- as.integer(Sys.getenv("TAVLIN_BOUNDARY_CALLS", "2000"))

# Six points on a line and what BUILD makes of them (medoids zero-based).
d6 <- dist(c(0, 1, 2, 10, 11, 30))
d6_build <- list(cost = 3, medoids = c(1L, 5L, 3L), assignment = c(1L, 1L, 1L, 3L, 3L, 2L))

# ---- value tables -----------------------------------------------------------

# Distances of n objects, of a kind that stresses the search: ties, zeros
# (duplicate objects), values near the top of the double range whose sums
# overflow, and values near the bottom.
valid_distances <- function(n, kind) {
  m <- n * (n - 1) / 2
  switch(kind,
    uniform = as.double(stats::dist(stats::runif(n))),
    ties = as.double(sample(0:3, m, replace = TRUE)),
    zeros = rep(0, m),
    duplicates = as.double(stats::dist(sample(c(0, 0, 1, 5), n, replace = TRUE))),
    huge = sample(c(1e300, 1e307, 1.7e308, 8e307), m, replace = TRUE),
    mixed = sample(c(0, 5e-324, 1e-300, 1, 1e300, 1.7e308), m, replace = TRUE),
    tiny = sample(c(0, 5e-324, 1e-310), m, replace = TRUE)
  )
}
distance_kinds <- c("uniform", "uniform", "ties", "zeros", "duplicates", "huge", "mixed", "tiny")

# A distance vector of n objects with the value at a random used position
# replaced (the position exists only for n >= 2).
with_value <- function(d, value) {
  if (length(d) > 0) d[sample.int(length(d), 1L)] <- value
  d
}

# Odd values for an int argument; `n` is the valid number of objects.
odd_ints <- function(n) {
  list(NULL, NA, NA_integer_, NA_real_, NA_character_, NaN, Inf, -Inf, 0L, -1L, 1L, 2L,
       n - 1L, n + 1L, n + 0.7, -0.5, 1e10, -1e10, .Machine$integer.max, -.Machine$integer.max,
       2^31, -2^31, 46341L, 46342L, 32768L, 32769L, c(n, n), integer(0), "3", list(n),
       factor(n), as.complex(n), complex(real = n, imaginary = 1), as.raw(max(0L, n)),
       TRUE, FALSE, matrix(n), quote(n), mean)
}

odd_rdist <- function(d, n) {
  list(NULL, numeric(0), NA, NA_real_, NaN, Inf, -1, 0, as.double(d)[-1],
       c(d, stats::runif(2000)), c(d, NA, NaN, -Inf), rep(0, length(d)),
       with_value(d, NA), with_value(d, NaN), with_value(d, Inf), with_value(d, -Inf),
       with_value(d, -1), with_value(d, -0), with_value(d, .Machine$double.xmax),
       with_value(d, 1.7e308), with_value(d, 5e-324), as.integer(round(d)),
       rep(NA_integer_, length(d)), d > 0.5, as.complex(d), complex(real = d, imaginary = 1),
       as.raw(pmin(255, round(d))), as.character(d), as.list(d), factor(d), list(),
       matrix(d), "1", stats::setNames(d, seq_along(d)), structure(d, class = "dist", Size = n + 5L),
       rep(.Machine$integer.max, length(d)), mean, quote(x))
}

odd_inits <- list("BUILD", "LAB", "", NA_character_, "build", "BUILD ", " BUILD", "BUILD\n",
                  c("BUILD", "LAB"), character(0), NULL, NA, 1, 0L, TRUE, list("BUILD"),
                  factor("BUILD"), as.raw(66), strrep("BUILD", 2000), "\u00e9t\u00e9", 1i, mean)

odd_fasttols <- list(NaN, NA, NA_real_, NA_integer_, Inf, -Inf, 0, 1, -1, 0.5, 2, 1e308, -1e308,
                     .Machine$double.xmax, 5e-324, -5e-324, 1e-300, c(1, 1), numeric(0), NULL,
                     "1", list(1), TRUE, 1i, as.raw(1), factor(1), 1L)

valid_n <- c(0L, 1L, 2L, 3L, 4L, 5L, 7L, 9L, 12L)

# A valid argument list for n objects.
valid_args <- function(n, kind = sample(distance_kinds, 1L)) {
  list(rdist = if (n >= 2) valid_distances(n, kind) else numeric(0),
       n = n,
       k = sample(c(1L, 2L, 3L, n, n + 1L), 1L),
       maxiter = sample(c(0L, 1L, 2L, 100L), 1L),
       init = sample(c("BUILD", "LAB"), 1L),
       fasttol = sample(c(1, 0, 0.5), 1L),
       seed = sample(c(1L, 42L, -7L), 1L))
}

odd_values <- function(name, args) {
  n <- if (is.integer(args$n) && length(args$n) == 1L && isTRUE(args$n <= 100L)) args$n else 3L
  # Some entries are made by coercions that warn (to raw, to integer).
  suppressWarnings(switch(name,
    rdist = odd_rdist(args$rdist, n),
    init = odd_inits,
    fasttol = odd_fasttols,
    odd_ints(n)
  ))
}

# ---- checks -----------------------------------------------------------------

# The int an argument arrives as when the entry accepts it (NA when it does not
# or when R's coercion gives NA).
as_native_int <- function(x) {
  if (!is.atomic(x) || length(x) != 1L || is.character(x)) return(NA_integer_)
  suppressWarnings(as.integer(unclass(x)))
}

# The first problem with a result of the entry, or NULL when it is well formed.
engine_problem <- function(res, args) {
  if (!is.list(res) || !identical(names(res), c("cost", "medoids", "assignment"))) {
    return("not a list named cost, medoids, assignment")
  }
  if (!identical(names(attributes(res)), "names")) return("attributes other than names")
  if (!is.double(res$cost) || length(res$cost) != 1L) return("cost is not one double")
  if (is.na(res$cost)) return("cost is NA or NaN")
  if (!is.integer(res$medoids) || !is.integer(res$assignment)) return("medoids or assignment not integer")
  n <- as_native_int(args$n)
  k <- as_native_int(args$k)
  m <- length(res$medoids)
  if (is.na(n) || n < 0) return("a result for an unusable n")
  if (length(res$assignment) != n) return(sprintf("%d assignments for n = %d", length(res$assignment), n))
  if (anyNA(res$medoids) || any(res$medoids < 0L | res$medoids >= n)) return("a medoid out of 0 ... n-1")
  if (anyDuplicated(res$medoids)) return("a medoid twice")
  if (m > n || m > max(1L, if (is.na(k)) 1L else k)) return(sprintf("%d medoids for n = %d, k = %d", m, n, k))
  if (m == 0L) {
    if (any(res$assignment != 0L)) return("assignments without medoids")
    return(NULL)
  }
  if (anyNA(res$assignment) || any(res$assignment < 1L | res$assignment > m)) {
    return("an assignment out of 1 ... number of medoids")
  }
  # Every object sits with a nearest medoid.
  d <- suppressWarnings(as.double(args$rdist))[seq_len(n * (n - 1) / 2)]
  full <- as.matrix(structure(d, Size = n, class = "dist"))
  to_medoids <- full[, res$medoids + 1L, drop = FALSE]
  own <- to_medoids[cbind(seq_len(n), res$assignment)]
  if (any(own > apply(to_medoids, 1, min))) return("an object not with a nearest medoid")
  # The cost is updated swap by swap, so it matches the sum up to rounding
  # (with distances near the smallest doubles it can end just below zero);
  # once sums overflow it is not defined.
  total <- sum(own)
  if (is.finite(sum(d)) && !isTRUE(abs(res$cost - total) <= 1e-9 * sum(d) + 1e-300)) {
    return(sprintf("cost %.17g but the assignment sums to %.17g", res$cost, total))
  }
  NULL
}

# Runs one call and returns NULL when it behaved (a well-formed result or an R
# error), else a description. Warnings from R's coercions are allowed.
check_engine_call <- function(args) {
  rdist_before <- unserialize(serialize(args$rdist, NULL))  # shares no memory
  res <- withCallingHandlers(
    tryCatch(engine(args$rdist, args$n, args$k, args$maxiter, args$init, args$fasttol, args$seed),
             error = function(e) e),
    warning = function(w) invokeRestart("muffleWarning"))
  if (!identical(args$rdist, rdist_before)) return("rdist was changed")
  if (inherits(res, "error")) {
    msg <- conditionMessage(res)
    if (!is.character(msg) || length(msg) != 1L || !nzchar(msg)) return("an error without a message")
    return(NULL)
  }
  engine_problem(res, args)
}

describe_call <- function(args) {
  shown <- vapply(args, function(a) paste(utils::capture.output(dput(a)), collapse = " "), "")
  shown <- ifelse(nchar(shown) > 120, paste0(substr(shown, 1, 120), "..."), shown)
  paste(names(args), shown, sep = " = ", collapse = ", ")
}

# ---- the .Call routine ------------------------------------------------------

test_that("the entry survives every odd value in every position", {
  withr::local_seed(20240601)
  problems <- character(0)
  calls <- 0L
  for (n in c(0L, 1L, 2L, 6L)) {
    for (name in c("rdist", "n", "k", "maxiter", "init", "fasttol", "seed")) {
      base <- valid_args(n, kind = "uniform")
      for (value in odd_values(name, base)) {
        args <- base
        args[name] <- list(value)
        problem <- check_engine_call(args)
        calls <- calls + 1L
        if (!is.null(problem)) problems <- c(problems, paste0(problem, ": ", describe_call(args)))
      }
    }
  }
  expect_gt(calls, 500L)
  expect_identical(problems, character(0))
  expect_identical(engine(d6, 6L, 3L, 0L, "BUILD", 1, 1L), d6_build)
})

test_that("the entry survives random mixtures of odd and valid arguments", {
  withr::local_seed(7)
  problems <- character(0)
  for (i in seq_len(random_calls)) {
    args <- valid_args(sample(valid_n, 1L))
    # Each position keeps its valid value or, with probability 0.3, takes an odd one.
    for (name in names(args)) {
      if (stats::runif(1) < 0.3) {
        values <- odd_values(name, args)
        args[name] <- list(values[[sample.int(length(values), 1L)]])
      }
    }
    problem <- check_engine_call(args)
    if (!is.null(problem)) problems <- c(problems, paste0(problem, ": ", describe_call(args)))
  }
  expect_identical(problems, character(0))
  expect_identical(engine(d6, 6L, 3L, 0L, "BUILD", 1, 1L), d6_build)
})

test_that("valid arguments of every kind give well-formed results", {
  # Only valid values here, so a result is required: an error is a finding too.
  withr::local_seed(99)
  problems <- character(0)
  for (i in seq_len(max(50L, random_calls %/% 4L))) {
    args <- valid_args(sample(valid_n, 1L))
    args$k <- sample(c(-1L, 0L, 1L, 2L, 3L, args$n, args$n + 1L, 32768L, NA), 1L)
    args$maxiter <- sample(c(NA, -1L, 0L, 1L, 3L), 1L)
    args$fasttol <- sample(c(NaN, -Inf, Inf, -1, 0, 1, 1e308, -1e308), 1L)
    args$seed <- sample(c(NA, 0L, 1L, .Machine$integer.max, -.Machine$integer.max), 1L)
    res <- tryCatch(engine(args$rdist, args$n, args$k, args$maxiter, args$init, args$fasttol, args$seed),
                    error = function(e) e)
    problem <- if (inherits(res, "error")) conditionMessage(res) else engine_problem(res, args)
    if (!is.null(problem)) problems <- c(problems, paste0(problem, ": ", describe_call(args)))
  }
  expect_identical(problems, character(0))
})

test_that("the search ends on tiny distances beside ordinary ones", {
  # Found by the fuzz target (native/fuzz/corpus/hang_tiny_distances). The
  # cost is carried from swap to swap; the 1e-300 terms vanish beside the
  # 1 and 2 of the first assignment, so the carried cost reaches 0, the
  # improvement threshold -1e-12 * cost with it, and changes of equal-cost
  # swaps that rounding leaves just below zero pass: the search swaps back
  # and forth without end (maxiter = 0 would never return). With a limit it
  # returns, and a converged search gives the same result at any later limit.
  args <- list(rdist = rep(c(0, 1e-300, 1e-300, 1e-300, 1e-300, 0, 1, 2), length.out = 49 * 48 / 2),
               n = 49L, k = 2L, maxiter = 1000L, init = "LAB", fasttol = 1, seed = 7405568L)
  at_1000 <- do.call(engine, args)
  at_1001 <- do.call(engine, utils::modifyList(args, list(maxiter = 1001L)))
  expect_identical(at_1001, at_1000)
  expect_null(engine_problem(at_1000, args))
})

# ---- fastpam() --------------------------------------------------------------

has_fastpam <- function() exists("fastpam", envir = asNamespace("tavlin"), inherits = FALSE)
fastpam_fn <- function() get("fastpam", envir = asNamespace("tavlin"))

fastpam_args <- c("x", "k", "init", "maxiter", "fasttol", "seed", "nstart", "diss", "metric",
                  "keep.diss", "p", "medoids", "do.swap", "threads", "trace")

# Valid inputs of n objects: a dist object, a data matrix, a data frame or a
# vector of one variable.
valid_x <- function(n) {
  pts <- matrix(stats::runif(2 * n), ncol = 2)
  switch(sample(c("dist", "matrix", "frame", "vector", "ties"), 1L),
    dist = stats::dist(pts),
    matrix = pts,
    frame = as.data.frame(pts),
    vector = pts[, 1],
    ties = stats::dist(sample(c(0, 0, 1, 5), n, replace = TRUE))
  )
}

odd_xs <- function(n) {
  d <- stats::dist(stats::runif(n))
  pts <- matrix(stats::runif(2 * n), ncol = 2)
  full <- as.matrix(d)
  list(NULL, NA, numeric(0), 1, list(), list(1, 2), "a", letters[1:n], factor(letters[1:n]),
       matrix("a", n, 2), matrix(0, 0, 2), matrix(0, n, 0), matrix(1i, n, 2),
       data.frame(a = letters[1:n], b = seq_len(n)), data.frame(), pts * NA, replace(pts, 1, Inf),
       replace(pts, 2, NaN), stats::dist(1), stats::dist(1:2), stats::dist(rep(0, n)),
       replace(d, 1, NA), replace(d, 1, NaN), replace(d, 1, -1), replace(d, 1, Inf),
       replace(d, 1, .Machine$double.xmax), replace(d, 1, 1.7e308),
       structure(rep(1.7e308, length(d)), Size = n, class = "dist"),
       structure(as.double(d), Size = n + 3L, class = "dist"),
       structure(as.double(d), Size = NA, class = "dist"),
       structure(as.double(d), Size = -1, class = "dist"),
       structure(as.double(d), Size = n + 0.5, class = "dist"),
       structure(as.double(d), Size = "3", class = "dist"),
       structure(as.double(d), Size = c(n, n), class = "dist"),
       structure(as.double(d), class = "dist"),
       structure(as.double(d), Size = 46342L, class = "dist"),
       structure(numeric(0), Size = 2^31, class = "dist"),
       structure(as.character(d), Size = n, class = "dist"),
       structure(as.integer(round(10 * d)), Size = n, class = "dist"),
       full, full[, -1, drop = FALSE], replace(full, c(2, n + 1), c(1, 2)), full + diag(n),
       -full, as.data.frame(full), pts)
}

fastpam_values <- function(name, n) {
  switch(name,
    x = odd_xs(n),
    init = c(odd_inits, list(c("LAB", "BUILD"), "B", "L", "lab")),
    fasttol = odd_fasttols,
    # A huge nstart is a request for that many starts, not a fault: not drawn.
    nstart = list(NULL, NA, NaN, Inf, 0L, -1L, 1L, 2L, 3L, 1.5, c(1L, 2L), "2", TRUE, list(2)),
    diss = list(NULL, NA, TRUE, FALSE, c(TRUE, FALSE), "yes", 1, 0),
    metric = list(NULL, NA, "euclidean", "maximum", "manhattan", "canberra", "binary",
                  "minkowski", "foo", c("euclidean", "manhattan"), 1, "EUCLIDEAN", ""),
    keep.diss = list(NULL, NA, TRUE, FALSE, "yes", c(TRUE, TRUE), 1),
    p = list(NULL, NA, NaN, -1, 0, 0.5, 1, 2, Inf, "2", c(1, 2)),
    medoids = list(NULL, NA, 1L, 1:2, c(2, 1), c(1, 1), 0, -1, 1.5, n, n + 1, 1:3, "1", TRUE,
                   list(1), factor(1), 2^31, Inf, -Inf),
    do.swap = list(NULL, NA, TRUE, FALSE, "yes", 1, c(TRUE, FALSE)),
    # Never more than two threads.
    threads = list(NULL, NA, NaN, 0, -1, 1, 2, 1.5, "2", Inf, 1025, 2^31, c(1, 2), TRUE),
    trace = list(NULL, NA, TRUE, FALSE, 0, 2, -1, "yes", c(TRUE, TRUE)),
    odd_ints(n)
  )
}

# Calls fastpam() with the values in `args` as they are (quoted, so that a
# symbol among them is passed, not looked up); a trace is not shown.
call_fastpam <- function(args) {
  utils::capture.output(res <- withCallingHandlers(
    tryCatch(do.call(fastpam_fn(), args, quote = TRUE), error = function(e) e),
    warning = function(w) invokeRestart("muffleWarning")))
  res
}

# fastpam()'s errors are for users: each names the argument at fault.
names_an_argument <- function(msg) {
  quoted <- paste0("`", c(fastpam_args, "keep.data", "..."), "`")
  any(vapply(quoted, grepl, logical(1), x = msg, fixed = TRUE))
}

fastpam_problem <- function(res) {
  if (inherits(res, "error")) {
    msg <- conditionMessage(res)
    if (!is.character(msg) || length(msg) != 1L || !nzchar(msg)) return("an error without a message")
    if (!names_an_argument(msg)) return(paste("an error that names no argument:", msg))
    return(NULL)
  }
  if (!inherits(res, "fastpam")) return("neither an error nor a fastpam object")
  n <- res$n
  k <- res$k
  if (length(res$clustering) != n) return("clustering not of length n")
  if (length(res$id.med) != k || anyDuplicated(res$id.med) || any(!res$id.med %in% seq_len(n))) {
    return("id.med not k distinct objects")
  }
  if (any(!res$clustering %in% seq_len(k))) return("a cluster number out of 1 ... k")
  NULL
}

valid_fastpam_args <- function(n) {
  list(x = valid_x(n), k = sample(seq_len(min(n, 4L)), 1L), init = sample(c("LAB", "BUILD"), 1L),
       seed = 1L)
}

test_that("fastpam() on finite dissimilarities whose sums overflow", {
  skip_if_not(has_fastpam(), "fastpam() is not in the package yet")
  # Each value is below .Machine$double.xmax, so the checks pass them on; the
  # initializers' sums of them overflow, no candidate wins and the engine
  # returns no medoids. fastpam() must say so in terms of `x`, or cluster.
  x <- structure(rep(1.7e308, 15), Size = 6L, class = "dist")
  for (init in c("LAB", "BUILD")) {
    res <- call_fastpam(list(x = x, k = 2, init = init, seed = 1L))
    expect_null(fastpam_problem(res), label = init)
  }
})

test_that("fastpam() survives every odd value in every position", {
  skip_if_not(has_fastpam(), "fastpam() is not in the package yet")
  withr::local_seed(31)
  problems <- character(0)
  for (n in c(2L, 6L)) {
    for (name in fastpam_args) {
      for (value in fastpam_values(name, n)) {
        args <- valid_fastpam_args(n)
        args[name] <- list(value)
        problem <- fastpam_problem(call_fastpam(args))
        if (!is.null(problem)) problems <- c(problems, paste0(problem, ": ", describe_call(args)))
      }
    }
  }
  expect_identical(problems, character(0))
  fit <- fastpam_fn()(d6, 3, init = "BUILD")
  # The medoids in cluster::pam()'s order: of the clusters of objects 1, 2, ...
  expect_identical(unname(fit$id.med), sort(d6_build$medoids + 1L))
  expect_identical(fit$cost, d6_build$cost)
})

test_that("fastpam() survives random mixtures of odd and valid arguments", {
  skip_if_not(has_fastpam(), "fastpam() is not in the package yet")
  withr::local_seed(32)
  problems <- character(0)
  for (i in seq_len(max(50L, random_calls %/% 2L))) {
    n <- sample(c(2L, 3L, 5L, 8L, 12L), 1L)
    args <- valid_fastpam_args(n)
    for (name in fastpam_args) {
      if (stats::runif(1) < 0.25) {
        values <- fastpam_values(name, n)
        args[name] <- list(values[[sample.int(length(values), 1L)]])
      }
    }
    problem <- fastpam_problem(call_fastpam(args))
    if (!is.null(problem)) problems <- c(problems, paste0(problem, ": ", describe_call(args)))
  }
  expect_identical(problems, character(0))
  fit <- fastpam_fn()(d6, 3, init = "BUILD")
  # The medoids in cluster::pam()'s order: of the clusters of objects 1, 2, ...
  expect_identical(unname(fit$id.med), sort(d6_build$medoids + 1L))
  expect_identical(fit$cost, d6_build$cost)
})
