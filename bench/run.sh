#!/usr/bin/env bash
# The benchmark behind `make bench` and `make bench-quick`: installs tavlin
# from this checkout into a library below the build folder, runs the native
# benchmark program, then bench/run.R. BENCH_QUICK=1 for the quick mode;
# BENCH_BUILD (default build/bench) holds the builds; BENCH_OUT (default
# bench) receives results.md, results.png and the CSV files.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build/bench}
out=${BENCH_OUT:-bench}
quick=${BENCH_QUICK:-0}
mkdir -p "$build" "$out"
jobs=$(nproc 2>/dev/null || echo 2)

echo "== installing tavlin into $build/rlib"
mkdir -p "$build/rlib"
bash tools/copy-checkout.sh "$build/pkg"
R CMD INSTALL --no-multiarch -l "$build/rlib" "$build/pkg" >"$build/install.log" 2>&1 ||
  { tail -n 30 "$build/install.log"; exit 1; }

echo "== native benchmark"
cmake -S native -B "$build/native" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >"$build/native.log" 2>&1
cmake --build "$build/native" -j "$jobs" --target tavlin_bench >>"$build/native.log" 2>&1
if [[ $quick != 0 ]]; then native_n=2000; else native_n=10000; fi
{
  "$build/native/bench/tavlin_bench" "$native_n" 10 3
  echo
  "$build/native/bench/tavlin_bench" "$native_n" 50 3
} | tee "$out/native.txt"

echo "== R benchmark"
BENCH_QUICK=$quick BENCH_OUT=$out R_LIBS="$build/rlib${R_LIBS:+:$R_LIBS}" Rscript bench/run.R
