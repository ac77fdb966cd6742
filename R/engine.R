# The native engine: one clustering on a condensed distance vector.
# Returns list(cost, medoids = 0-based object numbers, assignment = 1-based
# cluster numbers). Checks only what keeps the native code safe; fastpam()
# checks the user's arguments.
cpp_fastpam <- function(rdist, n, k, maxiter, init, fasttol, seed) {
  .Call(`_tavlin_cpp_fastpam`, rdist, n, k, maxiter, init, fasttol, seed)
}
