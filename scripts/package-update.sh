#!/usr/bin/env bash
# Makes the signed update package of a build: the tree that `cmake --install` lays down, marked
# as a tarball install (share/velmiran/bundle), packed with tar and gzip and signed with
# minisign, the trusted comment naming the version. Prints the package's path, then the
# signature text the feeds carry (base64 of the .minisig file).
# Usage: scripts/package-update.sh <build dir> <minisign secret key> <output folder>
set -euo pipefail
build=$1
key=$2
out=$3
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/velmiran" >/dev/null 2>&1
mkdir -p "$stage/velmiran/share/velmiran"
echo tarball >"$stage/velmiran/share/velmiran/bundle"
name=velmiran-$version-linux-x86_64.tar.gz
mkdir -p "$out"
tar -czf "$out/$name" -C "$stage/velmiran" .
minisign -S -s "$key" -m "$out/$name" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")" >/dev/null
echo "$out/$name"
base64 -w0 "$out/$name.minisig"
echo
