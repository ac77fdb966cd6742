# fastpam()'s result, which one native call builds: every component against
# the same components put together in R from the engine's own parts
# (cpp_engine() per start and native_statistics()), as fastpam() once did.

# The result's components from the engine, start by start, and the
# statistics, assembled in R. `d` is the dist the fit searched, `seeds` its
# starts' seeds, `init` "LAB", "BUILD" or "given".
assembled_fit <- function(d, k, seeds, init, medoids = NULL, do_swap = TRUE, maxiter = 0L,
                          fasttol = 1, swap = "fastpam", threads = 2L) {
  n <- attr(d, "Size")
  labels <- attr(d, "Labels")
  rd <- as.double(d)
  best <- NULL
  costs <- numeric(length(seeds))
  for (i in seq_along(seeds)) {
    res <- tavlin:::cpp_engine(rd, n, k, maxiter, if (init == "BUILD") "BUILD" else "LAB",
                               fasttol, if (is.na(seeds[i])) 1L else seeds[i], medoids, do_swap,
                               threads, swap = swap, checked = i > 1L)
    costs[i] <- res$total
    if (is.null(best) || res$total < best$total) {
      best <- res
      best_seed <- seeds[i]
    }
  }
  medoid_rows <- best$medoids + 1L
  clustering <- best$assignment
  clustering[medoid_rows] <- seq_len(k)
  first_seen <- unique(clustering)
  clustering <- match(clustering, first_seen)
  id.med <- medoid_rows[first_seen]
  names(clustering) <- labels
  st <- tavlin:::native_statistics(list(diss = d), clustering, id.med, threads)
  object_labels <- if (length(labels) == n) as.character(labels) else as.character(seq_len(n))
  silinfo <- NULL
  if (!is.null(st$widths)) {
    o <- order(clustering, -st$widths)
    silinfo <- list(
      widths = matrix(c(unname(clustering)[o], st$neighbor[o], st$widths[o]), ncol = 3L,
                      dimnames = list(object_labels[o], c("cluster", "neighbor", "sil_width"))),
      clus.avg.widths = st$avg_width,
      avg.width = mean(st$widths))
  }
  list(
    id.med = id.med,
    clustering = clustering,
    objective = c(build = best$initial / n, swap = best$total / n),
    isolation = structure(as.integer(st$isolation) + 1L, levels = c("no", "L", "L*"),
                          names = as.character(seq_len(k)), class = "factor"),
    clusinfo = cbind(size = st$size, max_diss = st$max_diss, av_diss = st$av_diss,
                     diameter = st$diameter, separation = st$separation),
    silinfo = silinfo,
    cost = best$total,
    init_cost = best$initial,
    iterations = best$iterations,
    swaps = best$swaps,
    seed = best_seed,
    starts = structure(list(seed = seeds, cost = costs), class = "data.frame",
                       row.names = seq_along(seeds)))
}

