#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two builds of the host packages from the same files in two different
# folders (of different names and depths), with DEB_BUILD_OPTIONS=nocheck:
#
#   check-debian-reproducible.sh
#
# every package, the -dbgsym one included, must come out byte-identical.
# For a package that differs it lists the files inside that differ.
set -euo pipefail
cd "$(dirname "$0")/.."

base=build/debian/reproducible
rm -rf "$base"
first=$base/first
second=$base/second/in/another/folder
mkdir -p "$first" "$second"
for out in "$first" "$second"; do
  DEB_BUILD_OPTIONS="nocheck${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}" \
    bash scripts/build-debian-packages.sh --out "$out" >"$out.log" 2>&1 ||
    { cat "$out.log"; echo "FAIL  the package build in $out failed"; exit 1; }
done

names() { (cd "$1" && ls -- *.deb *.ddeb 2>/dev/null | sort); }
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
  for out in "$first" "$second"; do
    rm -rf "$out/unpacked-$deb"
    dpkg-deb -R "$out/$deb" "$out/unpacked-$deb"
  done
  diff -rq "$first/unpacked-$deb" "$second/unpacked-$deb" || true
done
((failures == 0)) && echo "the packages of two builds in different folders are byte-identical"
exit $((failures > 0))
