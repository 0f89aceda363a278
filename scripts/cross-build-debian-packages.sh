#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Debian packages libllrint1 and libllrint-dev for armel
# into build/debian/armel (or DIR):
#
#   cross-build-debian-packages.sh [--out DIR]
#
# that is dpkg-buildpackage -us -uc -b -aarmel -Pcross,nocheck, through
# scripts/build-debian-packages.sh.  As root, it first adds the armel
# architecture to dpkg if it is not there, updates the package lists and
# installs crossbuild-essential-armel and libc6:armel (the C library of
# the target as a package of its architecture: dpkg-shlibdeps
# reads the dependency on libc6 from there); the build script then installs
# the missing cross build dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=armel
out=build/debian/$arch
if [[ ${1:-} == --out ]]; then
  out=$2
  shift 2
fi
source scripts/install-missing-packages.sh
install_missing_packages --no-install-recommends --add-architecture "$arch" \
  "crossbuild-essential-$arch" "libc6:$arch"

exec bash scripts/build-debian-packages.sh --out "$out" -a"$arch" -Pcross,nocheck "$@"
