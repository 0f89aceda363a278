#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages for the host: libllrint1 and libllrint-dev, and
# the architecture-independent libllrint-arm-none-eabi-dev:
#
#   build-debian-packages.sh [--out DIR] [DPKG-BUILDPACKAGE-OPTION...]
#
# copies the checkout (the files that git tracks or would track) into
# DIR/llrint-VERSION, DIR being build/debian/<host architecture> unless
# given, and runs dpkg-buildpackage -us -uc -b there, so that the packages,
# the .buildinfo and the .changes land in DIR and nothing is written beside
# the checkout.  Other options go to dpkg-buildpackage: the armel cross build
# (scripts/cross-build-debian-packages.sh) passes -B -aarmel -Pcross,nocheck,
# -B (the architecture-dependent packages alone) taking the place of -b, and
# DEB_BUILD_OPTIONS is honoured.  Missing build dependencies (for the
# architecture, profiles and packages given: with -B not those of
# Build-Depends-Indep) are installed first, as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

source scripts/install-missing-packages.sh

out=""
if [[ ${1:-} == --out ]]; then
  out=$2
  shift 2
fi
host_arch=$(dpkg --print-architecture)
profiles=""
# -b unless -B is given (which goes to dpkg-buildpackage with the rest).
build=(-b) arch_only=()
for option in "$@"; do
  case $option in
    -a*) host_arch=${option#-a} ;;
    -P*) profiles=${option#-P} ;;
    -B) build=() arch_only=(--arch-only) ;;
  esac
done
out=${out:-build/debian/$host_arch}

# dpkg-dev reads debian/ and checks the build dependencies, which do not list
# build-essential; debhelper and the rest are among them.
install_missing_packages --no-install-recommends dpkg-dev build-essential

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
tree="$out/llrint-${version%-*}"
mkdir "$tree"
if [[ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" == "$source" ]]; then
  git -C "$source" ls-files -z --cached --others --exclude-standard --deduplicate |
    tar -C "$source" --null --ignore-failed-read -T - -cf - | tar -C "$tree" -xf -
else
  tar -C "$source" --exclude=./build --exclude=./install -cf - . | tar -C "$tree" -xf -
fi

install_missing_packages --no-install-recommends --build-dep "$tree" \
  --host-architecture "$host_arch" ${profiles:+--build-profiles "$profiles"} \
  "${arch_only[@]}"
cd "$tree"

dpkg-buildpackage -us -uc "${build[@]}" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$@"
echo "== packages in $out:"
ls "$out"
