#!/usr/bin/env bash
# The vignettes, the help pages and the README show the benchmarks'
# results, and the package build does not carry bench/: this copies the
# result files they read into vignettes/how-fast/, then regenerates man/
# and README.md from them (tools/figures.sh). With --check it only compares
# the copies with bench/ and exits non-zero when one differs (rerun without
# --check after a benchmark has written new results). A new result file is
# one more name in `files`.
set -euo pipefail
cd "$(dirname "$0")/.."

files=(results.md results-table.csv engine.md engine.csv native-threads.txt
       pam.md nstart.md dissimilarity.md clara.md pam-dropin.md
       pam-agreement-2.1.4.md pam-agreement-2.1.8.3.md gower.md clara-future.md
       duplicates.md weights.md cluster.md store.md refine.md transfer.md)
dest=vignettes/how-fast

if [[ ${1:-} == --check ]]; then
  stale=0
  for f in "${files[@]}"; do
    if ! cmp -s "bench/$f" "$dest/$f"; then
      echo "vignette data: $dest/$f differs from bench/$f (run tools/vignette-data.sh)"
      stale=1
    fi
  done
  exit "$stale"
fi

mkdir -p "$dest"
for f in "${files[@]}"; do cp "bench/$f" "$dest/$f"; done
echo "vignette data: copied ${#files[@]} files from bench/ to $dest/"
# The help pages and the README take their figures from those copies.
bash tools/figures.sh
