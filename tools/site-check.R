# Checks of the built documentation site (tools/site.sh --check runs it) and
# of the sources it is made from, as a reader meets them:
#   * no page loads anything from the machine that built it (file:// URLs);
#   * every link, image, style and script of a page that points into the
#     site leads to a file of the site;
#   * every link of README.md that points into the repository leads to a
#     file of it (so it works in a clone and in a repository's file view),
#     and its install instructions build the vignettes;
#   * pkgdown/extra.css keeps cells on one line only in numeric
#     (right-aligned) columns, so prose cells wrap;
#   * the Value section of every reference page has no paragraph that
#     starts mid-sentence;
#   * the articles index gives every article a description;
#   * the articles define every function before the code shown calls it,
#     and attach tavlin after cluster, as they advise.
# Prints one line per fault and exits non-zero on any.
#
#   Rscript tools/site-check.R <site folder>

args <- commandArgs(trailingOnly = TRUE)
site <- normalizePath(args[1L], mustWork = TRUE)
faults <- character()
fault <- function(...) faults <<- c(faults, paste0("site: ", ...))

pages <- list.files(site, pattern = "\\.html$", recursive = TRUE)
pages <- pages[!grepl("screenshot-probe", pages)]

# ---- the pages ----------------------------------------------------------------
for (page in pages) {
  path <- file.path(site, page)
  html <- xml2::read_html(path)
  # In an attribute (src, href, ...) or a style sheet of the page; the text
  # may name such URLs.
  local_urls <- c(xml2::xml_text(xml2::xml_find_all(html, "//@*[contains(., 'file://')]")),
                  grep("file://", xml2::xml_text(xml2::xml_find_all(html, "//style")), value = TRUE,
                       fixed = TRUE))
  if (length(local_urls)) {
    fault(page, " loads or links a file:// URL of the machine that built it: ", local_urls[1L])
  }
  targets <- c(xml2::xml_attr(xml2::xml_find_all(html, "//a[@href]|//link[@href]"), "href"),
               xml2::xml_attr(xml2::xml_find_all(html, "//img[@src]|//script[@src]"), "src"))
  local <- targets[!grepl("^([a-zA-Z][a-zA-Z0-9+.-]*:|#|//)", targets) & nzchar(targets)]
  for (target in unique(local)) {
    file <- sub("[?#].*$", "", target)
    if (!nzchar(file)) next
    resolved <- file.path(dirname(path), utils::URLdecode(file))
    if (grepl("/$", file)) resolved <- file.path(resolved, "index.html")
    if (!file.exists(resolved)) {
      fault(page, " links ", target, ", which is not in the site")
    }
  }
  if (startsWith(page, "reference/")) {
    # A paragraph whose first words are plain text in lower case (not code,
    # such as `x`): the rest of a sentence the paragraph before began.
    value <- xml2::xml_find_all(html, "//div[h2[@id='value']]/p")
    first <- lapply(value, function(p) xml2::xml_contents(p)[1L])
    starts <- vapply(first, function(node) {
      if (length(node) == 0L || xml2::xml_type(node[[1L]]) != "text") "" else
        trimws(xml2::xml_text(node[[1L]]))
    }, "")
    broken <- grepl("^[a-z]", starts)
    if (any(broken)) {
      fault(page, ": its Value section has a paragraph that starts mid-sentence: \"",
            substr(trimws(xml2::xml_text(value[broken][[1L]])), 1L, 60L), "...\"")
    }
  }
}

index <- file.path(site, "articles", "index.html")
if (file.exists(index)) {
  html <- xml2::read_html(index)
  titles <- xml2::xml_text(xml2::xml_find_all(html, "//main//dl/dt"))
  descriptions <- trimws(xml2::xml_text(xml2::xml_find_all(html, "//main//dl/dd")))
  if (length(titles) == 0L) {
    fault("articles/index.html lists no article")
  } else if (length(descriptions) != length(titles) || any(!nzchar(descriptions))) {
    fault("articles/index.html lists articles without a description (the vignette's ",
          "`description:` field): ", paste(titles[!nzchar(descriptions)], collapse = ", "))
  }
}

# ---- the sources --------------------------------------------------------------
readme <- readLines("README.md", warn = FALSE)
links <- unlist(regmatches(readme, gregexpr("\\]\\(([^)[:space:]]+)\\)", readme)))
links <- sub("^\\]\\((.*)\\)$", "\\1", links)
links <- links[!grepl("^([a-zA-Z][a-zA-Z0-9+.-]*:|#)", links)]
for (link in unique(links)) {
  if (!file.exists(sub("[?#].*$", "", link))) {
    fault("README.md links ", link, ", which is not in the repository")
  }
}
if (!any(grepl("R CMD build", readme, fixed = TRUE))) {
  fault("README.md's install instructions do not build the package with its vignettes")
}