test_that("every component is the one assembled from the engine's parts", {
  set.seed(11)
  x50 <- matrix(rnorm(150), 50)
  d50 <- dist(x50)
  # Duplicated objects: medoids at distance 0 from each other, tied widths.
  ties <- dist(matrix(c(1, 1, 1, 2, 2, 2, 5, 5, 9, 9), ncol = 1))
  mixed <- data.frame(a = iris$Sepal.Length[1:30], s = iris$Species[1:30],
                      row.names = paste0("r", 1:30))
  flowers_df <- as.data.frame(flowers)
  # Each case: the call, and the dissimilarities its search read.
  cases <- list(
    list(quote(fastpam(flowers_d, 3, seed = 5)), flowers_d),
    list(quote(fastpam(flowers_d, 3, init = "BUILD")), flowers_d),
    list(quote(fastpam(d50, 4, seed = 2, keep.diss = FALSE)), d50),
    list(quote(fastpam(d50, 5, seed = 7, nstart = 4)), d50),
    list(quote(fastpam(d50, 6, seed = 3, maxiter = 1, fasttol = 0)), d50),
    list(quote(fastpam(d50, 3, seed = 2, swap = "pam")), d50),
    list(quote(fastpam(flowers_d, 3, medoids = c(2, 9, 15))), flowers_d),
    list(quote(fastpam(flowers_d, 3, init = "BUILD", do.swap = FALSE)), flowers_d),
    list(quote(fastpam(flowers_d, 3, seed = 1, do.swap = FALSE)), flowers_d),
    list(quote(fastpam(flowers_d, 1, seed = 1)), flowers_d),
    list(quote(fastpam(flowers_d, 20, seed = 1)), flowers_d),
    list(quote(fastpam(flowers_d, 19, init = "BUILD")), flowers_d),
    list(quote(fastpam(ties, 3, init = "BUILD")), ties),
    list(quote(fastpam(ties, 4, seed = 3, nstart = 3)), ties),
    list(quote(fastpam(flowers, 3, seed = 5, keep.data = FALSE)), dist(flowers)),
    list(quote(fastpam(unname(flowers), 2, seed = 1)), dist(unname(flowers))),
    list(quote(fastpam(flowers_df, 3, init = "BUILD", keep.diss = FALSE)), dist(flowers_df)),
    list(quote(fastpam(x50, 4, seed = 2, metric = "manhattan")), dist(x50, "manhattan")),
    list(quote(fastpam(flowers, 20, init = "BUILD")), dist(flowers)),
    list(quote(fastpam(mixed, 3, seed = 1)), gower_dist(mixed)),
    list(quote(fastpam(mixed, 3, medoids = c(1, 11, 21), keep.diss = FALSE)), gower_dist(mixed))
  )
  for (case in cases) {
    fit <- eval(case[[1]])
    label <- deparse(case[[1]])
    ref <- assembled_fit(case[[2]], fit$k, fit$starts$seed, fit$init,
                         medoids = if (fit$init == "given") eval(case[[1]]$medoids),
                         do_swap = fit$do.swap, maxiter = fit$maxiter, fasttol = fit$fasttol,
                         swap = fit$swap)
    for (component in names(ref)) {
      expect_identical(fit[[component]], ref[[component]], label = paste(label, component))
    }
    only <- eval(as.call(c(as.list(case[[1]]), cluster.only = TRUE)))
    expect_identical(only, fit$clustering, label = paste(label, "cluster.only"))
  }
})

test_that("a call without a seed draws the one sample.int() would, leaving R's stream as it does", {
  for (s in c(1, 42, 2024)) {
    set.seed(s)
    fit <- fastpam(flowers_d, 3)
    after <- .Random.seed
    set.seed(s)
    expect_identical(fit$seed, sample.int(.Machine$integer.max, 1L))
    expect_identical(.Random.seed, after)
  }
  old <- RNGkind()
  on.exit(suppressWarnings(RNGkind(old[1], old[2], old[3])))
  suppressWarnings(RNGkind(sample.kind = "Rounding"))
  set.seed(3)
  fit <- fastpam(flowers_d, 3)
  set.seed(3)
  expect_identical(fit$seed, suppressWarnings(sample.int(.Machine$integer.max, 1L)))
})

test_that("the thread count follows a change of its settings within a session", {
  withr::local_options(tavlin.threads = 1L)
  expect_identical(fastpam(flowers_d, 2, seed = 1)$threads, 1L)
  options(tavlin.threads = 2L)
  expect_identical(fastpam(flowers_d, 2, seed = 1)$threads, 2L)
  withr::local_envvar(OMP_THREAD_LIMIT = "1")
  options(tavlin.threads = NULL)
  expect_identical(fastpam(flowers_d, 2, seed = 1)$threads, 1L)
})

