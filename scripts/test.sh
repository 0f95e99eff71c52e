#!/usr/bin/env bash
# Every test: set up, then build and run the whole suite three times: a normal
# build, an ASan+UBSan build (node tests included, with the runtime preloaded)
# and a TSan build (everything that does not run inside Node).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
status=0
run() {
  local dir=$1 sanitizer=$2; shift 2
  echo "=== build $dir (${sanitizer:-no sanitizer})"
  "$root/scripts/build.sh" "$dir" "$sanitizer"
  echo "=== test $dir"
  (cd "$root/$dir" && ctest --output-on-failure -j"$jobs" "$@") || status=1
}
run build ""
run build-asan address
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run build-tsan thread -LE node
exit $status
