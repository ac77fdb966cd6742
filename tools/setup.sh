#!/usr/bin/env bash
# Installs what a fresh machine lacks, Debian packages first, then any R
# package still missing. Safe to run again: it installs nothing that is
# already there.
#
#   tools/setup.sh                everything for the tests, the checks, the
#                                 vignettes, the site and the benchmarks
#   tools/setup.sh --demo         only what building tavlin and its demo need
#   tools/setup.sh --screenshots  also Chromium, for tools/screenshots.sh
#   tools/setup.sh --cran-lib DIR also today's CRAN versions of future,
#                                 globals, future.apply, parallelly and
#                                 cluster (and of the packages of theirs
#                                 that Debian has older), and
#                                 WeightedCluster, mirai and future.mirai,
#                                 which Debian lacks, in the library DIR, for
#                                 the tests on them (run-tests.sh r_cran);
#                                 with another option first, as its second
set -euo pipefail
mode=
cran_lib=
while (($#)); do
  case $1 in
    --cran-lib) cran_lib=${2:?"--cran-lib needs a folder"}; shift 2 ;;
    *) mode=$1; shift ;;
  esac
done

# What the package itself needs to build, with its vignettes, and run.
debian_packages=(
  g++ make r-base-dev
  r-cran-rcpp r-cran-cluster r-cran-future r-cran-future.apply r-cran-parallelly
  pandoc r-cran-knitr r-cran-rmarkdown
  r-cran-bigmemory                 # chunk sets on disk (write_chunks(), fastclara())
)
r_packages=(Rcpp cluster future future.apply parallelly knitr rmarkdown bigmemory)
if [[ $mode != --demo ]]; then
  debian_packages+=(
    cmake googletest                 # native build and GoogleTest sources
    clang libclang-rt-14-dev         # libFuzzer and its sanitizer runtime
    valgrind                         # memcheck run of the R suite
    r-cran-testthat r-cran-withr r-cran-progressr
    r-cran-roxygen2 r-cran-bench     # documentation, benchmarks
    qpdf tidy                        # R CMD check --as-cran
    r-cran-pkgdown                   # the documentation site
    r-cran-broom r-cran-factoextra   # packages written for pam fits, in the tests
    slurm-wlm munge r-cran-future.batchtools  # a one-node Slurm (run-tests.sh slurm)
  )
  r_packages+=(testthat withr progressr roxygen2 bench pkgdown future.batchtools)
fi
if [[ $mode == --screenshots ]]; then
  debian_packages+=(chromium)
fi

missing=()
for p in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  # One apt at a time on a machine that several checkouts share.
  "${sudo_cmd[@]}" flock /tmp/apt.lock apt-get update -qq
  "${sudo_cmd[@]}" flock /tmp/apt.lock env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# R packages that Debian did not provide (for instance on another distribution).
Rscript -e '
  need <- commandArgs(TRUE)
  miss <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
  if (length(miss)) {
    message("setup: installing R packages ", paste(miss, collapse = ", "))
    install.packages(miss)  # from the CRAN mirror the machine is set up with
  }' "${r_packages[@]}"

# Today's CRAN versions into their own library, without touching the
# system's: what is missing there, or older than on CRAN. digest, listenv
# and parallelly come along because the CRAN future needs newer ones than
# Debian's; nanonext because mirai is built on it.
if [[ -n $cran_lib ]]; then
  mkdir -p "$cran_lib"
  Rscript -e '
    lib <- commandArgs(TRUE)[1]
    pkgs <- c("future", "globals", "future.apply", "parallelly", "listenv", "digest", "cluster",
              "nanonext", "mirai", "future.mirai")
    have <- rownames(installed.packages(lib.loc = lib))
    old <- rownames(old.packages(lib.loc = lib))  # NULL when none is
    need <- union(setdiff(pkgs, have), intersect(old, pkgs))
    if (length(need)) {
      message("setup: installing CRAN versions of ", paste(need, collapse = ", "), " into ", lib)
      install.packages(need, lib = lib, dependencies = FALSE, Ncpus = 4)
    }
    bad <- setdiff(pkgs, rownames(installed.packages(lib.loc = lib)))
    if (length(bad)) stop("could not install ", paste(bad, collapse = ", "), " into ", lib)
    # WeightedCluster, the peer of the weighted fits, with what it needs
    # that the machine lacks (TraMineR, vegclust, margins, ...).
    .libPaths(c(lib, .libPaths()))
    if (!"WeightedCluster" %in% rownames(installed.packages(lib.loc = lib))) {
      message("setup: installing WeightedCluster into ", lib)
      install.packages("WeightedCluster", lib = lib,
                       dependencies = c("Depends", "Imports", "LinkingTo"), Ncpus = 4)
    }
    if (!"WeightedCluster" %in% rownames(installed.packages(lib.loc = lib))) {
      stop("could not install WeightedCluster into ", lib)
    }
  ' "$cran_lib"
fi
echo "setup: everything is installed"
