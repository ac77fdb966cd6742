#!/usr/bin/env bash
# Installs what tavlin's build, tests, demo and benchmarks need and a fresh
# machine lacks: Debian packages first, then any R package still missing.
# Safe to run again: it installs nothing that is already there.
set -euo pipefail

debian_packages=(
  g++ make cmake googletest          # native build and GoogleTest sources
  clang libclang-rt-14-dev           # libFuzzer and its sanitizer runtime
  valgrind                           # memcheck run of the R suite
  r-base-dev r-cran-rcpp r-cran-testthat r-cran-cluster
  r-cran-roxygen2 r-cran-bench       # documentation, benchmarks
  r-cran-future r-cran-future.apply r-cran-progressr  # fastclara() over future plans
  qpdf tidy                          # R CMD check --as-cran
)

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
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# R packages that Debian did not provide (for instance on another distribution).
Rscript -e '
  need <- c("Rcpp", "testthat", "cluster", "roxygen2", "bench", "future", "future.apply",
            "progressr")
  miss <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
  if (length(miss)) {
    message("setup: installing R packages ", paste(miss, collapse = ", "))
    install.packages(miss)  # from the CRAN mirror the machine is set up with
  }'
echo "setup: everything is installed"
