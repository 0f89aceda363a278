#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages libllrint1 and libllrint-dev for the host:
#
#   build-debian-packages.sh [--out DIR] [DPKG-BUILDPACKAGE-OPTION...]
#
# copies the checkout (the files that git tracks or would track) into
# DIR/llrint-VERSION, DIR being build/debian/<host architecture> unless
# given, and runs dpkg-buildpackage -us -uc -b there, so that the packages,
# the .buildinfo and the .changes land in DIR and nothing is written beside
# the checkout.  Other options go to dpkg-buildpackage: the armel cross build
# (scripts/cross-build-debian-packages.sh) passes -aarmel -Pcross,nocheck,
# and DEB_BUILD_OPTIONS is honoured.  Missing build dependencies (for the
# architecture and profiles given) are installed first, as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

apt_install() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }
updated=no
apt_update_once() {
  if [[ $updated == no ]]; then apt-get -o DPkg::Lock::Timeout=600 update; updated=yes; fi
}

out=""
if [[ ${1:-} == --out ]]; then
  out=$2
  shift 2
fi
host_arch=$(dpkg --print-architecture)
profiles=""
for option in "$@"; do
  case $option in
    -a*) host_arch=${option#-a} ;;
    -P*) profiles=${option#-P} ;;
  esac
done
out=${out:-build/debian/$host_arch}

# dpkg-dev reads debian/ and checks the build dependencies, which do not list
# build-essential; debhelper and the rest are among them.
bootstrap=(dpkg-dev build-essential)
if (($(dpkg-query -W -f='${Status}\n' "${bootstrap[@]}" 2>/dev/null |
    grep -c 'install ok installed') != ${#bootstrap[@]})); then
  echo "== installing: ${bootstrap[*]}"
  apt_update_once
  apt_install install -y --no-install-recommends "${bootstrap[@]}"
fi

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

cd "$tree"
check=(-a "$host_arch")
[[ -n $profiles ]] && check+=(-P "$profiles")
if ! dpkg-checkbuilddeps "${check[@]}"; then
  echo "== installing the build dependencies for $host_arch${profiles:+ ($profiles)}"
  apt_update_once
  build_dep=(-a "$host_arch")
  [[ -n $profiles ]] && build_dep+=(--build-profiles="$profiles")
  apt_install build-dep -y --no-install-recommends "${build_dep[@]}" "$tree"
fi

dpkg-buildpackage -us -uc -b -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$@"
echo "== packages in $out:"
ls "$out"
