#' tavlin: fast k-medoids clustering
#'
#' Partitions n objects into k clusters around medoids with the FastPAM swap
#' search, started from the greedy BUILD or the randomised LAB initialisation.
#'
#' @keywords internal
#' @useDynLib tavlin, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
