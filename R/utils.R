# Small helpers of the R code.

format_items <- function(items, max_items = 10L) {
  shown <- paste(utils::head(items, max_items), collapse = ", ")
  if (length(items) > max_items) {
    shown <- sprintf("%s, ... (%d more)", shown, length(items) - max_items)
  }
  shown
}

`%||%` <- function(a, b) if (is.null(a)) b else a
