#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two builds of the packages for each architecture ARCH, from the same files
# in two different folders (of different names and depths):
#
#   check-debian-reproducible.sh [--first-built] [ARCH...]
#
# the host's architecture is built with DEB_BUILD_OPTIONS=nocheck
# (scripts/build-debian-packages.sh), any other is cross-built
# (scripts/cross-build-debian-packages.sh ARCH); without ARCH, the host and
# armel.  With --first-built the first build is the one those scripts made
# in build/debian/ARCH (the test command's: the host's with its tests, so
# that the host's packages must also be the same with and without them),
# and only the second is made here.  Every package, the -dbgsym ones and the
# host build's arch-all libllrint-arm-none-eabi-dev included, must come out
# byte-identical.
# For a package that differs it lists the files inside that differ.
set -euo pipefail
cd "$(dirname "$0")/.."

first_built=false
if [[ ${1:-} == --first-built ]]; then
  first_built=true
  shift
fi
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
outs=("$first" "$second")
if $first_built; then
  # The first build's packages as the builds left them, linked into the
  # first folder (the build folder itself is another name and depth again).
  mkdir -p "$first"
  for arch in "${architectures[@]}"; do
    built=(build/debian/"$arch"/*.deb)
    if [[ ! -e ${built[0]} ]]; then
      echo "FAIL  --first-built: no packages in build/debian/$arch"
      exit 1
    fi
    mkdir -p "$first/$arch"
    for package in build/debian/"$arch"/*.deb build/debian/"$arch"/*.ddeb; do
      [[ -e $package ]] && ln "$package" "$first/$arch/"
    done
  done
  outs=("$second")
fi
for out in "${outs[@]}"; do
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
