# Where fastpam() keeps the dissimilarities of data input: `store`.

# The bytes the process can still use: the smaller of the system's
# MemAvailable (/proc/meminfo) and what the process's cgroup (v2, else v1)
# leaves below its limit; NA where neither can be read (then no store is
# refused for memory). The option `tavlin.memory`, a number of bytes, stands
# in for both.
memory_available <- function() {
  given <- getOption("tavlin.memory")
  if (!is.null(given)) {
    return(as.double(given))
  }
  values <- c(meminfo_available(), cgroup_available())
  if (all(is.na(values))) NA_real_ else min(values, na.rm = TRUE)
}

meminfo_available <- function() {
  lines <- read_lines("/proc/meminfo")
  line <- grep("^MemAvailable:", lines, value = TRUE)
  if (length(line) != 1L) {
    return(NA_real_)
  }
  kb <- suppressWarnings(as.double(sub("^MemAvailable:\\s*([0-9]+).*$", "\\1", line)))
  kb * 1024
}

read_lines <- function(path, n = -1L) {
  if (!file.exists(path)) {
    return(character())
  }
  tryCatch(suppressWarnings(readLines(path, n = n, warn = FALSE)),
           error = function(e) character())
}

read_number <- function(path) {
  v <- read_lines(path, 1L)
  if (length(v) != 1L) NA_real_ else suppressWarnings(as.double(v))
}

cgroup_available <- function() {
  own <- read_lines("/proc/self/cgroup")
  v2 <- sub("^0::", "", grep("^0::", own, value = TRUE))
  if (length(v2) == 1L) {
    dir <- file.path("/sys/fs/cgroup", sub("^/", "", v2))
    limit <- read_number(file.path(dir, "memory.max"))  # "max" reads as NA
    used <- read_number(file.path(dir, "memory.current"))
    if (!is.na(limit) && !is.na(used)) {
      return(max(0, limit - used))
    }
  }
  limit <- read_number("/sys/fs/cgroup/memory/memory.limit_in_bytes")
  used <- read_number("/sys/fs/cgroup/memory/memory.usage_in_bytes")
  # v1 reports an unlimited group as a number near 2^63.
  if (!is.na(limit) && !is.na(used) && limit < 2^60) max(0, limit - used) else NA_real_
}

format_bytes <- function(bytes) {
  if (is.na(bytes)) {
    return("an unknown amount")
  }
  units <- c("bytes", "KB", "MB", "GB", "TB")
  i <- max(1L, min(length(units), floor(log(max(bytes, 1), 1024)) + 1L))
  sprintf("%s %s", format(bytes / 1024^(i - 1L), digits = 3L), units[i])
}

# The store of a fit of n objects: list(store, why), `why` one line for
# print() and the trace. `requested` is fastpam()'s `store`; `data` whether
# the input is data (a dist object is read where it is); `needs_matrix`
# whether the search is one that reads a stored matrix only (pam's own).
# "auto" is "double" when the n(n-1)/2 doubles take at most half of the
# memory available, else "none". A store that cannot serve is an error
# naming the bytes needed and available, before anything is allocated.
choose_store <- function(requested, n, data, needs_matrix, call) {
  pairs <- if (n > 1) n * (n - 1) / 2 else 0
  doubles <- 8 * pairs
  if (!data) {
    if (!requested %in% c("auto", "double")) {
      stop_arg(sprintf(paste0("`store = \"%s\"` applies to data input; the dissimilarities ",
                              "of a dist object are read where they are (use `store = ",
                              "\"auto\"` or \"double\")."), requested), call)
    }
    return(list(store = "double", why = NULL))
  }
  if (needs_matrix && requested %in% c("none", "float")) {
    stop_arg(sprintf(paste0("`store = \"%s\"` cannot serve `swap = \"pam\"` from BUILD or ",
                            "given medoids, which is cluster::pam()'s own search on the ",
                            "stored dissimilarities: use `store = \"double\"`."), requested),
             call)
  }
  available <- memory_available()
  fits <- function(bytes, share) is.na(available) || bytes <= share * available
  if (requested == "auto" && needs_matrix && !fits(doubles, 1)) {
    requested <- "double"  # the only store that serves: its error below
  }
  if (requested == "auto") {
    if (needs_matrix || fits(doubles, 0.5)) {
      return(list(store = "double",
                  why = sprintf("store \"double\" (auto): %s of dissimilarities, %s available",
                                format_bytes(doubles), format_bytes(available))))
    }
    return(list(store = "none",
                why = sprintf(paste0("store \"none\" (auto): the %s of dissimilarities would ",
                                     "take more than half of the %s available; each is ",
                                     "computed when the search needs it"),
                              format_bytes(doubles), format_bytes(available))))
  }
  bytes <- switch(requested, double = doubles, float = doubles / 2, none = 0)
  if (!fits(bytes, 1)) {
    stop_arg(sprintf(paste0("`store = \"%s\"` needs %s (%.0f bytes) for the dissimilarities ",
                            "of n = %d objects, but %s (%.0f bytes) are available: use ",
                            "`store = \"none\"`%s."),
                     requested, format_bytes(bytes), bytes, n, format_bytes(available),
                     available, if (requested == "double") " or \"float\"" else ""), call)
  }
  why <- switch(requested,
                double = sprintf("store \"double\": %s of dissimilarities", format_bytes(doubles)),
                float = sprintf(paste0("store \"float\": %s of dissimilarities rounded to ",
                                       "floats; the search ran on the rounded values"),
                                format_bytes(bytes)),
                none = "store \"none\": every dissimilarity computed when the search needed it")
  list(store = requested, why = why)
}
