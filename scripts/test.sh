#!/usr/bin/env bash
# test.sh [CELL...] [CTEST ARGS...]: set up, then build and run the suite
# (GoogleTest binaries and node tests) in the chosen cells of the matrix: GCC
# and clang, each in an ASan+UBSan build, a TSan build and the four standard
# build types. Without cells, all twelve run. A cell is <compiler>-<kind>, for
# example gcc-asan, clang-tsan or gcc-release; each builds incrementally in
# build-<cell>. Arguments after the cells go to ctest (-R fs_, -L node).
# JOBS sets the parallelism (default: the number of processors). Warnings are
# errors in every build. Goes on after a failure and names every failed build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

all=()
for compiler in gcc clang; do
  for kind in asan tsan relwithdebinfo debug release minsizerel; do all+=("$compiler-$kind"); done
done
cells=()
while (($#)) && [[ " ${all[*]} " == *" $1 "* ]]; do
  cells+=("$1")
  shift
done
((${#cells[@]})) || cells=("${all[@]}")
ctest_args=("$@")

failed=()
failed_reports=()
# The output of each test that failed in dir, again at the end of the log,
# where a reader of only its tail still sees why.
report_failed_tests() {
  local dir=$1 temp=$root/$1/Testing/Temporary
  [[ -f $temp/LastTestsFailed.log ]] || return 0
  local line name
  while IFS= read -r line; do
    name=${line#*:}
    echo "--- $dir: $name failed; the end of its output:"
    awk -v name="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Testing: " && substr($0, index($0, ": ") + 2) == name { mine = 1; next }
      mine && $0 == "Output:" { getline; body = ""; inside = 1; next }
      inside && $0 == "<end of output>" { inside = 0; next }
      inside { body = body $0 "\n"; next }
      mine && /^Test (Failed|Passed)/ { if ($0 !~ /Passed/) last = body "(" $0 ")\n"; mine = 0 }
      END { printf "%s", last }
    ' "$temp/LastTest.log" | tail -n 60
  done <"$temp/LastTestsFailed.log"
}
run() {
  local cell=$1 compiler=${1%%-*} kind=${1#*-} dir=build-$1 type sanitizer=""
  case $kind in
    asan) type=RelWithDebInfo sanitizer=address ;;
    tsan) type=RelWithDebInfo sanitizer=thread ;;
    relwithdebinfo) type=RelWithDebInfo ;;
    debug) type=Debug ;;
    release) type=Release ;;
    minsizerel) type=MinSizeRel ;;
  esac
  local start=$SECONDS
  echo "=== $dir: build ($compiler, $type${sanitizer:+, $sanitizer})"
  if ! COMPILER=$compiler BUILD_TYPE=$type "$root/scripts/build.sh" "$dir" "$sanitizer"; then
    failed+=("$dir (build)")
    return
  fi
  echo "=== $dir: test"
  if ! (cd "$root/$dir" && ctest --output-on-failure -j"$jobs" "${ctest_args[@]}"); then
    failed+=("$dir")
    failed_reports+=("$(report_failed_tests "$dir")")
  fi
  echo "=== $dir: $((SECONDS - start)) s"
}
for cell in "${cells[@]}"; do run "$cell"; done
if ((${#failed[@]})); then
  for report in "${failed_reports[@]}"; do echo "$report"; done
  echo "=== FAILED: ${failed[*]}"
  exit 1
fi
echo "=== all ${#cells[@]} builds passed in $SECONDS s"
