#!/usr/bin/env bash
# build.sh [DIR] [SANITIZER] [TARGET...]: configures and builds into DIR
# (default: build). SANITIZER is empty, "address" (ASan and UBSan) or "thread"
# (TSan). Without targets, everything is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
sanitizer=${2:-}
shift $(($# < 2 ? $# : 2))
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRA_SANITIZER="$sanitizer" >/dev/null
cmake --build "$root/$dir" -j"$(nproc)" "${targets[@]}"
