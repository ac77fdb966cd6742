#!/usr/bin/env Rscript
# Repeated rows fitted once: fastpam() on a million rows with few distinct
# ones, against fastclara() and WeightedCluster's wcAggregateCases() +
# wcKMedoids() (one core, from the dissimilarity matrix of the distinct
# rows), and the rule of fastpam(collapse = "auto").
#
#   R_LIBS=<library with tavlin>:<library with WeightedCluster> \
#     Rscript bench/duplicates.R [likert] [mixed] [rule]
#
# likert: 10^6 rows of 10 Likert items (5 levels, as doubles) drawn from
#   3000 distinct answer patterns, k = 10, euclidean;
# mixed:  10^6 rows of a data frame of 4 factors (3 to 6 levels) and 2
#   logical columns drawn from 1000 distinct rows, k = 10, Gower;
#   each contender once, in a fresh R process: seconds, the total
#   dissimilarity of all 10^6 rows to their nearest medoid (the same pass
#   for every contender), the growth of the resident set during the call
#   beside the size of the data;
# rule:   n = 1000 to 8000 rows drawn from n * share distinct rows (share
#   0.25 to 1), fastpam(init = "BUILD") with collapse = TRUE and FALSE, the
#   median of 5 runs each: where collapsing pays; and the time of finding
#   the distinct rows of the Likert data alone.
# Writes bench/duplicates.md.
suppressPackageStartupMessages(library(tavlin))
parts <- commandArgs(TRUE)
if (!length(parts)) parts <- c("likert", "mixed", "rule")
out_dir <- Sys.getenv("BENCH_OUT", "bench")
threads <- tavlin_threads()
script <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) == 1) normalizePath(f) else "bench/duplicates.R"
})

likert_data <- function(n = 1e6, items = 10L, patterns = 3000L, seed = 1L) {
  set.seed(seed)
  p <- matrix(as.double(sample.int(5L, items * patterns, TRUE)), patterns)
  p[sample.int(patterns, n, TRUE), , drop = FALSE]
}

mixed_data <- function(n = 1e6, patterns = 1000L, seed = 2L) {
  set.seed(seed)
  levels <- c(3L, 4L, 5L, 6L)
  # Distinct rows: drawn from all 360 x 4 combinations.
  grid <- expand.grid(lapply(c(levels, 2L, 2L), seq_len))
  grid <- grid[sample.int(nrow(grid), patterns), ]
  p <- data.frame(
    region = factor(letters[grid[[1]]], levels = letters[1:3]),
    group = factor(LETTERS[grid[[2]]], levels = LETTERS[1:4]),
    answer = factor(paste0("q", grid[[3]]), levels = paste0("q", 1:5)),
    job = factor(paste0("j", grid[[4]]), levels = paste0("j", 1:6)),
    member = grid[[5]] == 2L,
    urban = grid[[6]] == 2L)
  rows <- sample.int(patterns, n, TRUE)
  out <- p[rows, ]
  rownames(out) <- NULL
  out
}

status <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# The total dissimilarity of every row to its nearest medoid (rows `med`).
total_cost <- function(x, med, gower) {
  if (gower) {
    m <- suppressWarnings(tavlin:::gower_metric(x))
    return(tavlin:::metric_nearest_total(m, x[med, , drop = FALSE], x, threads))
  }
  tavlin:::native_nearest_total(x[med, , drop = FALSE], x, "euclidean", NULL, threads)
}

# WeightedCluster: the distinct rows and their weights, their dissimilarity
# matrix (dist(), or daisy() for Gower), the weighted k-medoids; the medoids
# as rows of the data.
wc_medoids <- function(x, k, gower) {
  agg <- WeightedCluster::wcAggregateCases(x)
  u <- x[agg$aggIndex, , drop = FALSE]
  d <- if (gower) cluster::daisy(u, metric = "gower") else stats::dist(u)
  fit <- WeightedCluster::wcKMedoids(d, k, weights = agg$aggWeights)
  agg$aggIndex[sort(unique(fit$clustering))]
}

