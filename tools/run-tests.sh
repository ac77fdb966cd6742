#!/usr/bin/env bash
# Builds and runs every test suite of tavlin and ends with one line
# "N passed, N failed" over all of them; exits non-zero on any failure.
# Usage: tools/run-tests.sh [suite ...]   (default: all suites)
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
# All output goes below one folder, so that separate runs can use separate ones.
out_dir=${TAVLIN_BUILD:-build}
# Absolute, so that R processes started in other folders (future's workers,
# started from the tests' folder) find the library below it.
[[ $out_dir == /* ]] || out_dir=$(pwd)/$out_dir
logs=$out_dir/test-logs
mkdir -p "$logs"
total_passed=0
total_failed=0
GTEST_ARGS=()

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
# GTEST_ARGS (an array, empty by default) goes to the test program.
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
  "$dir/tavlin_tests" --gtest_color=no "${GTEST_ARGS[@]}" >"$out" 2>&1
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

# The native suite built with ThreadSanitizer, for data races in the passes
# that run on threads (the pool, the monitor, the engine, the dissimilarities
# and statistics). The bit-for-bit reference test runs on the calling thread
# only and takes most of the time here, so it is left to the other builds. A
# report does not stop the run; it makes the program exit non-zero, which
# counts as a failure, and the grep of suite_gtest shows it. ThreadSanitizer
# cannot follow a process that forks while it runs threads, so the fork test
# is left to the other builds too.
suite_native_tsan() {
  local GTEST_ARGS=(--gtest_filter='-Reference.*:WorkerThreads.AForkedChild*')
  suite_gtest native-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLIN_TSAN=ON
}

# Installs the package from a copy of this checkout into a library of the
# build folder (the checkout's src/ stays free of objects).
install_package() {
  rlib=$out_dir/rlib
  local pkg=$out_dir/pkg
  mkdir -p "$rlib"
  bash tools/copy-checkout.sh "$pkg"
  R CMD INSTALL --no-multiarch -l "$rlib" "$pkg" >"$logs/r-install.log" 2>&1 ||
    { tail -n 40 "$logs/r-install.log"; return 1; }
  package_installed=1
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

# The testthat files that depend on future, globals, future.apply,
# parallelly or cluster (and the mirai plan of test-plans.R, whose packages
# only CRAN has), with today's CRAN versions of those first on the
# library path (tools/setup.sh --cran-lib installs or updates them in
# TAVLIN_CRAN_LIB, by default below the build folder), counted as the r
# suite counts; the package as this run installed it, else installed now.
cran_tests='^(chunks|fastclara|pam|weights|duplicates|plans)$'
suite_r_cran() {
  echo "==== r_cran: $cran_tests on today's CRAN future, globals, future.apply, parallelly, cluster"
  local cran_lib=${TAVLIN_CRAN_LIB:-$out_dir/cran-lib}
  if ! bash tools/setup.sh --cran-lib "$cran_lib" >"$logs/r-cran-setup.log" 2>&1; then
    tail -n 40 "$logs/r-cran-setup.log"
    record r_cran 0 1
    return
  fi
  if [[ -z ${package_installed:-} ]] && ! install_package; then
    record r_cran 0 1
    return
  fi
  rlib=$out_dir/rlib
  local path="$cran_lib:$rlib${R_LIBS:+:$R_LIBS}"
  R_LIBS=$path Rscript -e 'cat("r_cran:", paste(sprintf("%s %s", c("future", "globals", "future.apply",
    "parallelly", "cluster"), sapply(c("future", "globals", "future.apply", "parallelly", "cluster"),
    function(p) format(packageVersion(p)))), collapse = ", "), "\n")'
  R_LIBS=$path Rscript tools/testthat.R "$logs/r-cran-counts" "$cran_tests"
  local rc=$? passed=0 failed=1
  if [[ -f $logs/r-cran-counts ]]; then read -r passed failed <"$logs/r-cran-counts"; fi
  if [[ $rc -ne 0 && $failed -eq 0 ]]; then failed=1; fi
  record r_cran "$passed" "$failed"
}

# The testthat files named test-slurm*.R: fastclara() with its samples as jobs
# of a one-node Slurm (munged, slurmctld and slurmd that
# tests/testthat/helper-slurm.R starts below a temporary folder, on free
# ports), through future.batchtools, counted as the r suite counts. The
# daemons need root; without it, or without the programs, the suite is
# skipped. Whatever becomes of the R process, the daemons it started are
# stopped at the end, from the pid files below that folder.
suite_slurm() {
  echo "==== slurm: fastclara() on a one-node Slurm through future.batchtools"
  local p absent=()
  for p in munged slurmctld slurmd sbatch squeue scancel sinfo; do
    command -v "$p" >/dev/null 2>&1 || absent+=("$p")
  done
  if [[ $(id -u) -ne 0 ]]; then
    echo "---- suite slurm: SKIPPED (the Slurm and munge daemons need root; CI runs as root)"
    return
  fi
  if ((${#absent[@]})); then
    echo "---- suite slurm: SKIPPED (${absent[*]} not found; tools/setup.sh installs slurm-wlm and munge)"
    return
  fi
  if [[ -z ${package_installed:-} ]] && ! install_package; then
    record slurm 0 1
    return
  fi
  rlib=$out_dir/rlib
  local root
  root=$(mktemp -d "${TMPDIR:-/tmp}/tavlin-slurm-XXXXXX") && chmod 755 "$root"
  trap 'slurm_cleanup "$root"' EXIT
  TAVLIN_SLURM=true TAVLIN_SLURM_ROOT=$root R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" \
    Rscript tools/testthat.R "$logs/slurm-counts" '^slurm'
  local rc=$? passed=0 failed=1
  slurm_cleanup "$root"
  trap - EXIT
  if [[ -f $logs/slurm-counts ]]; then read -r passed failed <"$logs/slurm-counts"; fi
  if [[ $rc -ne 0 && $failed -eq 0 ]]; then failed=1; fi
  record slurm "$passed" "$failed"
}

# Stops what a one-node Slurm below $1 left running: its jobs, then slurmd,
# slurmctld and munged, by their pid files; removes the folder.
slurm_cleanup() {
  local root=$1 conf pid_file pid
  [[ -d $root ]] || return 0
  for conf in "$root"/*/slurm.conf; do
    [[ -f $conf ]] && SLURM_CONF=$conf timeout 10 scancel --user=root >/dev/null 2>&1
  done
  for pid_file in "$root"/*/slurmd.pid "$root"/*/slurmctld.pid "$root"/*/munged.pid; do
    [[ -f $pid_file ]] || continue
    pid=$(cat "$pid_file")
    [[ $pid =~ ^[0-9]+$ ]] && kill "$pid" 2>/dev/null
  done
  sleep 1
  rm -rf "$root"
}

# R CMD check --as-cran on the tarball built from a copy of this checkout:
# one test, passed with 0 errors and 0 warnings (notes are shown, not failed).
# --no-manual: the PDF manual needs LaTeX, which the machine does not have;
# the Rd files are still checked. The CRAN incoming checks and the reading of
# a clock on the web (file times are checked against the local one) need
# services the machine cannot reach. The suggested packages that are on
# CRAN only (WeightedCluster, mirai, future.mirai) come from the r_cran
# suite's library, placed after the system's libraries: the check finds them
# installed (a missing one would be looked up in CRAN's database on the web),
# and the system's packages stay the ones the check uses; where one does not
# load against them, its tests skip.
suite_check() {
  echo "==== check: building the tarball and running R CMD check --as-cran"
  local dir=$out_dir/check
  local cran_lib=${TAVLIN_CRAN_LIB:-$out_dir/cran-lib}
  if ! bash tools/setup.sh --cran-lib "$cran_lib" >"$logs/check-setup.log" 2>&1; then
    tail -n 40 "$logs/check-setup.log"
    record check 0 1
    return
  fi
  local site_libs
  site_libs=$(Rscript -e 'cat(paste(.Library.site, collapse = ":"))')
  rm -rf "$dir"
  bash tools/copy-checkout.sh "$dir/tavlin"
  if ! (cd "$dir" && R CMD build tavlin) >"$logs/check-build.log" 2>&1; then
    tail -n 40 "$logs/check-build.log"
    record check 0 1
    return
  fi
  (cd "$dir" && _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_CRAN_INCOMING_=false \
    _R_CHECK_SYSTEM_CLOCK_=false R_LIBS_SITE="$site_libs:$cran_lib" \
    R CMD check --as-cran --no-manual tavlin_*.tar.gz) >"$logs/check.log" 2>&1
  local status
  status=$(grep -E '^Status:' "$dir/tavlin.Rcheck/00check.log" 2>/dev/null || echo "Status: no result")
  echo "$status"
  # Each flagged step with its details, up to the next step.
  awk '/^\* /{show = /(NOTE|WARNING|ERROR)$/} show' "$dir/tavlin.Rcheck/00check.log" 2>/dev/null |
    head -n 80
  if [[ $status == "Status: OK" || $status =~ ^Status:\ [0-9]+\ NOTEs?$ ]]; then
    record check 1 0
  else
    tail -n 40 "$logs/check.log"
    record check 0 1
  fi
}

# The documentation site (tools/site.sh --check): one test, passed when
# pkgdown builds every page, no example or article shows an error, the
# benchmark results the documents show are those of bench/, and man/ and
# README.md hold the figures those results give (tools/figures.sh --check).
suite_site() {
  echo "==== site: building the pkgdown site"
  if TAVLIN_BUILD=$out_dir bash tools/site.sh --check >"$logs/site-run.log" 2>&1; then
    record site 1 0
  else
    grep -E '^site: |^vignette data: |^figures: |Error|error' "$logs/site-run.log" | head -n 40
    tail -n 20 "$logs/site-run.log"
    record site 0 1
  fi
}

# The libFuzzer target (native/fuzz), built with clang into its own folder and
# run for FUZZ_SECONDS (default 60) on a copy of the seed corpus: one test,
# failed by any finding (a crash, a sanitizer report, a broken result, a hang
# past -timeout). FUZZ_SEED repeats a run's mutations (its seed is printed).
# Skipped, counting nothing, only without clang or its fuzzer runtime.
suite_fuzz() {
  local dir=$out_dir/fuzz seconds=${FUZZ_SECONDS:-60}
  echo "==== fuzz: building the libFuzzer target with clang, running ${seconds}s"
  mkdir -p "$dir"
  local probe=$dir/probe.cpp
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe"
  if ! command -v clang++ >/dev/null 2>&1 ||
      ! clang++ -fsanitize=fuzzer,address,undefined "$probe" -o "$dir/probe" >/dev/null 2>&1; then
    echo "---- suite fuzz: SKIPPED (clang++ or its libFuzzer runtime is missing; tools/setup.sh installs clang and libclang-rt-14-dev)"
    return
  fi
  if ! { CC=clang CXX=clang++ cmake -S native -B "$dir" -DTAVLIN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
         cmake --build "$dir" -j "$jobs" --target fuzz_driver; } >"$logs/fuzz-build.log" 2>&1; then
    tail -n 40 "$logs/fuzz-build.log"
    record fuzz 0 1
    return
  fi
  rm -rf "$dir/corpus" "$dir/artifacts" && mkdir -p "$dir/corpus" "$dir/artifacts"
  cp native/fuzz/corpus/* "$dir/corpus/"
  "$dir/fuzz/fuzz_driver" -max_total_time="$seconds" -timeout=10 -max_len=4096 -rss_limit_mb=2048 \
    -seed="${FUZZ_SEED:-0}" -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" \
    >"$logs/fuzz.log" 2>&1
  local rc=$?
  grep -E '^INFO: Seed: |^stat::(number_of_executed_units|new_units_added)' "$logs/fuzz.log"
  if [[ $rc -eq 0 ]]; then
    record fuzz 1 0
    return
  fi
  grep -E 'fuzz_driver: |ERROR: |SUMMARY: |runtime error' "$logs/fuzz.log" | head -n 20
  local input
  for input in "$dir"/artifacts/*; do
    [[ -f $input ]] || continue
    echo "finding kept in $input; decoded (FUZZ_PRINT_CALL=1):"
    FUZZ_PRINT_CALL=1 timeout 20 "$dir/fuzz/fuzz_driver" -timeout=5 "$input" 2>&1 |
      grep -A1 -m1 '^  n = ' | cut -c1-400
  done
  record fuzz 0 1
}

# The engine's testthat files once under valgrind's memcheck, against the
# package that install_package put into $out_dir/rlib: one test, failed by any
# memcheck error or definite leak, or by a run that did not reach its end.
# The boundary test makes fewer random calls here (TAVLIN_VALGRIND_CALLS), and
# the tests that time a run against a limit are skipped (TAVLIN_VALGRIND):
# under valgrind a run takes some fifty times as long, so where a limit
# falls is another matter.
suite_valgrind() {
  echo "==== valgrind: test-engine.R and test-boundary.R under memcheck"
  rlib=$out_dir/rlib
  if [[ ! -d $rlib/tavlin ]] && ! install_package; then
    record valgrind 0 1
    return
  fi
  local vlogs=$logs/valgrind counts=$logs/valgrind-counts
  rm -rf "$vlogs" "$counts" && mkdir -p "$vlogs"
  local memcheck="valgrind --tool=memcheck --error-exitcode=1 --leak-check=full"
  memcheck+=" --show-leak-kinds=definite --errors-for-leak-kinds=definite"
  memcheck+=" --suppressions=tools/valgrind.supp --log-file=$vlogs/memcheck.%p.log"
  TAVLIN_VALGRIND=1 TAVLIN_BOUNDARY_CALLS=${TAVLIN_VALGRIND_CALLS:-100} R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" \
    R --vanilla --quiet -d "$memcheck" -f tools/valgrind.R --args "$counts" >"$logs/valgrind.log" 2>&1
  local rc=$?
  local summary
  summary=$(grep -h 'ERROR SUMMARY' "$vlogs"/memcheck.*.log 2>/dev/null | sed 's/^==[0-9]*== //')
  echo "${summary:-no memcheck summary}"
  grep -h -E 'definitely lost:' "$vlogs"/memcheck.*.log 2>/dev/null | sed 's/^==[0-9]*== //'
  if [[ -f $counts ]]; then
    echo "testthat under memcheck: $(cat "$counts") (passed failed; failures count in the r suite)"
  fi
  if [[ $rc -eq 0 && -f $counts && $summary == "ERROR SUMMARY: 0 errors"* ]]; then
    record valgrind 1 0
  else
    grep -h -B2 -A25 -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|[0-9,]+ bytes in)' \
      "$vlogs"/memcheck.*.log 2>/dev/null | head -n 120
    [[ -f $counts ]] || tail -n 40 "$logs/valgrind.log"
    record valgrind 0 1
  fi
}

# The checkout itself: one test, failed by files that a merge or a patch left
# behind (*.orig, *.rej and git's conflict copies), tracked or not ignored.
suite_tree() {
  echo "==== tree: files a merge left behind"
  local left
  left=$(git ls-files --cached --others --exclude-standard 2>/dev/null |
    grep -E '\.(orig|rej)$|\.(BACKUP|BASE|LOCAL|REMOTE)\.[0-9]+' || true)
  if [[ -z $left ]]; then
    record tree 1 0
  else
    echo "$left" | head -n 20
    record tree 0 1
  fi
}

all_suites=(tree native native_sanitize native_tsan r r_cran slurm check site fuzz valgrind)
suites=("${@:-${all_suites[@]}}")

bash tools/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
for s in "${suites[@]}"; do
  rm -f "$logs/r-counts" "$logs/r-cran-counts" "$logs/slurm-counts"
  "suite_${s//-/_}"
done

echo "${total_passed} passed, ${total_failed} failed"
[[ $total_failed -eq 0 && $total_passed -gt 0 ]]
