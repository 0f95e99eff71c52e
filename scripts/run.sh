#!/usr/bin/env bash
# The main job: set up, build, and run the add-on inside Node through the host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build "" ostra ostra_host
exec node "$root/host/run.mjs" "$root/build" "$@"
