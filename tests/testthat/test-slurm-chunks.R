# fastclara() of a chunk set with its samples and passes as jobs of a
# one-node Slurm (helper-slurm.R starts it; the Slurm suite runs this): the
# jobs read the chunks themselves, and the fit is that of the data in memory.

test_that("under batchtools_slurm a chunk set gives the fit of the data in memory", {
  skip_if_not_installed("bigmemory")
  x <- plan_blobs(3000, 4)
  x[c(5, 900), 2] <- NA
  df <- data.frame(a = x[, 1], b = factor(x[, 2] > 3), c = ordered(round(x[, 1])))
  sx <- write_chunks(x, withr::local_tempfile(), rows_per_chunk = 700)
  sd <- write_chunks(df, withr::local_tempfile(), rows_per_chunk = 1024)
  ref <- fastclara(x, 3, samples = 3, sampsize = 300, seed = 11, stand = TRUE)
  gower <- fastclara(df, 3, samples = 3, sampsize = 200, seed = 5)
  local_slurm_plan(workers = 2)
  fits <- list(
    list(fastclara(sx, 3, samples = 3, sampsize = 300, seed = 11, stand = TRUE), ref),
    list(fastclara(x, 3, samples = 3, sampsize = 300, seed = 11, stand = TRUE), ref),
    list(fastclara(sd, 3, samples = 3, sampsize = 200, seed = 5), gower))
  for (f in fits) {
    f[[1]]$threads <- f[[2]]$threads  # 1 a job
    expect_same_chunked_fit(f[[1]], f[[2]], "batchtools_slurm")
  }
  # The jobs write the clustering beside the chunks: the fit's statistics.
  written <- fastclara(sx, 3, samples = 3, sampsize = 300, seed = 11, stand = TRUE,
                       write_clustering = TRUE)
  set <- written$clustering_chunks
  clusters <- unlist(lapply(seq_along(set$files), function(i) tavlin:::read_chunk(set, i)[, 1L]))
  expect_identical(as.integer(clusters), ref$clustering)
  written$clustering <- ref$clustering
  written$clustering_chunks <- NULL
  written$threads <- ref$threads
  expect_same_chunked_fit(written, ref, "batchtools_slurm, written")
})
