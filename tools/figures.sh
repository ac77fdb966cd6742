#!/usr/bin/env bash
# The generated documents whose figures come from the benchmark results
# (vignettes/how-fast/, copied from bench/ by tools/vignette-data.sh):
# man/ and NAMESPACE from the roxygen comments, README.md (and its plot)
# from README.Rmd. README.Rmd runs tavlin, so the package is installed first
# into a library below the build folder (or taken from R_LIBS when
# TAVLIN_FIGURES_INSTALLED=1 says it is there already).
#
#   tools/figures.sh           regenerate man/, NAMESPACE and README.md
#   tools/figures.sh --check   regenerate them in a copy of the checkout and
#                              exit non-zero, naming the files, when they
#                              differ from the checkout's: a figure there no
#                              longer matches its source, or a roxygen
#                              comment's figure failed to evaluate
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

out_dir=${TAVLIN_BUILD:-build}
[[ $out_dir == /* ]] || out_dir=$root/$out_dir
log_dir=$out_dir/test-logs
mkdir -p "$log_dir"

if [[ ${TAVLIN_FIGURES_INSTALLED:-0} != 1 ]]; then
  lib=$out_dir/figures-lib
  mkdir -p "$lib"
  bash tools/copy-checkout.sh "$out_dir/figures-pkg"
  R CMD INSTALL --no-multiarch -l "$lib" "$out_dir/figures-pkg" >"$log_dir/figures-install.log" 2>&1 ||
    { tail -n 40 "$log_dir/figures-install.log"; exit 1; }
  export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
fi

# Writes man/, NAMESPACE and README.md in the package folder $1; fails when
# roxygen could not evaluate an inline figure (it only warns).
generate() (
  cd "$1"
  Rscript -e 'roxygen2::roxygenise(load_code = "source")' >"$log_dir/figures-roxygen.log" 2>&1 ||
    { tail -n 40 "$log_dir/figures-roxygen.log"; exit 1; }
  if grep -q "failed to evaluate" "$log_dir/figures-roxygen.log"; then
    grep -A6 "failed to evaluate" "$log_dir/figures-roxygen.log"
    echo "figures: a roxygen comment's figure failed to evaluate"
    exit 1
  fi
  Rscript -e 'rmarkdown::render("README.Rmd", quiet = TRUE,
                output_format = rmarkdown::github_document(html_preview = FALSE))' \
    >"$log_dir/figures-readme.log" 2>&1 ||
    { tail -n 40 "$log_dir/figures-readme.log"; exit 1; }
)

if [[ ${1:-} != --check ]]; then
  generate "$root"
  echo "figures: wrote man/, NAMESPACE and README.md from the results in vignettes/how-fast/"
  exit 0
fi

copy=$out_dir/figures-check
bash tools/copy-checkout.sh "$copy"
generate "$copy"
stale=0
for f in NAMESPACE README.md man/*.Rd; do
  if ! cmp -s "$root/$f" "$copy/$f"; then
    echo "figures: $f differs from what the results and its source give (run make vignette-data):"
    diff "$root/$f" "$copy/$f" | head -n 20 || true
    stale=1
  fi
done
for f in "$copy"/man/*.Rd; do
  [[ -e $root/man/${f##*/} ]] || { echo "figures: man/${f##*/} is missing (run make docs)"; stale=1; }
done
[[ $stale -eq 1 ]] || echo "figures: man/, NAMESPACE and README.md match the benchmark results"
exit "$stale"
