# How often tavlin::pam() returns exactly cluster::pam()'s result: random
# data sets of each kind, every variant, compared with identical() (every
# component and attribute, the call included), the same seed before each.
#
#   R_LIBS=build/rlib Rscript bench/pam-agreement.R [tries] [out.md]
#
# Put another cluster first in R_LIBS to check against that version.

args <- commandArgs(trailingOnly = TRUE)
tries <- if (length(args) >= 1) as.integer(args[1]) else 20L
out <- if (length(args) >= 2) args[2] else NA
suppressPackageStartupMessages(library(tavlin))
options(tavlin.threads = 2L)
variants <- c("original", "o_1", "o_2", "f_3", "f_4", "f_5", "faster")

kinds <- list(
  "continuous, 1-4 variables" = function() {
    n <- sample(20:300, 1)
    list(x = matrix(rnorm(n * sample(1:4, 1)), n), k = sample(2:12, 1))
  },
  "continuous, n 1000-1300 (threads)" = function() {
    n <- sample(1000:1300, 1)
    list(x = matrix(rnorm(n * 2), n), k = sample(2:12, 1))
  },
  "one variable" = function() list(x = round(rnorm(sample(20:200, 1)), 1), k = sample(2:8, 1)),
  "two-point clusters" = function() {
    m <- sample(5:40, 1)
    list(x = cbind(rep(seq_len(m) * 10, each = 2) + rep(c(0, 1), m), 0), k = sample(2:m, 1))
  },
  "grid of small integers" = function() {
    list(x = as.matrix(expand.grid(1:sample(3:12, 1), 1:sample(3:12, 1))), k = sample(2:8, 1))
  },
  "small integers (Likert), n 200-1200" = function() {
    n <- sample(200:1200, 1)
    list(x = matrix(sample(1:5, n * sample(2:5, 1), TRUE), n), k = sample(2:10, 1))
  },
  "duplicates" = function() {
    x <- matrix(sample(0:3, 2 * sample(10:60, 1), TRUE), ncol = 2)
    list(x = rbind(x, x), k = sample(2:6, 1))
  },
  "daisy() of factors" = function() {
    n <- sample(20:150, 1)
    f <- data.frame(lapply(1:sample(2:5, 1), function(i) factor(sample(letters[1:3], n, TRUE))))
    list(x = cluster::daisy(f), k = sample(2:6, 1))
  },
  "missing values" = function() {
    n <- sample(20:150, 1)
    x <- matrix(round(rnorm(n * 3), 1), n)
    rows <- sample(n, n %/% 2)
    x[rows[seq_along(rows) %% 2 == 0], 1] <- NA  # every pair keeps a variable in common
    x[rows[seq_along(rows) %% 2 == 1], 2] <- NA
    list(x = x, k = sample(2:6, 1))
  },
  "labels" = function() {
    n <- sample(20:150, 1)
    list(x = dist(matrix(rnorm(n * 2), n, dimnames = list(paste0("o", 1:n), NULL))),
         k = sample(2:6, 1))
  },
  "k = 1" = function() list(x = matrix(rnorm(2 * sample(20:100, 1)), ncol = 2), k = 1),
  "k = n - 1" = function() {
    n <- sample(3:30, 1)
    list(x = matrix(sample(0:3, 2 * n, TRUE), ncol = 2), k = n - 1)
  }
)

same <- function(args, seed) {
  call <- as.call(c(quote(pam), args))
  run <- function(fun) {
    set.seed(seed)
    tryCatch(eval(call, list(pam = fun)), error = function(e) conditionMessage(e))
  }
  theirs <- run(cluster::pam)
  if (is.character(theirs)) stop("cluster::pam() failed: ", theirs)
  identical(run(tavlin::pam), theirs)
}

table <- matrix("", length(kinds), length(variants), dimnames = list(names(kinds), variants))
for (kind in names(kinds)) {
  for (v in variants) {
    ok <- 0L
    for (t in seq_len(tries)) {
      set.seed(1000 * match(kind, names(kinds)) + t)  # the same data for every variant
      ok <- ok + same(c(kinds[[kind]](), variant = v), seed = t)
    }
    table[kind, v] <- sprintf("%d/%d", ok, tries)
  }
}
version <- as.character(packageVersion("cluster"))
lines <- c(sprintf("Agreement with cluster %s (identical() fits of tried), %s, `%s`", version,
                   format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
                   "Rscript bench/pam-agreement.R"),
           "",
           paste0("| data kind | ", paste(variants, collapse = " | "), " |"),
           paste0("|---|", paste(rep("---", length(variants)), collapse = "|"), "|"),
           paste0("| ", rownames(table), " | ", apply(table, 1, paste, collapse = " | "), " |"))
writeLines(lines)
if (!is.na(out)) writeLines(lines, out)
