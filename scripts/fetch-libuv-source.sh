#!/usr/bin/env bash
# Fetches Debian's libuv1 source package into DEST using a private apt source
# list derived from this machine's own apt sources ("deb" turned into "deb-src").
# The system's apt configuration is left untouched.
set -euo pipefail

dest=${1:?usage: fetch-libuv-source.sh DEST}
work="$dest.apt"
rm -rf "$work" && mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/download"
: >"$work/sources.list"

shopt -s nullglob
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $f ]] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$work/sources.list"
done
n=0
for f in /etc/apt/sources.list.d/*.sources; do
  n=$((n + 1))
  sed 's/^Types:.*$/Types: deb-src/' "$f" >"$work/sources.list.d/src$n.sources"
done

if ! command -v dpkg-source >/dev/null; then
  echo "libuv: dpkg-source is missing (install dpkg-dev); cannot unpack the libuv1 source package" >&2
  exit 1
fi

apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list"
          -o "Dir::Etc::SourceParts=$work/sources.list.d"
          -o "Dir::State::Lists=$work/lists"
          -o "APT::Sandbox::User=root")
if ! apt-get "${apt_opts[@]}" update >"$work/update.log" 2>&1; then
  echo "libuv: apt-get update with the derived deb-src list failed; see $work/update.log" >&2
  exit 1
fi
if ! (cd "$work/download" && apt-get "${apt_opts[@]}" source libuv1 >"$work/source.log" 2>&1); then
  echo "libuv: 'apt-get source libuv1' failed; see $work/source.log" >&2
  exit 1
fi
src=$(find "$work/download" -mindepth 1 -maxdepth 1 -type d -name 'libuv1-*' | head -n1)
if [[ -z $src || ! -f $src/CMakeLists.txt ]]; then
  echo "libuv: the libuv1 source package did not unpack to a CMake tree" >&2
  exit 1
fi
rm -rf "$dest"
mv "$src" "$dest"
echo "libuv: source unpacked in $dest"