# One run in a fresh process: prints "seconds cost growth_MB data_MB distinct".
if (nzchar(Sys.getenv("TAVLIN_DUP_CHILD"))) {
  a <- strsplit(Sys.getenv("TAVLIN_DUP_CHILD"), ",")[[1]]
  gower <- a[1] == "mixed"
  x <- if (gower) mixed_data() else likert_data()
  k <- 10L
  invisible(gc())
  before <- status("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  distinct <- NA
  t <- system.time(med <- suppressWarnings(switch(a[2],
    "fastpam (LAB)" = {
      f <- fastpam(x, k, seed = 1L, keep.data = FALSE)
      distinct <- length(f$collapsed$first)
      f$id.med
    },
    "fastpam (BUILD)" = {
      f <- fastpam(x, k, init = "BUILD", keep.data = FALSE)
      distinct <- length(f$collapsed$first)
      f$id.med
    },
    "fastclara (defaults)" = fastclara(x, k, seed = 1L, keep.data = FALSE)$i.med,
    "wcAggregateCases + wcKMedoids" = wc_medoids(x, k, gower))))[["elapsed"]]
  peak <- status("VmHWM")
  cat(t, total_cost(x, med, gower), peak - before, as.numeric(object.size(x)) / 2^20, distinct,
      "\n")
  quit(save = "no")
}

run_child <- function(data, contender) {
  out <- system2("Rscript", script, stdout = TRUE, stderr = FALSE,
                 env = sprintf("TAVLIN_DUP_CHILD='%s,%s'", data, contender))
  v <- suppressWarnings(as.numeric(strsplit(trimws(utils::tail(out, 1)), " +")[[1]]))
  if (length(v) != 5L) stop("the run of ", contender, " failed: ", paste(out, collapse = "\n"))
  v
}

md_table <- function(df) {
  fmt <- vapply(df, function(v) if (is.numeric(v)) format(v, big.mark = "") else as.character(v),
                character(nrow(df)))
  fmt <- matrix(fmt, nrow = nrow(df))
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(fmt, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}

lines <- c("# Repeated rows fitted once", "",
           sprintf("Machine: %d cores (%s), R %s, tavlin %s; %s; threads: %d.",
                   parallel::detectCores(), Sys.info()[["sysname"]],
                   paste(R.version$major, R.version$minor, sep = "."),
                   as.character(utils::packageVersion("tavlin")), format(Sys.time(), "%Y-%m-%d"),
                   threads),
           sprintf("Load at the start (uptime): %s.", trimws(system("uptime", intern = TRUE))),
           sprintf("Command: `Rscript bench/duplicates.R %s`.", paste(parts, collapse = " ")), "")

have_wc <- requireNamespace("WeightedCluster", quietly = TRUE)
contenders <- c("fastpam (LAB)", "fastpam (BUILD)", "fastclara (defaults)",
                if (have_wc) "wcAggregateCases + wcKMedoids")
for (data in intersect(c("likert", "mixed"), parts)) {
  rows <- lapply(contenders, function(cn) {
    v <- run_child(data, cn)
    data.frame(contender = cn, seconds = round(v[1], 2), `total cost` = signif(v[2], 8),
               `memory growth (MB)` = round(v[3]), `data (MB)` = round(v[4]),
               check.names = FALSE)
  })
  tab <- do.call(rbind, rows)
  best <- min(tab[["total cost"]])
  tab[["vs lowest cost (%)"]] <- round(100 * (tab[["total cost"]] / best - 1), 3)
  title <- if (data == "likert") {
    "## Likert answers: 10^6 rows of 10 items (5 levels) from 3000 distinct rows, k = 10"
  } else {
    "## Mixed data: 10^6 rows of 4 factors and 2 logicals from 1000 distinct rows, Gower, k = 10"
  }
  lines <- c(lines, title, "",
             "One run per contender, each in a fresh R process; the total cost is every row's",
             "dissimilarity to its nearest medoid, by one pass for all contenders; the memory",
             "growth is the resident set's high-water mark during the call above its size",
             "before it, with the data loaded.", "", md_table(tab), "")
  cat(md_table(tab), sep = "\n")
}

if ("rule" %in% parts) {
  time_of <- function(f) {
    t <- vapply(1:5, function(i) system.time(f())[["elapsed"]], 0)
    stats::median(t)
  }
  rule <- list()
  for (n in c(1000L, 2000L, 4000L, 8000L)) {
    for (share in c(0.25, 0.5, 0.75, 0.9, 1)) {
      set.seed(n)
      m <- max(20L, round(n * share))
      p <- matrix(rnorm(m * 10), m)
      x <- rbind(p, p[sample.int(m, n - m, TRUE), , drop = FALSE])
      d <- nrow(unique(x))
      on <- time_of(function() fastpam(x, 10, init = "BUILD", collapse = TRUE, keep.diss = FALSE))
      off <- time_of(function() fastpam(x, 10, init = "BUILD", collapse = FALSE, keep.diss = FALSE))
      rule[[length(rule) + 1L]] <- data.frame(n = n, `distinct rows` = d,
                                              `collapse = TRUE (s)` = round(on, 3),
                                              `collapse = FALSE (s)` = round(off, 3),
                                              `speed-up` = round(off / on, 2), check.names = FALSE)
    }
  }
  tab <- do.call(rbind, rule)
  lines <- c(lines, "## Where collapsing pays", "",
             "fastpam(x, 10, init = \"BUILD\") on n rows of 10 normal variables drawn from the",
             "distinct rows, with and without collapsing; median of 5 runs each.", "",
             md_table(tab), "")
  x <- likert_data()
  hash <- time_of(function() tavlin:::native_distinct(x, threads, NULL))
  lines <- c(lines, sprintf(paste("Finding the distinct rows of the Likert data (10^6 x 10",
                                  "doubles) alone: %.3f s on %d threads (median of 5)."),
                            hash, threads), "")
  cat(md_table(tab), sep = "\n")
}

writeLines(lines, file.path(out_dir, "duplicates.md"))
