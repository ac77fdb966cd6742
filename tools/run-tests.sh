#!/usr/bin/env bash
# Builds and runs every test suite of tavlin and ends with one line
# "N passed, N failed" over all of them; exits non-zero on any failure.
# Usage: tools/run-tests.sh [suite ...]   (default: all suites)
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
# All output goes below one folder, so that separate runs can use separate ones.
out_dir=${TAVLIN_BUILD:-build}
logs=$out_dir/test-logs
mkdir -p "$logs"
total_passed=0
total_failed=0

# record NAME PASSED FAILED
record() {
  echo "---- suite $1: $2 ok / $3 not ok"
  total_passed=$((total_passed + $2))
  total_failed=$((total_failed + $3))
}

# Counts of a GoogleTest run from its output.
gtest_counts() {
  local out=$1 passed failed
  passed=$(grep -oE '^\[  PASSED  \] [0-9]+' "$out" | grep -oE '[0-9]+$' || true)
  failed=$(grep -oE '^\[  FAILED  \] [0-9]+ test' "$out" | grep -oE '[0-9]+' | head -n 1 || true)
  echo "${passed:-0} ${failed:-0}"
}

# The native GoogleTest suite; $1 names the build, the rest go to cmake.
suite_gtest() {
  local name=$1; shift
  local dir=$out_dir/$name out=$logs/$name.log
  echo "==== $name: building"
  if ! { cmake -S native -B "$dir" "$@" && cmake --build "$dir" -j "$jobs" --target tavlin_tests; } \
      >"$logs/$name-build.log" 2>&1; then
    tail -n 40 "$logs/$name-build.log"
    record "$name" 0 1
    return
  fi
  "$dir/tavlin_tests" --gtest_color=no >"$out" 2>&1
  local rc=$?
  read -r passed failed < <(gtest_counts "$out")
  grep -E '^\[  FAILED  \]|Sanitizer|runtime error' "$out" | head -n 40
  if [[ $rc -ne 0 && $failed -eq 0 ]]; then
    tail -n 40 "$out"
    failed=1   # crashed or reported outside a test
  fi
  record "$name" "$passed" "$failed"
}

suite_native() { suite_gtest native -DCMAKE_BUILD_TYPE=RelWithDebInfo; }

suite_native_sanitize() { suite_gtest native-sanitize -DCMAKE_BUILD_TYPE=Debug -DTAVLIN_SANITIZE=ON; }

# Installs the package from a copy of this checkout into a library of the
# build folder (the checkout's src/ stays free of objects).
install_package() {
  rlib=$out_dir/rlib
  local pkg=$out_dir/pkg
  rm -rf "$pkg" && mkdir -p "$pkg" "$rlib"
  tar --exclude=./build --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - . | tar -xf - -C "$pkg"
  R CMD INSTALL --no-multiarch -l "$rlib" "$pkg" >"$logs/r-install.log" 2>&1 ||
    { tail -n 40 "$logs/r-install.log"; return 1; }
}

# The testthat suite against the package installed from this checkout.
suite_r() {
  echo "==== r: installing tavlin and running testthat"
  if ! install_package; then
    record r 0 1
    return
  fi
  R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" Rscript tools/testthat.R "$logs/r-counts"
  local rc=$? passed=0 failed=1
  if [[ -f $logs/r-counts ]]; then read -r passed failed <"$logs/r-counts"; fi
  if [[ $rc -ne 0 && $failed -eq 0 ]]; then failed=1; fi
  record r "$passed" "$failed"
}

all_suites=(native native_sanitize r)
suites=("${@:-${all_suites[@]}}")

bash tools/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
for s in "${suites[@]}"; do
  rm -f "$logs/r-counts"
  "suite_${s//-/_}"
done

echo "${total_passed} passed, ${total_failed} failed"
[[ $total_failed -eq 0 && $total_passed -gt 0 ]]
