#!/usr/bin/env bash
# Installs what the build and the tests need and the machine lacks (Debian 12).
# libuv is built from Debian's source package, which needs dpkg-dev to unpack.
# clang and its runtime libraries build the clang builds and the libFuzzer targets.
set -euo pipefail

packages=(cmake make g++ clang libclang-rt-14-dev dpkg-dev binutils lld libgtest-dev libgmock-dev libbenchmark-dev libicu-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v python3 >/dev/null || missing+=(python3)
if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi
if ! command -v node >/dev/null || (($(node -p 'process.versions.node.split(".")[0]') < 20)); then
  echo "Node.js 20 or newer is needed for the host and its tests" >&2
  exit 1
fi
