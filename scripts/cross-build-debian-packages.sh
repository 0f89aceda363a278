#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Debian packages libllrint1 and libllrint-dev for a Debian
# release architecture ARCH (armel unless given) into build/debian/ARCH (or
# DIR), and only those: the architecture-independent
# libllrint-arm-none-eabi-dev is the host build's, and nothing of its build
# (its compiler included) is needed here:
#
#   cross-build-debian-packages.sh [ARCH] [--out DIR]
#   cross-build-debian-packages.sh --architectures   # lists them, one a line
#
# that is dpkg-buildpackage -us -uc -B -aARCH -Pcross,nocheck, through
# scripts/build-debian-packages.sh.  ARCH is one of bookworm's other release
# architectures: arm64, armel, armhf, i386, mips64el, mipsel, ppc64el, s390x.
# As root, it first adds ARCH to dpkg's architectures if it is not there,
# updates the package lists and installs crossbuild-essential-ARCH and
# libc6:ARCH (the C library of the target as a package of its architecture:
# dpkg-shlibdeps reads the dependency on libc6 from there); the build script
# then installs the missing cross build dependencies.
#
# libc6 is Multi-Arch: same, so libc6:ARCH must have exactly the version of
# the host's libc6.  The security archive carries only some architectures,
# so the newest libc6:ARCH can be newer than the host's, and installing it
# would upgrade the host's C library and then conflict with the libc6 of an
# architecture that has no such version.  libc6:ARCH is therefore pinned to
# the host's version, and nothing is installed if apt-get would upgrade or
# remove an installed package.
set -euo pipefail
cd "$(dirname "$0")/.."

architectures=(arm64 armel armhf i386 mips64el mipsel ppc64el s390x)
if [[ ${1:-} == --architectures ]]; then
  printf '%s\n' "${architectures[@]}"
  exit 0
fi
arch=armel
if [[ -n ${1:-} && $1 != -* ]]; then
  arch=$1
  shift
fi
if [[ " ${architectures[*]} " != *" $arch "* ]]; then
  echo "cross-build-debian-packages.sh: no cross build for $arch (one of ${architectures[*]})" >&2
  exit 2
fi
out=build/debian/$arch
if [[ ${1:-} == --out ]]; then
  out=$2
  shift 2
fi
host_libc=$(dpkg-query -W -f='${Version}' "libc6:$(dpkg --print-architecture)")
source scripts/install-missing-packages.sh
install_missing_packages --no-install-recommends --keep-installed --add-architecture "$arch" \
  "crossbuild-essential-$arch" "libc6:$arch=$host_libc"

exec bash scripts/build-debian-packages.sh --out "$out" -B -a"$arch" -Pcross,nocheck "$@"