test_that("fastpam(d, k) and fastpam(d, k, seed) take a short way only where it gives the general way's result", {
  set.seed(4)
  unlabelled <- dist(matrix(rnorm(60), 30))
  numbered <- unlabelled
  attr(numbered, "Labels") <- 101:130
  short_labels <- unlabelled
  attr(short_labels, "Labels") <- c("a", "b")
  named_labels <- flowers_d
  attr(named_labels, "Labels") <- setNames(attr(flowers_d, "Labels"), seq_len(20))
  stored_int <- structure(as.integer(round(10 * unlabelled)), Size = 30L, class = "dist")
  size_double <- unlabelled
  attr(size_double, "Size") <- 30
  at_1000 <- dist(matrix(rnorm(2000), 1000))
  at_1001 <- dist(matrix(rnorm(2002), 1001))
  # The dist, k, and whether the short way takes the call.
  cases <- list(
    list(flowers_d, 3, TRUE), list(flowers_d, 3L, TRUE), list(flowers_d, 20, TRUE),
    list(unlabelled, 1, TRUE), list(unlabelled, 4, TRUE), list(size_double, 4, TRUE),
    list(short_labels, 2, TRUE), list(dist(1:2), 2, TRUE), list(cluster::daisy(iris[1:40, ]), 3, TRUE),
    list(at_1000, 5, TRUE), list(at_1001, 5, TRUE),
    list(numbered, 3, FALSE), list(named_labels, 3, FALSE), list(stored_int, 3, FALSE),
    list(flowers_d, structure(3, class = "myint"), FALSE)
  )
  for (case in cases) {
    d <- case[[1]]
    k <- case[[2]]
    label <- sprintf("n = %d, k = %s", attr(d, "Size"), format(k))
    expect_identical(!is.null(tavlin:::cpp_fastpam_dist(d, k, NULL, 2L, 20000, quote(f()))),
                     case[[3]], label = label)
    set.seed(9)
    short <- fastpam(d, k)
    after_short <- .Random.seed
    set.seed(9)
    general <- fastpam(d, k, init = "LAB")
    expect_identical(.Random.seed, after_short, label = label)
    expect_identical(short$call, quote(fastpam(x = d, k = k)), label = label)
    short$call <- general$call <- NULL
    expect_identical(short, general, label = label)
    short <- fastpam(d, k, seed = 5)
    general <- fastpam(d, k, seed = 5, init = "LAB")
    short$call <- general$call <- NULL
    expect_identical(short, general, label = paste(label, "seed = 5"))
  }
  # Seeds: as given (any whole number within the integers) or drawn for NULL.
  for (seed in list(NULL, 3L, -7, .Machine$integer.max, -.Machine$integer.max)) {
    expect_false(is.null(tavlin:::cpp_fastpam_dist(flowers_d, 3, seed, 2L, 20000, quote(f()))))
    set.seed(2)
    short <- fastpam(flowers_d, 3, seed = seed)
    set.seed(2)
    general <- fastpam(flowers_d, 3, seed = seed, init = "LAB")
    short$call <- general$call <- NULL
    expect_identical(short, general, label = format(seed))
  }
  # Progress is the general way's: from the option's n on, it takes the call.
  expect_null(tavlin:::cpp_fastpam_dist(flowers_d, 3, NULL, 2L, 20, quote(f())))
  expect_false(is.null(tavlin:::cpp_fastpam_dist(flowers_d, 3, NULL, 2L, 21, quote(f()))))
  # Refused input: the general way's error, whichever way it came.
  bad_size <- flowers_d
  attr(bad_size, "Size") <- 21L
  with_na <- flowers_d
  with_na[5] <- NA
  for (bad in list(list(flowers_d, 0), list(flowers_d, 21), list(flowers_d, 2.5),
                   list(flowers_d, NA), list(flowers_d, "3"), list(flowers_d, c(2, 3)),
                   list(bad_size, 3), list(with_na, 3), list(dist(1), 1))) {
    d <- bad[[1]]
    k <- bad[[2]]
    expect_identical(conditionMessage(expect_error(fastpam(d, k), class = "tavlin_error")),
                     conditionMessage(expect_error(fastpam(d, k, init = "LAB"),
                                                   class = "tavlin_error")))
  }
  for (seed in list(2.5, NA, "1", c(1, 2), 2^31)) {
    expect_identical(
      conditionMessage(expect_error(fastpam(flowers_d, 3, seed = seed), class = "tavlin_error")),
      conditionMessage(expect_error(fastpam(flowers_d, 3, seed = seed, init = "LAB"),
                                    class = "tavlin_error")))
  }
})