# Selectors of a style sheet with their declarations, comments left out.
css_rules <- function(file) {
  css <- paste(readLines(file, warn = FALSE), collapse = "\n")
  css <- gsub("/\\*.*?\\*/", "", css, perl = TRUE)
  css <- gsub("@media[^{]*\\{", "", css)
  rules <- regmatches(css, gregexpr("[^{}]+\\{[^{}]*\\}", css))[[1L]]
  list(selectors = trimws(sub("\\{.*", "", rules)), bodies = sub("^[^{]*", "", rules))
}
rules <- css_rules("pkgdown/extra.css")
for (i in seq_along(rules$selectors)) {
  if (!grepl("nowrap", rules$bodies[i], fixed = TRUE)) next
  selectors <- trimws(strsplit(rules$selectors[i], ",", fixed = TRUE)[[1L]])
  cells <- selectors[grepl("\\btd\\b", selectors)]
  prose <- cells[!grepl("right", cells, fixed = TRUE)]
  if (length(prose)) {
    fault("pkgdown/extra.css keeps prose cells on one line (", paste(prose, collapse = ", "),
          " { white-space: nowrap }): tables of prose run off the page")
  }
}

# The code chunks of an R Markdown file: the code of each and whether the
# reader sees it (echo and include, with the setup chunk's default echo).
rmd_chunks <- function(file) {
  lines <- readLines(file, warn = FALSE)
  starts <- grep("^```\\{r", lines)
  ends <- grep("^```\\s*$", lines)
  default_echo <- TRUE
  chunks <- lapply(starts, function(s) {
    e <- ends[ends > s][1L]
    header <- lines[s]
    code <- lines[seq.int(s + 1L, length.out = max(e - s - 1L, 0L))]
    shown <- !grepl("include\\s*=\\s*FALSE|echo\\s*=\\s*FALSE", header)
    if (grepl("echo\\s*=\\s*TRUE", header)) shown <- TRUE
    label <- sub("^```\\{r[ ,]*([A-Za-z0-9_.-]*).*$", "\\1", header)
    ref <- if (grepl("ref.label", header, fixed = TRUE)) {
      sub(".*ref\\.label\\s*=\\s*[\"']([^\"']+)[\"'].*", "\\1", header)
    }
    list(code = code, shown = shown, header = header, label = label, ref = ref)
  })
  # A chunk with ref.label shows the code of the chunk it names.
  labels <- vapply(chunks, function(ch) ch$label, "")
  chunks <- lapply(chunks, function(ch) {
    if (!is.null(ch$ref) && ch$ref %in% labels) ch$code <- chunks[[match(ch$ref, labels)]]$code
    ch
  })
  setup <- Filter(function(ch) grepl("opts_chunk\\$set", paste(ch$code, collapse = " ")), chunks)
  if (length(setup) && grepl("echo\\s*=\\s*FALSE", paste(setup[[1L]]$code, collapse = " "))) {
    default_echo <- FALSE
  }
  lapply(chunks, function(ch) {
    if (!default_echo && !grepl("echo\\s*=\\s*TRUE", ch$header)) ch$shown <- FALSE
    ch
  })
}
for (file in list.files("vignettes", pattern = "\\.Rmd$", full.names = TRUE)) {
  chunks <- Filter(function(ch) ch$shown, rmd_chunks(file))
  code <- lapply(chunks, function(ch) sub("#.*$", "", ch$code))
  defined <- unique(unlist(lapply(code, function(l) {
    sub("^\\s*([A-Za-z.][A-Za-z0-9._]*)\\s*(<-|=)\\s*function.*$", "\\1",
        grep("^\\s*[A-Za-z.][A-Za-z0-9._]*\\s*(<-|=)\\s*function", l, value = TRUE))
  })))
  for (name in defined) {
    pattern <- paste0("(^|[^A-Za-z0-9._])", gsub(".", "\\.", name, fixed = TRUE), "\\(")
    def_at <- which(vapply(code, function(l) any(grepl(paste0("^\\s*", name, "\\s*(<-|=)\\s*function"),
                                                       l)), NA))[1L]
    used_at <- which(vapply(code, function(l) any(grepl(pattern, l)), NA))
    if (length(used_at) && min(used_at) < def_at) {
      fault(file, " calls ", name, "() in its code before the code that defines it")
    }
  }
  all_code <- unlist(code)
  at <- function(pkg) grep(paste0("^\\s*library\\(", pkg, "\\)"), all_code)[1L]
  if (!is.na(at("tavlin")) && !is.na(at("cluster")) && at("cluster") > at("tavlin")) {
    fault(file, " attaches cluster after tavlin, so that cluster's pam() masks tavlin's")
  }
}

if (length(faults)) {
  writeLines(faults)
  quit(status = 1L)
}
cat("site: the pages and their sources pass tools/site-check.R\n")
