#!/usr/bin/env bash
# build.sh [DIR] [SANITIZER] [TARGET...]: configures and builds into DIR
# (default: build). SANITIZER is empty, "address" (ASan and UBSan) or "thread"
# (TSan). Without targets, everything is built. The environment may choose
# COMPILER (gcc or clang; default: CMake's choice) and BUILD_TYPE (default
# RelWithDebInfo). Warnings are errors here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
sanitizer=${2:-}
shift $(($# < 2 ? $# : 2))
targets=()
for t in "$@"; do targets+=(--target "$t"); done
compiler=()
case ${COMPILER:-} in
  "") ;;
  gcc) compiler=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  clang) compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "build.sh: COMPILER must be gcc or clang" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/$dir" "${compiler[@]}" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DOSTRA_SANITIZER="$sanitizer" -DOSTRA_WERROR=ON >/dev/null
cmake --build "$root/$dir" -j"${JOBS:-$(nproc)}" "${targets[@]}"
