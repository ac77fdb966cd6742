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
