# Writes the seed corpus of fuzz_driver into native/fuzz/corpus/: one small
# input per kind of call, laid out as the header of fuzz_driver.cpp says.
# Run from the checkout: Rscript native/fuzz/make_corpus.R
out <- file.path("native", "fuzz", "corpus")
dir.create(out, showWarnings = FALSE, recursive = TRUE)

# Field bytes: n and k below their special ranges read as b %% 65 and
# b %% 70 - 2, maxiter as b %% 8 - 2; fasttol 0 is 1.0, 1 is 0.0, 5 is NaN;
# init 0 is "BUILD", 1 is "LAB"; mode 0 small whole numbers, 1 raw doubles,
# 2 the table of odd values, 3 fractions.
# An init of 10 + m names a string: the m bytes of `init_text`.
# The engine byte: threads - 1 in bits 0-1, 4 for no swaps, 8 for starting
# medoids (then `medoids` holds their two bytes: seed and stride), 16 * fault
# (1 a duplicate, 2 one out of range, 3 one too few or, for an odd stride, one
# too many), 64 * r for the bound on resumes (0: 8, 1: 0, 2: 1, 3: 2).
input <- function(n, k, maxiter = 2, fasttol = 0, seed = 1L, init = 0, init_text = raw(0),
                  mode = 0, adjust = 0, engine = 0, medoids = integer(0), values = integer(0)) {
  seed_bytes <- writeBin(as.integer(seed), raw(), size = 4, endian = "little")
  c(as.raw(c(n, k, maxiter, fasttol)), seed_bytes, as.raw(init), as.raw(init_text),
    as.raw(c(mode, adjust %% 256, engine)), as.raw(medoids),
    if (is.raw(values)) values else as.raw(values))
}

d6 <- as.integer(dist(c(0, 1, 2, 10, 11, 14)))
raw_doubles <- function(x) writeBin(as.double(x), raw(), size = 8, endian = "little")
# Distances of 0, 1 and 1e16 on which the search of n = 24, k = 2 from LAB
# (seed 3) resumes once.
set.seed(4)
drift <- raw_doubles(sample(c(0, 1, 1e16), 276, TRUE))
set.seed(1)
inputs <- list(
  build_6 = input(6, 5, values = d6),
  lab_6 = input(6, 5, init = 1, seed = 42L, values = d6),
  lab_12_fractions = input(12, 6, init = 1, mode = 3, values = sample(0:255, 66, TRUE)),
  build_20_ties = input(20, 7, mode = 0, values = sample(0:3, 190, TRUE)),
  empty = input(0, 3),
  single = input(1, 3, init = 1),
  single_build = input(1, 3),
  pair_k_above_n = input(2, 6, values = 3),
  k_zero = input(5, 2, values = 1:10),
  k_32768 = input(7, 235, init = 1, values = 1:21),
  k_32769 = input(7, 236, values = 1:21),
  short = input(6, 5, adjust = -1, values = d6),
  long = input(6, 5, adjust = 40, values = d6),
  nan_distance = input(4, 4, mode = 1, values = raw_doubles(c(1, NaN, 2, 3, 4, 5))),
  negative_distance = input(4, 4, mode = 1, values = raw_doubles(c(1, 2, -1, 3, 4, 5))),
  huge_distances = input(9, 5, init = 1, mode = 2, values = c(11, 11, 12, 10, 9, 11)),
  denormal_distances = input(8, 4, mode = 2, values = c(5, 6, 0, 4, 1)),
  fasttol_nan = input(10, 5, fasttol = 5, init = 1, mode = 3, values = sample(0:255, 45, TRUE)),
  maxiter_na = input(10, 5, maxiter = 240, mode = 3, values = sample(0:255, 45, TRUE)),
  n_too_large = input(245, 5, values = 1:10),
  n_negative = input(240, 5, values = 1:10),
  init_string = input(6, 5, init = 15, init_text = c(charToRaw("LAB"), as.raw(0), charToRaw("!")), values = d6),
  # Findings, kept so that every run tries them first. The search swaps back
  # and forth for ever on 1e-300 distances beside 0, 1 and 2 (n = 49, k = 2,
  # no iteration limit, LAB with seed 7405568).
  hang_tiny_distances = input(49, 4, maxiter = 0, seed = 7405568L, init = 1, mode = 2, adjust = 3,
                              values = c(4, 113, 113, 113, 113, 0, 1, 110)),
  # The engine: on 4 threads; from given medoids with and without swaps, and
  # with each fault in them; with no resumes; and on distances of 0, 1 and
  # 1e16, where the carried cost drifts and the search resumes.
  engine_4_threads_ties = input(20, 7, mode = 0, engine = 3, values = sample(0:3, 190, TRUE)),
  engine_4_threads_lab = input(40, 9, maxiter = 0, init = 1, seed = 5L, mode = 3, engine = 3,
                               values = sample(0:255, 780, TRUE)),
  engine_medoids = input(12, 6, engine = 8 + 1, medoids = c(5, 3), mode = 3,
                         values = sample(0:255, 66, TRUE)),
  engine_medoids_no_swap = input(12, 6, engine = 8 + 4 + 2, medoids = c(9, 4), mode = 3,
                                 values = sample(0:255, 66, TRUE)),
  engine_medoid_twice = input(12, 6, engine = 8 + 16, medoids = c(1, 2), values = 1:66),
  engine_medoid_out_of_range = input(12, 6, engine = 8 + 32 + 1, medoids = c(1, 3), values = 1:66),
  engine_medoid_too_many = input(12, 6, engine = 8 + 48, medoids = c(1, 3), values = 1:66),
  engine_medoid_too_few = input(12, 6, engine = 8 + 48, medoids = c(1, 2), values = 1:66),
  engine_no_resumes = input(24, 4, maxiter = 0, init = 1, seed = 3L, mode = 1, engine = 64 + 1,
                            values = drift),
  engine_drift = input(24, 4, maxiter = 0, init = 1, seed = 3L, mode = 1, engine = 2, values = drift)
)
for (name in names(inputs)) {
  writeBin(inputs[[name]], file.path(out, name))
}
