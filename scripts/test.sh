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
  (cd "$root/$dir" && ctest --output-on-failure -j"$jobs" "${ctest_args[@]}") || failed+=("$dir")
  echo "=== $dir: $((SECONDS - start)) s"
}
for cell in "${cells[@]}"; do run "$cell"; done
if ((${#failed[@]})); then
  echo "=== FAILED: ${failed[*]}"
  exit 1
fi
echo "=== all ${#cells[@]} builds passed in $SECONDS s"
