#!/usr/bin/env bash
# One command for bench/threads.md: installs tavlin from this checkout into
# build/bench-threads/rlib, runs bench/threads.R part by part (default: ratio,
# load, latency; or the parts named, among them scale) and joins their tables
# into bench/threads.md. The parts scale and fits also install commit BENCH_BEFORE
# (default 78c0ca1, the engine before the shared worker threads) into
# build/bench-threads/rlib-<commit>, from `git archive`. BENCH_OUT moves the
# results; BENCH_LOADS ("quiet", "busy"), BENCH_TRIALS, BENCH_PHASES,
# BENCH_LIB_MAIN (fits: a library of the main branch) and the other settings
# named in bench/threads.R pass through.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build/bench-threads}
out=${BENCH_OUT:-bench}
parts=("$@")
[[ ${#parts[@]} -gt 0 ]] || parts=(ratio load latency)
mkdir -p "$build/rlib" "$out"
if [[ ${BENCH_NO_INSTALL:-0} == 0 ]]; then
  echo "== installing tavlin into $build/rlib"
  MAKEFLAGS=${MAKEFLAGS:--j4} R CMD INSTALL --preclean --no-multiarch -l "$build/rlib" . >"$build/install.log" 2>&1 ||
    { tail -n 30 "$build/install.log"; exit 1; }
fi
before=${BENCH_BEFORE:-78c0ca1}
before_lib=$build/rlib-$before
if [[ ( " ${parts[*]} " == *" scale "* || " ${parts[*]} " == *" fits "* ) && ${BENCH_NO_INSTALL:-0} == 0 ]]; then
  echo "== installing tavlin at $before into $before_lib"
  rm -rf "$build/src-$before" && mkdir -p "$build/src-$before" "$before_lib"
  git archive "$before" | tar -x -C "$build/src-$before"
  MAKEFLAGS=${MAKEFLAGS:--j4} R CMD INSTALL --preclean --no-multiarch -l "$before_lib" "$build/src-$before" \
    >"$build/install-$before.log" 2>&1 || { tail -n 30 "$build/install-$before.log"; exit 1; }
fi
for part in "${parts[@]}"; do
  echo "== $part"
  BENCH_OUT=$out BENCH_BEFORE=$before R_LIBS_BEFORE="$before_lib${R_LIBS:+:$R_LIBS}" \
    R_LIBS="$build/rlib${R_LIBS:+:$R_LIBS}" Rscript bench/threads.R "$part"
done
# The joined page: the header of the first part, then every part's tables.
{
  first=1
  for part in ratio load scale fits latency; do
    f="$out/threads-$part.md"
    [[ -f $f ]] || continue
    if [[ $first == 1 ]]; then cat "$f"; first=0; else sed -n '/^## /,$p' "$f"; fi
    echo
  done
  [[ -f bench/threads-notes.md ]] && cat bench/threads-notes.md
} >"$out/threads.md"
echo "== wrote $out/threads.md"
