#!/usr/bin/env bash
# Every test: set up, then build and run the whole suite (GoogleTest binaries
# and node tests) with GCC and with clang, each in an ASan+UBSan build, a TSan
# build and the four standard build types. Warnings are errors in every build.
# Goes on after a failure and names every failed build at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
failed=()
run() {
  local compiler=$1 type=$2 sanitizer=$3 dir=build-$1-$4
  local start=$SECONDS
  echo "=== $dir: build ($compiler, $type${sanitizer:+, $sanitizer})"
  if ! COMPILER=$compiler BUILD_TYPE=$type "$root/scripts/build.sh" "$dir" "$sanitizer"; then
    failed+=("$dir (build)")
    return
  fi
  echo "=== $dir: test"
  (cd "$root/$dir" && ctest --output-on-failure -j"$jobs") || failed+=("$dir")
  echo "=== $dir: $((SECONDS - start)) s"
}
for compiler in gcc clang; do
  run "$compiler" RelWithDebInfo address asan
  run "$compiler" RelWithDebInfo thread tsan
  for type in RelWithDebInfo Debug Release MinSizeRel; do
    run "$compiler" "$type" "" "${type,,}"
  done
done
if ((${#failed[@]})); then
  echo "=== FAILED: ${failed[*]}"
  exit 1
fi
echo "=== all 12 builds passed in $SECONDS s"
