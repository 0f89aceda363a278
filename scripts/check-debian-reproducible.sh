#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two builds of the packages for each architecture ARCH, from the same files
# in two different folders (of different names and depths):
#
#   check-debian-reproducible.sh [ARCH...]
#
# the host's architecture is built with DEB_BUILD_OPTIONS=nocheck
# (scripts/build-debian-packages.sh), any other is cross-built
# (scripts/cross-build-debian-packages.sh ARCH); without ARCH, the host and
# armel.  Every package, the -dbgsym ones included, must come out
# byte-identical.
# For a package that differs it lists the files inside that differ.
set -euo pipefail
cd "$(dirname "$0")/.."

base=build/debian/reproducible
rm -rf "$base"
first=$base/first
second=$base/second/in/another/folder
build() {  # build LOG SCRIPT OPTION...
  local log=$1
  shift
  bash "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL  $* failed"; exit 1; }
}
host_arch=$(dpkg --print-architecture)
architectures=("$@")
((${#architectures[@]})) || architectures=("$host_arch" armel)
for out in "$first" "$second"; do
  mkdir -p "$out"
  for arch in "${architectures[@]}"; do
    if [[ $arch == "$host_arch" ]]; then
      DEB_BUILD_OPTIONS="nocheck${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}" \
        build "$out/$arch.log" scripts/build-debian-packages.sh --out "$out/$arch"
    else
      build "$out/$arch.log" scripts/cross-build-debian-packages.sh "$arch" --out "$out/$arch"
    fi
  done
done

names() { find "$1" -mindepth 2 -maxdepth 2 \( -name '*.deb' -o -name '*.ddeb' \) -printf '%P\n' | sort; }
if [[ "$(names "$first")" != "$(names "$second")" ]]; then
  echo "FAIL  the two builds made different packages: [$(names "$first" | xargs)] and [$(names "$second" | xargs)]"
  exit 1
fi
failures=0
for deb in $(names "$first"); do
  if cmp -s "$first/$deb" "$second/$deb"; then
    echo "ok    $deb $(sha256sum <"$first/$deb" | cut -c1-16)"
    continue
  fi
  echo "FAIL  $deb differs between $first and $second"
  failures=$((failures + 1))
  unpacked=unpacked-${deb//\//-}
  for out in "$first" "$second"; do
    rm -rf "${out:?}/$unpacked"
    dpkg-deb -R "$out/$deb" "$out/$unpacked"
  done
  diff -rq "$first/$unpacked" "$second/$unpacked" || true
done
((failures == 0)) && echo "the packages of two builds in different folders are byte-identical"
exit $((failures > 0))
